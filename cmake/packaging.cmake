# The Debian package that `cpack` builds from what `cmake --install` puts in
# place: /usr/bin/nublo and its manual page, with the copyright and changelog
# files Debian wants. The preset "package" builds it as Debian wants it built:
# hardened, the C++ runtime shared.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nublo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The NUBLO authors")
# The Maintainer is debian/control's, as in the package dpkg-buildpackage
# builds, whatever the builder's name and address.
file(STRINGS ${CMAKE_SOURCE_DIR}/debian/control NUBLO_PACKAGE_MAINTAINER REGEX "^Maintainer: ")
string(REGEX REPLACE "^Maintainer: *" "" NUBLO_PACKAGE_MAINTAINER "${NUBLO_PACKAGE_MAINTAINER}")
if(NOT NUBLO_PACKAGE_MAINTAINER)
  message(FATAL_ERROR "debian/control has no Maintainer field")
endif()
set(CPACK_PACKAGE_CONTACT "${NUBLO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "interactive filter that removes EOF marks and form feeds from text files")
# The long description, one line of the package's control file per line.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "NUBLO copies one text file into another byte by byte. On the way it drops"
  "every end-of-file mark (Ctrl-Z, byte 26), writes a CR LF line end for every"
  "form feed (byte 12) and counts the carriage returns it copies as lines."
  "While it works it shows a full-screen text display with the two file names"
  "and three counters; any key stops the copy. File names follow the DOS"
  "rules: upper case, 8.3 names, drive C: for the root directory.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NUBLO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# A stripped install (cpack, cmake --install --strip) also drops the
# compilers' notes in .comment, as Debian's own stripping does.
if(CMAKE_STRIP)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nublo\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"cannot remove the .comment section of nublo: \${status}\")
    endif()
  endif()")
endif()

# The dependencies come from the libraries the program links when the tools
# that find them are there (dpkg-shlibdeps from dpkg-dev, and file); without
# them the package names the C library, and the C++ runtime of the compiler
# it was built with when that is not linked in.
find_program(NUBLO_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(NUBLO_FILE_COMMAND file)
if(NUBLO_DPKG_SHLIBDEPS AND NUBLO_FILE_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  if(NUBLO_STATIC_CXX_RUNTIME)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
  endif()
endif()

# Manual pages go into a Debian package compressed, as man(1) and the Debian
# policy expect; `cmake --install` leaves them as they are. The copyright and
# changelog files are the package's alone.
set(CPACK_NUBLO_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_manpages.cmake
                            ${CMAKE_CURRENT_LIST_DIR}/package_docs.cmake)
# The same sources give the same package: see package_time.cmake.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_time.cmake)

include(CPack)
