# Fails when the library named by LIBRARY needs a function of the operating system.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} --undefined-only --format=posix ${LIBRARY} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(forbidden
    read write open openat close ioctl poll ppoll select pselect fcntl pipe pipe2 isatty
    tcgetattr tcsetattr tcdrain tcflush signal sigaction sigprocmask kill raise getenv
    secure_getenv clock_gettime clock_nanosleep nanosleep usleep sleep fork execve)
string(REPLACE "\n" ";" lines "${symbols}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" name "${line}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
  if(name IN_LIST forbidden)
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "the terminal codec calls the operating system: ${found}")
endif()
message(STATUS "the terminal codec calls no system function")
