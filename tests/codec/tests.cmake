# The terminal codec is pure: its sources fail to compile with a system header, and its build
# fails when its objects call anything of the machine (cmake/pure_library.cmake). This keeps
# its link clean too: it links the console alone.
get_target_property(kestrim_codec_links kestrim_codec LINK_LIBRARIES)
list(FILTER kestrim_codec_links EXCLUDE REGEX "^\\$<LINK_ONLY:kestrim_options>$|^kestrim_options$")
if(NOT kestrim_codec_links STREQUAL "kestrim_console")
  message(FATAL_ERROR "kestrim_codec must link only kestrim_console, not: ${kestrim_codec_links}")
endif()

# The renderer checked against a real terminal emulator library. Skipped when libvterm (Debian's
# libvterm-dev) is not installed.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(VTERM QUIET IMPORTED_TARGET vterm)
endif()
if(VTERM_FOUND)
  kestrim_test_executable(kestrim_vterm_tests ${CMAKE_CURRENT_LIST_DIR}/renderer_vterm_test.cpp)
  target_link_libraries(kestrim_vterm_tests PRIVATE kestrim_codec kestrim_headless kestrim_console
                                                    PkgConfig::VTERM)
  gtest_discover_tests(kestrim_vterm_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS vterm)
endif()
