# A pure library uses nothing of the machine: no clock, thread, file, stream, environment,
# process or system call, C or C++. Each time one is built its objects are checked
# (check_pure_library.cmake), and a call of anything but its own code, the pure libraries it
# links (their namespaces given as USES) and the pure parts of the C and C++ runtime fails the
# build. The web build's objects are bitcode for the page's own runtime, and are not checked.
function(kestrim_pure_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  if(EMSCRIPTEN OR NOT CMAKE_NM)
    return()
  endif()
  list(JOIN arg_USES "|" uses)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${target}> -DUSES=${uses}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_pure_library.cmake
    COMMENT "Checking that ${target} calls nothing of the machine"
    VERBATIM)
endfunction()
