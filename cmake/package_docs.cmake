# Run by cpack before it builds the package: the documents Debian wants in
# /usr/share/doc/PACKAGE. copyright, in Debian's machine-readable format,
# holds the notice and the licence of LICENSE (MIT, which Debian calls
# Expat) and the comment of debian/copyright; changelog.gz, the changelog of a native package, the releases of
# CHANGELOG.md, compressed with gzip -9n (no name or time stamp in the header).
include(${CPACK_NUBLO_SOURCE_DIR}/cmake/debian_changelog.cmake)

set(doc_dir "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc")
set(package_doc_dir "${doc_dir}/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${package_doc_dir}")
file(CHMOD "${doc_dir}" "${package_doc_dir}"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)

# LICENSE: a title, the copyright line, then the licence's paragraphs.
file(READ "${CPACK_NUBLO_SOURCE_DIR}/LICENSE" license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(holder "${CMAKE_MATCH_1}")
set(terms "${CMAKE_MATCH_2}")
# A paragraph's lines are indented by one blank; an empty line is " .".
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
# The Comment field of debian/copyright, with the lines that continue it.
file(READ "${CPACK_NUBLO_SOURCE_DIR}/debian/copyright" source_copyright)
if(NOT source_copyright MATCHES "\nComment: [^\n]*(\n [^\n]*)*")
  message(FATAL_ERROR "debian/copyright has no Comment")
endif()
set(comment "${CMAKE_MATCH_0}")
file(WRITE "${package_doc_dir}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holder}${comment}\n"
  "License: Expat\n"
  " ${terms}\n")

nublo_debian_changelog("${CPACK_NUBLO_SOURCE_DIR}/CHANGELOG.md" "${CPACK_PACKAGE_NAME}"
                       "${CPACK_DEBIAN_PACKAGE_MAINTAINER}" changelog newest epoch)
if(NOT newest STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "the newest release in CHANGELOG.md is ${newest}, "
                      "not the version of the package, ${CPACK_PACKAGE_VERSION}")
endif()
file(WRITE "${package_doc_dir}/changelog" "${changelog}")
execute_process(COMMAND gzip -9nf "${package_doc_dir}/changelog" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${package_doc_dir}/changelog: ${status}")
endif()

file(CHMOD "${package_doc_dir}/copyright" "${package_doc_dir}/changelog.gz"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
