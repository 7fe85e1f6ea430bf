# Read by cpack before it builds a package (CPACK_PROJECT_CONFIG_FILE): the
# time stamps in the package are SOURCE_DATE_EPOCH, by default the time of the
# last commit (outside a git work tree, midnight UTC of the newest release in
# CHANGELOG.md), so that the same sources always give the same package.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_NUBLO_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    include(${CPACK_NUBLO_SOURCE_DIR}/cmake/debian_changelog.cmake)
    nublo_debian_changelog("${CPACK_NUBLO_SOURCE_DIR}/CHANGELOG.md" "${CPACK_PACKAGE_NAME}"
                           "${CPACK_DEBIAN_PACKAGE_MAINTAINER}" changelog newest epoch)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
