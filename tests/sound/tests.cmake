# The speakers: the tone generator, the timing rule on a virtual clock, and the ALSA and silent
# speakers in real time, with ALSA pointed at its file plugin or at a sound server started by
# the test itself (PulseAudio, PipeWire), so that no sound card is needed.
file(GLOB kestrim_sound_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
add_executable(kestrim_sound_tests ${kestrim_sound_test_sources}
                                   ${CMAKE_CURRENT_LIST_DIR}/sound_routes.cpp)
target_link_libraries(kestrim_sound_tests PRIVATE kestrim_sound GTest::gtest GTest::gtest_main
                                                  kestrim_options)
# Real-time checks within 2 ms: each runs alone, so a loaded two-core machine cannot starve the
# sound server of the time it needs.
gtest_discover_tests(kestrim_sound_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS sound RUN_SERIAL TRUE)
