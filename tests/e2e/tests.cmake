# The built program in a real terminal: tmux panes driven by a script, one CTest test per case.
# They run in real time (the closing tune alone takes 3.4 s), each in its own tmux server.
if(NOT KESTRIM_REALTIME_TESTS)
  return()
endif()
find_program(KESTRIM_TMUX tmux)
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT KESTRIM_TMUX OR NOT Python3_Interpreter_FOUND)
  message(STATUS "kestrim: tmux or python3 not found: no end-to-end tests")
  return()
endif()

# The script lists its cases (those inside GNU screen only where screen is installed).
kestrim_listed_cases(${CMAKE_CURRENT_LIST_DIR}/kestrim_e2e.py e2e.
                     PROPERTIES LABELS e2e TIMEOUT 120)

# The program under a Latin-1 and an ASCII locale, on a pseudo-terminal of its own that a
# terminal emulator library of that character set reads: nothing outside the set, and the
# picture of the UTF-8 run. Skipped where pyte or localedef is missing.
kestrim_listed_cases(${CMAKE_CURRENT_LIST_DIR}/charset_e2e.py e2e.charset-
                     PROPERTIES LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77)

# The story as plain lines: through pipes, and typed key by key in tmux with TERM=dumb and with
# KESTRIM_PLAIN=1, what reaches the terminal recorded byte for byte.
kestrim_listed_cases(${CMAKE_CURRENT_LIST_DIR}/plain_e2e.py e2e.plain-
                     PROPERTIES LABELS e2e TIMEOUT 120)

# The program in xterm on an X server of its own, where xterm, Xvfb and xdotool are installed:
# xterm names itself, and the program repeats characters (REP) there.
kestrim_listed_cases(${CMAKE_CURRENT_LIST_DIR}/xterm_e2e.py e2e.xterm-
                     PROPERTIES LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77)

# The program behind a 9600-baud line: the picture catches up with 300 quick keys, and a break
# ends it at once while its output is backed up.
foreach(case IN ITEMS lag break)
  add_test(NAME e2e.slow-link-${case}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/slow_link_e2e.py
                   $<TARGET_FILE:kestrim> ${case})
  set_tests_properties(e2e.slow-link-${case} PROPERTIES LABELS "e2e;realtime" TIMEOUT 300
                                                      COST ${KESTRIM_LONG_TEST_COST})
endforeach()

# The program's sound against a PulseAudio server that the test starts (and stops with SIGSTOP):
# the signals that end it during a note, the scripted tune heard whole, the sound libraries'
# words kept off the picture, and no device at all in a remote session. Skipped where
# PulseAudio is missing. The script marks the timed ones, which run alone as the speaker tests
# do.
set(kestrim_sound_e2e_flags)
if(KESTRIM_SANITIZE)
  list(APPEND kestrim_sound_e2e_flags --sanitized)
endif()
kestrim_listed_cases(${CMAKE_CURRENT_LIST_DIR}/sound_e2e.py e2e.sound-
                     ARGS ${kestrim_sound_e2e_flags}
                     PROPERTIES LABELS e2e TIMEOUT 180 SKIP_RETURN_CODE 77)
