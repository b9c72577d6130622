# Install rules for the manual pages, and the Debian packages (on Windows a ZIP archive). The
# version everywhere is the project version set by project() at the top of CMakeLists.txt.

set(REZOMAT_MANUAL_PAGES Rezomat RezomatBatch)
foreach(page ${REZOMAT_MANUAL_PAGES})
  configure_file(${CMAKE_SOURCE_DIR}/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
endforeach()

if(WIN32)
  # The Windows builds are packed as a ZIP archive (cpack -G ZIP): Rezomat.exe, RezomatBatch.exe,
  # the README and the manual pages as plain text with CRLF line ends (README.txt, Rezomat.txt,
  # RezomatBatch.txt), and the library (rezomat.dll) at the top of the archive, the import
  # library and the header in lib/ and include/. groff renders the pages on the build host.
  find_program(REZOMAT_GROFF groff)
  if(NOT REZOMAT_GROFF)
    message(FATAL_ERROR "groff is needed to render the manual pages as text (groff-base)")
  endif()
  set(textScript ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake)
  set(windowsTexts ${CMAKE_BINARY_DIR}/README.txt)
  foreach(page ${REZOMAT_MANUAL_PAGES})
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${page}.txt
      COMMAND ${CMAKE_COMMAND} -DMANPAGE=${CMAKE_BINARY_DIR}/man/${page}.1 -DGROFF=${REZOMAT_GROFF}
        -DOUTPUT=${CMAKE_BINARY_DIR}/${page}.txt -P ${textScript}
      DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 ${textScript} VERBATIM)
    list(APPEND windowsTexts ${CMAKE_BINARY_DIR}/${page}.txt)
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/README.txt
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/README.md
      -DOUTPUT=${CMAKE_BINARY_DIR}/README.txt -P ${textScript}
    DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${textScript} VERBATIM)
  add_custom_target(windows_texts ALL DEPENDS ${windowsTexts})
  install(FILES ${windowsTexts} DESTINATION . COMPONENT program)

  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME rezomat-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME rezomat-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # Installed compressed (gzip -n: no name or time stamp), as man finds them.
  find_program(REZOMAT_GZIP gzip)
  if(NOT REZOMAT_GZIP)
    message(FATAL_ERROR "gzip is needed to compress the manual pages and the packages' changelog")
  endif()
  set(compressedPages "")
  foreach(page ${REZOMAT_MANUAL_PAGES})
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
      COMMAND ${REZOMAT_GZIP} -n -9 -c ${CMAKE_BINARY_DIR}/man/${page}.1 > ${CMAKE_BINARY_DIR}/man/${page}.1.gz
      DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
    list(APPEND compressedPages ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  endforeach()
  add_custom_target(manual_pages ALL DEPENDS ${compressedPages})
  install(FILES ${compressedPages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME Rezomat)   # the Debian package name is the lower-case "rezomat"
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Rezomat developers")
set(CPACK_PACKAGE_CONTACT "Rezomat developers <rezomat@example.org>")
# The program's summary and description; each Debian package has its own (below), whose first
# line is its summary (a package summary set here would head all three).
set(REZOMAT_SUMMARY "command-line image resizer for BMP, PCX, TGA, TIFF, JPEG, PNG and raw files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Rezomat resizes one image file per run: bilinear resampling for gray and\n"
  "colour images, nearest neighbour for palette images. The format of each file\n"
  "is chosen by its extension, so a run can also convert between formats. The\n"
  "output replaces its target only once it has been written completely.")
set(CPACK_STRIP_FILES ON)

# Three Debian packages, split as Debian splits a library and its program, one per install
# component (<name>_<version>_<arch>.deb):
#   rezomat          the program and its manual page; linked to the static library, so it
#                    does not depend on librezomat1
#   librezomat1      the shared library, librezomat.so.1 in /usr/lib/<multiarch>
#   librezomat-dev   the header, librezomat.so, librezomat.a, rezomat.pc and the CMake package
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME rezomat)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME librezomat${REZOMAT_SOVERSION})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME librezomat-dev)
# Each package's /usr/share/doc/<package>: the copyright file (machine-readable) and the
# changelog, compressed without a name or time stamp (gzip -n), so that the same tree gives the
# same bytes. The packages are their own source (native: versions without a Debian revision),
# so the changelog is changelog.gz, not changelog.Debian.gz. cmake/debian/changelog gets a new
# entry, at the top, for every version.
if(NOT WIN32)
  set(changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
    COMMAND ${REZOMAT_GZIP} -n -9 -c ${CMAKE_SOURCE_DIR}/cmake/debian/changelog > ${changelog}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${changelog})
  foreach(component PROGRAM RUNTIME DEVELOPMENT)
    string(TOLOWER ${component} componentName)
    install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${changelog}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${component}_PACKAGE_NAME}
      COMPONENT ${componentName})
  endforeach()
endif()
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "${REZOMAT_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "image resizing library for BMP, PCX, TGA, TIFF, JPEG, PNG and raw files\n"
  "librezomat loads, resizes and saves images with the kernels and writers of the\n"
  "Rezomat program, behind a C interface: any number of independent contexts, each\n"
  "with its own memory limit, progress callback and error message, on any threads.")
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "development files for librezomat, the image resizing library of Rezomat\n"
  "The header rezomat.h, the static library and the files that pkg-config\n"
  "(rezomat.pc) and CMake (find_package(Rezomat)) use to build against librezomat.")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# A shlibs file in the package holding a shared library, for packages built against it
# (librezomat 1 (>= 1.3.0) librezomat1). The dynamic linker's cache is updated by dpkg's
# ldconfig trigger (cmake/debian/triggers), as Debian's library packages do; the
# postinst and postrm given beside it keep cpack from writing scripts that call ldconfig.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers
  ${CMAKE_SOURCE_DIR}/cmake/debian/postinst ${CMAKE_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# librezomat.a needs the development files of libjpeg, Little CMS 2, libspng, zlib and libwebp
# to be linked.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${PROJECT_VERSION}), libjpeg-dev, liblcms2-dev, libspng-dev, zlib1g-dev, libwebp-dev")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Rezomat developers <rezomat@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/rezomat")
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  # A Linux cross build (AArch64, or the 32-bit x86 one): dpkg-shlibdeps knows the libraries of
  # the host's architecture only. libjpeg, Little CMS and the C++ runtime are linked into the
  # program and the shared library, so the C library is the one dependency of each, at the newest symbol
  # version it asks for (read by cpack).
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  else()
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(dependsScript "")
  foreach(component PROGRAM RUNTIME)
    if(component STREQUAL PROGRAM)
      set(binary $<TARGET_FILE:Rezomat>)
    else()
      set(binary $<TARGET_FILE:rezomat_shared>)
    endif()
    string(APPEND dependsScript
      "execute_process(COMMAND ${CMAKE_OBJDUMP} -T ${binary} OUTPUT_VARIABLE symbols\n"
      "  COMMAND_ERROR_IS_FATAL ANY)\n"
      "include(${CMAKE_SOURCE_DIR}/cmake/deb_libc_depends.cmake)\n"
      "set(CPACK_DEBIAN_${component}_PACKAGE_DEPENDS \"\${CPACK_DEBIAN_PACKAGE_DEPENDS}\")\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/deb_depends.cmake CONTENT "${dependsScript}")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/deb_depends.cmake)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # Depends computed from the binary by dpkg-shlibdeps
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
