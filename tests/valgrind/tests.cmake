# The built program under valgrind's memcheck, on one whole path in piped mode: any memory
# error, or any leak of memory that nothing points to any more, fails it. The roommate's ending
# is the path taken: it reads a line as well as keys and plays the whole tune.
if(NOT KESTRIM_REALTIME_TESTS)
  return()
endif()
find_program(KESTRIM_VALGRIND valgrind)
if(KESTRIM_SANITIZE)
  # A sanitized program reserves its shadow memory in a way valgrind cannot run.
  set(kestrim_valgrind_skip "built with sanitizers")
elseif(NOT KESTRIM_VALGRIND)
  set(kestrim_valgrind_skip "valgrind not found")
endif()
if(kestrim_valgrind_skip)
  add_test(NAME valgrind.memcheck COMMAND sh -c "echo '${kestrim_valgrind_skip}: skipped'; exit 77")
else()
  add_test(NAME valgrind.memcheck
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/memcheck.sh ${KESTRIM_VALGRIND}
                   $<TARGET_FILE:kestrim> ${CMAKE_CURRENT_BINARY_DIR}/valgrind)
endif()
set_tests_properties(valgrind.memcheck PROPERTIES LABELS "valgrind;realtime" SKIP_RETURN_CODE 77 TIMEOUT 300)
