# Install rules for the manual page, and the Debian package. The version everywhere is the
# project version set by project() at the top of CMakeLists.txt.
include(GNUInstallDirs)

configure_file(${CMAKE_SOURCE_DIR}/man/Rezomat.1.in ${CMAKE_BINARY_DIR}/man/Rezomat.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/man/Rezomat.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME Rezomat)   # the Debian package name is the lower-case "rezomat"
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Rezomat developers")
set(CPACK_PACKAGE_CONTACT "Rezomat developers <rezomat@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line image resizer for BMP, PCX, TGA, TIFF, JPEG and raw files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Rezomat resizes one image file per run: bilinear resampling for gray and\n"
  "colour images, nearest neighbour for palette images. The format of each file\n"
  "is chosen by its extension, so a run can also convert between formats. The\n"
  "output replaces its target only once it has been written completely.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)   # rezomat_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Rezomat developers <rezomat@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/rezomat")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # Depends computed from the binary by dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
