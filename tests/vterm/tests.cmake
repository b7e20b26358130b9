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
