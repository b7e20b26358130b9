# The renderer's byte count beside ncurses drawing the same frames. ncurses (Debian's
# libncurses-dev) is only this benchmark's peer; without it the peer's column is left out.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(NCURSESW QUIET IMPORTED_TARGET ncursesw)
endif()
if(TARGET render_bench AND NCURSESW_FOUND)
  target_sources(render_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/render_peer.cpp)
  target_link_libraries(render_bench PRIVATE PkgConfig::NCURSESW)
  target_compile_definitions(render_bench PRIVATE KESTRIM_BENCH_NCURSES=1)
endif()
