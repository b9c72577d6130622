# Read by cpack for a Linux cross build's package (see Packaging.cmake): the Depends field from
# the dynamic symbols of the executable (objdump -T, in ${symbols}), "libc6 (>= 2.N)" for the
# newest GLIBC_2.N version any of them needs.
string(REGEX MATCHALL "GLIBC_2\\.[0-9]+(\\.[0-9]+)?" versions "${symbols}")
if(NOT versions)
  message(FATAL_ERROR "the executable names no C library symbol version")
endif()
set(newest 2.0)
foreach(tag ${versions})
  string(REPLACE "GLIBC_" "" version ${tag})
  if(version VERSION_GREATER newest)
    set(newest ${version})
  endif()
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
