# The Debian package: made with CPack from this build tree, unpacked into a scratch root with
# dpkg -x (no root needed) and checked, then one path played with the unpacked program.
if(NOT KESTRIM_REALTIME_TESTS)
  return()
endif()
find_program(KESTRIM_DPKG_DEB dpkg-deb)
add_test(NAME package.deb
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/package_test.sh
                 ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR} ${CMAKE_INSTALL_BINDIR}
                 ${KESTRIM_HAVE_ALSA} "${KESTRIM_DPKG_DEB}")
# The package is made from what the build installs, so the test needs the build, the man page
# included, to be complete; it takes the tune's 3.4 s of real time and cpack's own.
set_tests_properties(package.deb PROPERTIES LABELS "package;realtime" SKIP_RETURN_CODE 77 TIMEOUT 300)
