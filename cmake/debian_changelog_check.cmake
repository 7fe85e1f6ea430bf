# Checks that debian/changelog is CHANGELOG.md in Debian's form, release by
# release, signed by the maintainer that debian/changelog names; with
# -DWRITE=ON it writes debian/changelog so instead.
#
#   cmake -DSOURCE_DIR=DIR [-DWRITE=ON] [-DMAINTAINER="Name <mail>"] -P debian_changelog_check.cmake
include(${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake)

set(debian_changelog "${SOURCE_DIR}/debian/changelog")
if(NOT DEFINED MAINTAINER)
  file(STRINGS "${debian_changelog}" signature REGEX "^ -- " LIMIT_COUNT 1)
  if(NOT signature MATCHES "^ -- (.+)  [A-Z][a-z][a-z], ")
    message(FATAL_ERROR "${debian_changelog}: no signature line ( -- NAME <MAIL>  DATE)")
  endif()
  set(MAINTAINER "${CMAKE_MATCH_1}")
endif()
nublo_debian_changelog("${SOURCE_DIR}/CHANGELOG.md" nublo "${MAINTAINER}" expected newest epoch)
if(WRITE)
  file(WRITE "${debian_changelog}" "${expected}")
  return()
endif()
file(READ "${debian_changelog}" actual)
if(NOT actual STREQUAL expected)
  file(WRITE "${debian_changelog}.expected" "${expected}")
  message(FATAL_ERROR "debian/changelog is not CHANGELOG.md in Debian's form; what it should "
                      "hold is in debian/changelog.expected (cmake -DSOURCE_DIR=. -DWRITE=ON "
                      "-P cmake/debian_changelog_check.cmake writes it)")
endif()
message(STATUS "debian/changelog agrees with CHANGELOG.md (newest release ${newest})")
