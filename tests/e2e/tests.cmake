# The built program in a real terminal: tmux panes driven by a script, one CTest test per case.
# They run in real time (the closing tune alone takes 3.4 s), each in its own tmux server.
find_program(KESTRIM_TMUX tmux)
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT KESTRIM_TMUX OR NOT Python3_Interpreter_FOUND)
  message(STATUS "kestrim: tmux or python3 not found: no end-to-end tests")
  return()
endif()

set(kestrim_e2e_cases path break-INT break-TERM break-HUP fatal-QUIT fatal-SEGV small small-break
                      resize stop piped scripted-on-terminal picture-to-file refused
                      dumb-terminal tmux-erase)
# The terminal session's ways in and out: signal keys at the notice, no controlling terminal,
# a full disk, a terminal that reads nothing.
list(APPEND kestrim_e2e_cases small-signal-keys small-ctrl-c no-controlling-terminal full-disk
     stalled-TSTP stalled-TERM fatal-XFSZ fatal-PIPE background-writer idle-limit)
# Keys and pastes from the terminal.
list(APPEND kestrim_e2e_cases paste-into-name unended-paste break-in-sequence)
# Pastes at any moment, with a real shell (dash) reading what is left: nothing of them runs.
list(APPEND kestrim_e2e_cases pastes-during-roommate-tune paste-during-tune unmarked-paste-at-name)
foreach(case IN LISTS kestrim_e2e_cases)
  add_test(NAME e2e.${case}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/kestrim_e2e.py
                   $<TARGET_FILE:kestrim> ${case})
  set_tests_properties(e2e.${case} PROPERTIES LABELS e2e TIMEOUT 120)
endforeach()

# The program inside GNU screen (Debian's screen), itself in a tmux pane.
find_program(KESTRIM_SCREEN screen)
if(KESTRIM_SCREEN)
  # Under screen's own TERM, and under an xterm TERM set in a shell's start-up file.
  foreach(case IN ITEMS gnu-screen gnu-screen-xterm-term)
    add_test(NAME e2e.${case}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/kestrim_e2e.py
                     $<TARGET_FILE:kestrim> ${case})
    set_tests_properties(e2e.${case} PROPERTIES LABELS e2e TIMEOUT 120)
  endforeach()
else()
  message(STATUS "kestrim: GNU screen not found: no end-to-end test inside it")
endif()

# The program behind a 9600-baud line: the picture catches up with 300 quick keys, and a break
# ends it at once while its output is backed up.
foreach(case IN ITEMS lag break)
  add_test(NAME e2e.slow-link-${case}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/slow_link_e2e.py
                   $<TARGET_FILE:kestrim> ${case})
  set_tests_properties(e2e.slow-link-${case} PROPERTIES LABELS e2e TIMEOUT 300)
endforeach()

# The program's sound against a PulseAudio server that the test starts (and stops with SIGSTOP):
# the signals that end it during a note, the scripted tune heard whole, the sound libraries'
# words kept off the picture, and no device at all in a remote session. Skipped where
# PulseAudio is missing. The timed ones run alone, as the speaker tests do: a termination must
# end the program within 100 ms, and each note of the tune must last its length.
set(kestrim_sound_e2e_flags)
if(KESTRIM_SANITIZE)
  list(APPEND kestrim_sound_e2e_flags --sanitized)
endif()
foreach(case IN ITEMS frozen-server break-mid-note scripted-tune library-words off-when-remote)
  add_test(NAME e2e.sound-${case}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/sound_e2e.py
                   $<TARGET_FILE:kestrim> ${case} ${kestrim_sound_e2e_flags})
  set_tests_properties(e2e.sound-${case} PROPERTIES LABELS e2e TIMEOUT 180 SKIP_RETURN_CODE 77)
endforeach()
set_tests_properties(e2e.sound-frozen-server e2e.sound-break-mid-note e2e.sound-scripted-tune
                     PROPERTIES RUN_SERIAL TRUE)
