# The speakers' rules: the tone generator, the remote-session choice and the timing rule on a
# virtual clock over a scripted device. They share nothing, so they run beside any other test.
file(GLOB kestrim_sound_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
list(REMOVE_ITEM kestrim_sound_test_sources ${CMAKE_CURRENT_LIST_DIR}/speaker_test.cpp)
kestrim_test_executable(kestrim_sound_tests ${kestrim_sound_test_sources})
target_link_libraries(kestrim_sound_tests PRIVATE kestrim_sound)
gtest_discover_tests(kestrim_sound_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS sound)

if(NOT KESTRIM_REALTIME_TESTS)
  return()
endif()
# The ALSA and silent speakers in real time, with ALSA pointed at its file plugin or at a sound
# server started by the test itself (PulseAudio, PipeWire), so that no sound card is needed.
# Checks within 2 ms: each runs alone, so a loaded two-core machine cannot starve the sound
# server of the time it needs.
kestrim_test_executable(kestrim_speaker_tests ${CMAKE_CURRENT_LIST_DIR}/speaker_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/sound_routes.cpp)
target_link_libraries(kestrim_speaker_tests PRIVATE kestrim_sound)
gtest_discover_tests(kestrim_speaker_tests DISCOVERY_TIMEOUT 60 PROPERTIES RUN_SERIAL TRUE)
# A list cannot pass through the discovery's properties, so the two labels are set once CTest
# has read the discovered tests.
set(labels ${CMAKE_CURRENT_BINARY_DIR}/kestrim_speaker_labels.cmake)
file(WRITE ${labels} "foreach(t IN LISTS kestrim_speaker_tests_TESTS)\n"
                     "  set_tests_properties(\${t} PROPERTIES LABELS \"sound;realtime\")\n"
                     "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
