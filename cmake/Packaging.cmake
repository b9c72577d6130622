# Install rules for the manual page, and the Debian package (on Windows a ZIP archive). The
# version everywhere is the project version set by project() at the top of CMakeLists.txt.
include(GNUInstallDirs)

configure_file(${CMAKE_SOURCE_DIR}/man/Rezomat.1.in ${CMAKE_BINARY_DIR}/man/Rezomat.1 @ONLY)

if(WIN32)
  # The Windows builds are packed as a ZIP archive (cpack -G ZIP): Rezomat.exe, the README and
  # the manual page as plain text with CRLF line ends (README.txt, Rezomat.txt), all three at
  # the top of the archive. groff renders the page on the build host.
  find_program(REZOMAT_GROFF groff)
  if(NOT REZOMAT_GROFF)
    message(FATAL_ERROR "groff is needed to render the manual page as text (groff-base)")
  endif()
  set(textScript ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/Rezomat.txt
    COMMAND ${CMAKE_COMMAND} -DMANPAGE=${CMAKE_BINARY_DIR}/man/Rezomat.1 -DGROFF=${REZOMAT_GROFF}
      -DOUTPUT=${CMAKE_BINARY_DIR}/Rezomat.txt -P ${textScript}
    DEPENDS ${CMAKE_BINARY_DIR}/man/Rezomat.1 ${textScript} VERBATIM)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/README.txt
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/README.md
      -DOUTPUT=${CMAKE_BINARY_DIR}/README.txt -P ${textScript}
    DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${textScript} VERBATIM)
  add_custom_target(windows_texts ALL
    DEPENDS ${CMAKE_BINARY_DIR}/Rezomat.txt ${CMAKE_BINARY_DIR}/README.txt)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/Rezomat.txt DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME rezomat-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME rezomat-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(FILES ${CMAKE_BINARY_DIR}/man/Rezomat.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR DEB)
endif()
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
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  # A Linux cross build (AArch64, or the 32-bit x86 one): dpkg-shlibdeps knows the libraries of
  # the host's architecture only. libjpeg and the C++ runtime are linked in, so the C library is
  # the one dependency, at the newest symbol version the executable asks for (read by cpack).
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  else()
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(REZOMAT_EXECUTABLE $<TARGET_FILE:Rezomat>)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/deb_depends.cmake CONTENT
    "execute_process(COMMAND ${CMAKE_OBJDUMP} -T ${REZOMAT_EXECUTABLE} OUTPUT_VARIABLE symbols\n  COMMAND_ERROR_IS_FATAL ANY)\ninclude(${CMAKE_SOURCE_DIR}/cmake/deb_libc_depends.cmake)\n")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/deb_depends.cmake)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # Depends computed from the binary by dpkg-shlibdeps
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
