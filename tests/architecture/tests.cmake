# The architecture note draws the targets and lists them in a table; this test configures the
# program afresh (natively and, where emscripten is installed, for the web page), asks CMake
# for its graph of targets and fails on any difference from the table.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "kestrim: python3 not found: the architecture note's targets are not checked")
  return()
endif()
find_file(KESTRIM_EMSCRIPTEN_TOOLCHAIN Emscripten.cmake
          PATHS /usr/share/emscripten/cmake/Modules/Platform NO_DEFAULT_PATH)
set(kestrim_web_toolchain)
if(KESTRIM_EMSCRIPTEN_TOOLCHAIN)
  set(kestrim_web_toolchain ${KESTRIM_EMSCRIPTEN_TOOLCHAIN})
endif()
add_test(NAME architecture.targets
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/targets_check.py
                 ${PROJECT_SOURCE_DIR}/docs/architecture.md ${PROJECT_SOURCE_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/architecture ${CMAKE_COMMAND} ${CMAKE_GENERATOR}
                 ${kestrim_web_toolchain})
set_tests_properties(architecture.targets PROPERTIES LABELS architecture TIMEOUT 120)
