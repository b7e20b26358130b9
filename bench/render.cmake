# The renderer beside ncurses drawing the same frames. ncurses (Debian's libncurses-dev) is only
# the benchmarks' peer; without it the peer's columns are left out and its two programs (the
# instruction count and the peer program for the pty) are not built.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(NCURSESW QUIET IMPORTED_TARGET ncursesw)
endif()
if(TARGET render_bench AND NCURSESW_FOUND)
  # The peer, built once for the three programs that drive it.
  add_library(kestrim_bench_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/render_peer.cpp)
  target_link_libraries(kestrim_bench_peer PUBLIC PkgConfig::NCURSESW kestrim_run kestrim_headless
                                                  kestrim_codec PRIVATE kestrim_options)
  target_link_libraries(render_bench PRIVATE kestrim_bench_peer)
  target_compile_definitions(render_bench PRIVATE KESTRIM_BENCH_NCURSES=1)

  # render_cost: one renderer over a scripted run, for callgrind's instruction count.
  # pty_peer: ncurses replaying the story's frames key by key, for the latency through a pty.
  foreach(tool render_cost pty_peer)
    add_executable(${tool} ${CMAKE_CURRENT_LIST_DIR}/${tool}.cpp)
    target_link_libraries(${tool} PRIVATE kestrim_run kestrim_expert kestrim_platform kestrim_headless
                                          kestrim_bench_peer kestrim_options)
  endforeach()
endif()

# The floor under the renderer's bytes, in the byte tables; its frames replayed through libvterm
# (Debian's libvterm-dev) where that is installed.
if(TARGET render_bench)
  target_sources(render_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/floor.cpp)
  if(PkgConfig_FOUND)
    pkg_check_modules(VTERM QUIET IMPORTED_TARGET vterm)
  endif()
  if(VTERM_FOUND)
    target_link_libraries(render_bench PRIVATE PkgConfig::VTERM)
    target_include_directories(render_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(render_bench PRIVATE KESTRIM_BENCH_VTERM=1)
  endif()
endif()

# pty_floor: the least a program can do for a key, for the latency's floor through a pty.
if(TARGET render_bench)
  add_executable(pty_floor ${CMAKE_CURRENT_LIST_DIR}/pty_floor.cpp)
  target_link_libraries(pty_floor PRIVATE kestrim_run kestrim_expert kestrim_platform
                                          kestrim_headless kestrim_options)
endif()

# A few iterations of the byte tables and the timed runs: catches a broken benchmark, in seconds.
if(TARGET render_bench AND KESTRIM_TESTS)
  add_test(NAME bench.render_smoke COMMAND render_bench --benchmark_min_time=0.001)
  set_tests_properties(bench.render_smoke PROPERTIES LABELS bench TIMEOUT 120)
endif()
