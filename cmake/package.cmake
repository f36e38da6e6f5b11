# The Debian package: a manual page, AppStream metadata, the copyright file and
# changelog, and CPack's DEB generator. Included from the top CMakeLists.txt
# after the program's own install rules; Linux only.
#
#   cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib
#   cmake --build build-deb && cpack --config build-deb/CPackConfig.cmake
#
# scripts/package.sh does that, with Debian's hardening flags, and prints
# the .deb's path; scripts/test-package.sh takes it through apt and back.

set(CT_PACKAGE_MAINTAINER "chordtrainer maintainers <maintainers@users.noreply.c-seed-62682f82.example>"
    CACHE STRING "Maintainer field of the Debian package")

# Dates honour SOURCE_DATE_EPOCH (scripts/package.sh sets it to the last commit's).
string(TIMESTAMP CT_MAN_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP CT_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP CT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(CT_MAN_PKGDIR ${CMAKE_INSTALL_PREFIX}/${CT_PKGDIR})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CT_PACKAGE_MAINTAINER}")

# The manual page's list of voice folders, one line each:
# ".RI ( snd/<first> ," then ".IR snd/<tag> ," and ".IR snd/<last> ),".
list(TRANSFORM CT_VOICE_LANGUAGES PREPEND ".IR snd/" OUTPUT_VARIABLE CT_MAN_VOICE_FOLDERS)
list(TRANSFORM CT_MAN_VOICE_FOLDERS APPEND " ,")
list(JOIN CT_MAN_VOICE_FOLDERS "\n" CT_MAN_VOICE_FOLDERS)
string(REGEX REPLACE "^\\.IR " ".RI ( " CT_MAN_VOICE_FOLDERS "${CT_MAN_VOICE_FOLDERS}")
string(REGEX REPLACE " ,$" " )," CT_MAN_VOICE_FOLDERS "${CT_MAN_VOICE_FOLDERS}")

set(CT_PKG_OUT ${CMAKE_CURRENT_BINARY_DIR}/package)
configure_file(data/chordtrainer.6.in ${CT_PKG_OUT}/chordtrainer.6 @ONLY)
configure_file(data/chordtrainer.metainfo.xml.in ${CT_PKG_OUT}/chordtrainer.metainfo.xml @ONLY)
configure_file(data/changelog.in ${CT_PKG_OUT}/changelog @ONLY)

# Debian keeps manual pages and changelogs compressed, without a time stamp.
find_program(CT_GZIP gzip REQUIRED)
foreach(doc chordtrainer.6 changelog)
  add_custom_command(OUTPUT ${CT_PKG_OUT}/${doc}.gz
    COMMAND ${CT_GZIP} -9 -n -c ${CT_PKG_OUT}/${doc} > ${CT_PKG_OUT}/${doc}.gz
    DEPENDS ${CT_PKG_OUT}/${doc} VERBATIM)
endforeach()
add_custom_target(ct_package_docs ALL
  DEPENDS ${CT_PKG_OUT}/chordtrainer.6.gz ${CT_PKG_OUT}/changelog.gz)

install(FILES ${CT_PKG_OUT}/chordtrainer.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${CT_PKG_OUT}/chordtrainer.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/copyright ${CT_PKG_OUT}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/chordtrainer)

# -- CPack -------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME chordtrainer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ear training on a keyboard piano")
# The long description; CPack puts the summary above it and indents it.
ct_wrap(CT_PKG_SPEAKS 72 "It shows no picture and is used by ear and keyboard alone, so it works
without seeing the screen. It speaks ${CT_LANGUAGE_LIST}, chosen by the system's language.")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Chord Trainer turns the computer keyboard into a twenty-key piano. It plays
short random melodies at five levels; you repeat each one by ear, note by
note. A wrong note brings a spoken error and sends you back to the first
note; the last right note brings praise and a reward song of chords.

${CT_PKG_SPEAKS}")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies are read off the binary by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Directories 0755 and control files root-owned whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_CT_BUILD_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_CT_PKGDIR "${CT_PKGDIR}")
set(CPACK_CT_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-staged.cmake)
include(CPack)
