# Run by cpack on the staged files, before the .deb is made.
# The manual page names the install prefix the tree was configured with: a
# package for another prefix would point its readers at the wrong folder.
if(NOT CPACK_CT_BUILD_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR "This build tree installs to ${CPACK_CT_BUILD_PREFIX}, the package to "
          "${CPACK_PACKAGING_INSTALL_PREFIX}: configure with "
          "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX} (scripts/package.sh does).")
endif()
# Strip as Debian's own packages are: also the compiler's notes (.comment, .note).
file(GLOB_RECURSE ct_staged_programs LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_DIRECTORY}/*/${CPACK_CT_PKGDIR}/chordtrainer")
if(NOT ct_staged_programs)
  message(FATAL_ERROR "The program is missing from ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS ct_staged_programs)
  execute_process(COMMAND ${CPACK_CT_STRIP} --remove-section=.comment --remove-section=.note
                          --strip-unneeded ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
