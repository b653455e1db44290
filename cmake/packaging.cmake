# Installing the packer with the stub and the guides, and a Debian package of
# the same, for the native build (README.md, "Installing mksetup"):
#
#   bin/mksetup
#   share/mksetup/setup.exe     the installer stub of the win64 build
#   share/doc/mksetup/*.md      the guides
#   share/man/man1/mksetup.1    the manual page, where help2man made one
#
# The folders are fixed, not taken from GNUInstallDirs: the packer finds the
# stub relative to itself (../share/mksetup/setup.exe), so a prefix whose bin
# and share had moved apart would hold a packer that cannot find its stub.

set(MKSETUP_STUB_DESTINATION share/mksetup)
set(MKSETUP_DOC_DESTINATION share/doc/mksetup)

# The stub is made by the cross build, which this build cannot build or
# depend on; so it is taken as a file, wherever the win64 build put it.
set(SETUP_STUB_FILE ${PROJECT_SOURCE_DIR}/build/win64/src/setup.exe CACHE FILEPATH
    "The installer stub (setup.exe of the win64 build) installed beside mksetup")
if(NOT EXISTS ${SETUP_STUB_FILE})
  message(STATUS "The installer stub ${SETUP_STUB_FILE} is not built yet; "
                 "build the win64 preset before installing or packaging")
endif()

# The stub may still be missing when the install runs. Then the install stops
# before it copies anything: a prefix or a package without the stub would
# hold a packer that looks for a stub in vain. The check and the copy read
# SETUP_STUB_FILE when the install runs, so the install script may be handed
# another stub (cmake -DSETUP_STUB_FILE=... -P cmake_install.cmake) without
# configuring anew.
install(CODE "
if(NOT DEFINED SETUP_STUB_FILE)
  set(SETUP_STUB_FILE [==[${SETUP_STUB_FILE}]==])
endif()
if(NOT EXISTS \"\${SETUP_STUB_FILE}\" OR IS_DIRECTORY \"\${SETUP_STUB_FILE}\")
  message(FATAL_ERROR \"mksetup is not installed: the installer stub \${SETUP_STUB_FILE} \"
    \"is missing. Build it first (cmake --preset win64 && cmake --build --preset win64), \"
    \"or configure this build with -DSETUP_STUB_FILE=<path of a stub>.\")
endif()
")
install(TARGETS mksetup RUNTIME DESTINATION bin)
install(CODE "
file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${MKSETUP_STUB_DESTINATION}\" TYPE FILE
     RENAME setup.exe FILES \"\${SETUP_STUB_FILE}\")
")
# The manual page that building mksetup made (tools/mksetup/CMakeLists.txt),
# where help2man was there to make it.
if(MKSETUP_HELP2MAN)
  install(FILES ${MKSETUP_MAN_PAGE} DESTINATION share/man/man1)
endif()
install(FILES
  ${PROJECT_SOURCE_DIR}/docs/packaging.md
  ${PROJECT_SOURCE_DIR}/docs/signing.md
  ${PROJECT_SOURCE_DIR}/docs/mksetup.md
  ${PROJECT_SOURCE_DIR}/docs/installer.md
  DESTINATION ${MKSETUP_DOC_DESTINATION})

# The Debian package: cpack -G DEB (or plain cpack) in the build folder.
set(MKSETUP_DEB_MAINTAINER "Norvalent Setup developers <setup@norvalent.example>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mksetup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Norvalent)
set(CPACK_PACKAGE_CONTACT ${MKSETUP_DEB_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packer for Norvalent Setup's self-extracting Windows installers")
set(CPACK_PACKAGE_DESCRIPTION
"mksetup turns a product folder into a self-extracting setup file for Windows
(the installer stub setup.exe followed by an LZMA-compressed archive of the
product), and lists, verifies and extracts such files with the installer's own
checks, without Windows. The stub is included, so packing needs no --stub.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MKSETUP_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are computed from what mksetup links (the C and C++
# runtimes) by dpkg-shlibdeps, which needs dpkg-dev and file; without them
# they are stated, unversioned. The stub is a Windows program: nothing of
# this system runs it.
find_program(MKSETUP_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(MKSETUP_FILE_PROGRAM file)
mark_as_advanced(MKSETUP_DPKG_SHLIBDEPS MKSETUP_FILE_PROGRAM)
if(MKSETUP_DPKG_SHLIBDEPS AND MKSETUP_FILE_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps or file is missing: the Debian package's dependencies are stated, not computed")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
# A source package would otherwise take the builds and the history along.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\.git/")
include(CPack)
