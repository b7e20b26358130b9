# The program behind a real OpenSSH server on 127.0.0.1, configured from the sshd snippet that
# the package ships (docs/examples): one CTest test per case, each starting and stopping a
# server of its own. They run in real time and, as root, make a temporary account for the
# players, so only the ci preset turns them on.
option(KESTRIM_SSH_TESTS "Test the program behind a real sshd (as root: a temporary account)" OFF)
if(NOT KESTRIM_SSH_TESTS OR NOT KESTRIM_REALTIME_TESTS)
  return()
endif()
find_program(KESTRIM_TMUX tmux)
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT KESTRIM_TMUX OR NOT Python3_Interpreter_FOUND)
  message(STATUS "kestrim: tmux or python3 not found: no tests behind sshd")
  return()
endif()

# A case is skipped, with its reason, where the server cannot run: not root (an sshd that is not
# root cannot give a session its terminal), or openssh-server, openssh-client or strace missing.
# The script marks the one with a timing bound, which runs alone.
kestrim_listed_cases(${CMAKE_CURRENT_LIST_DIR}/ssh_e2e.py ssh.
                     PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 120)
# Behind a link of 960 bytes a second, the login alone takes seconds.
set_tests_properties(ssh.slow-link PROPERTIES TIMEOUT 300)

# The guide's HAProxy example in front of such servers: its check, a host that dies, and its
# limits per source address. Skipped where HAProxy (Debian's haproxy) is missing, and the
# cases with servers where they cannot run.
kestrim_listed_cases(${CMAKE_CURRENT_LIST_DIR}/balancer_e2e.py ssh.balancer-
                     PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 120)
