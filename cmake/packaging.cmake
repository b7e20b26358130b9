# What `cmake --install` puts where, and the Debian package CPack makes of it.
#
# The program goes to ${CMAKE_INSTALL_BINDIR} (app/CMakeLists.txt), which defaults to games/:
# Debian keeps games in /usr/games and their manual pages in section 6. The man page is
# compressed with gzip when it is there, as Debian's policy asks; without gzip it is installed
# as it is, which man reads just as well.

set(kestrim_man_page ${PROJECT_SOURCE_DIR}/docs/kestrim.6)
find_program(KESTRIM_GZIP gzip)
if(KESTRIM_GZIP)
  set(kestrim_man_copy ${PROJECT_BINARY_DIR}/man/kestrim.6)
  # -n leaves the name and time out of the header, so the same page gives the same bytes.
  add_custom_command(
    OUTPUT ${kestrim_man_copy}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${kestrim_man_page} ${kestrim_man_copy}
    COMMAND ${KESTRIM_GZIP} -9 -n -f ${kestrim_man_copy}
    DEPENDS ${kestrim_man_page}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(kestrim_man ALL DEPENDS ${kestrim_man_copy}.gz)
  install(FILES ${kestrim_man_copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
else()
  install(FILES ${kestrim_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
endif()

# share/doc/kestrim: the copyright statement Debian requires, the README and the hosting guide,
# with the guide's sshd settings as an example to copy into /etc/ssh/sshd_config.d/.
set(KESTRIM_MAINTAINER "KESTRIM developers <kestrim@example.org>"
    CACHE STRING "Maintainer of the Debian package, as Name <address>")
set(KESTRIM_LICENSE "none-stated"
    CACHE STRING "Licence of the program, as a short name of the Debian copyright format")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/hosting.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/sshd_config.d-kestrim.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KESTRIM developers")
set(CPACK_PACKAGE_CONTACT ${KESTRIM_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "day at computer camp, a text-mode story")
# Debian shows the long description as it is written: lines of at most 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "A short interactive story for an 80x25 terminal. You live through one day\n"
       "at KESTRIM, a summer computer camp, in framed and coloured text windows,\n"
       "answering each scene's question with a or b. Every path takes three answers\n"
       "and reaches one of eight endings, each with its closing tune (through ALSA\n"
       "when a sound device is there).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KESTRIM_MAINTAINER})

# The dependencies are read off the program's shared libraries when dpkg-shlibdeps is there
# (dpkg-dev): the C and C++ runtimes and the terminfo library. Without it they are written out,
# for the runtimes of the compiler Debian ships. The program loads libasound2 itself when it
# first opens a sound device, so no link shows it: a build with sound names it by hand.
find_program(KESTRIM_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KESTRIM_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(KESTRIM_HAVE_ALSA)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libasound2 (>= 1.0.16)")
  endif()
else()
  set(kestrim_depends "libc6 (>= 2.34)" "libgcc-s1 (>= 3.0)" "libstdc++6 (>= 12)"
                      "libtinfo6 (>= 6)")
  if(KESTRIM_HAVE_ALSA)
    list(APPEND kestrim_depends "libasound2 (>= 1.0.16)")
  endif()
  list(JOIN kestrim_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/" "/\\\\.cache/")

include(CPack)
