# The Debian packages of an install, made by `cpack -G DEB` in a release
# build tree: one package per install component (install.cmake),
#   libdirectory-index-dev   the headers, the static library, the shared
#                            library's link name, the CMake and pkg-config
#                            packages; depends on libdirectory-index0
#   libdirectory-index0      the shared library, libdirectory_index.so.0
#   directory-index-tools    the two programs and their manual pages
# each with its copyright file (DEP-5, the MIT license) and changelog under
# /usr/share/doc/<package>/. The library goes to the multiarch directory
# (the root's CMAKE_INSTALL_LIBDIR) and every binary is stripped.
# Included by the root after the install rules, in the project's own builds
# only, so that a project adding this one keeps its own CPack configuration.
#
# Only an optimised build without instrumentation is packaged: cpack refuses
# a sanitizer, fuzzing, coverage or debug build (package_check.cmake), whose
# binaries would depend on the sanitizers' runtimes or run slowly.
#
# The programs' dependencies are those dpkg-shlibdeps reads from the
# binaries (libgvc and libedit for the explorer, the C and C++ runtimes), so
# that the list follows whatever the build linked.
set(DIRINDEX_PACKAGE_CONTACT "The directory-index authors <directory-index@example.org>"
    CACHE STRING "The packages' Maintainer: a name and an address")

set(CPACK_PACKAGE_NAME directory-index)
set(CPACK_PACKAGE_VENDOR "The directory-index authors")
set(CPACK_PACKAGE_CONTACT "${DIRINDEX_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_COMPONENTS_ALL dev tools)
if(TARGET dirindex_shared)
  list(APPEND CPACK_COMPONENTS_ALL lib)
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libdirectory-index-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE_INDEPENDENT OFF)
# A description's first line is the summary; cpack indents the rest, and
# writes an empty line as the paragraph mark.
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "ordered index of uint64_t keys (a B+ tree): development files
A B+ tree index from 64-bit keys to 64-bit values, with a C interface
(C11), a header-only C++20 map over it, ordered cursors and checksummed
snapshot files.

This package holds the headers, the static library, the shared library's
link name, and the CMake (find_package) and pkg-config packages.")
if(TARGET dirindex_shared)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libdirectory-index0 (= ${PROJECT_VERSION})")
endif()

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libdirectory-index0)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# The shared library's shlibs file; the dynamic linker's cache is renewed by
# dpkg's ldconfig trigger, which the package activates, rather than by the
# ldconfig calls that cpack would write into maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
    ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LIB_DESCRIPTION
    "ordered index of uint64_t keys (a B+ tree): shared library
A B+ tree index from 64-bit keys to 64-bit values, with a C interface
(C11), ordered cursors and checksummed snapshot files.

This package holds the shared library, libdirectory_index.so.0.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME directory-index-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "ordered index of uint64_t keys (a B+ tree): programs
The programs of the directory-index library: dirindex-directory, which
prints a small sample directory, and, where it was built,
dirindex-explore, which drives one B+ tree by commands, shows every
insertion, split, borrow and merge as it happens, and writes a replay page
that steps through them.")

# Each package's copyright and changelog, in its own documentation
# directory; the changelog in Debian's format, as the package's history.
string(TIMESTAMP DIRINDEX_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${_component} _upper)
  set(_package ${CPACK_DEBIAN_${_upper}_PACKAGE_NAME})
  set(_doc ${PROJECT_BINARY_DIR}/package-doc/${_package})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${_doc}/copyright @ONLY)
  set(DIRINDEX_PACKAGE ${_package})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${_doc}/changelog @ONLY)
  add_custom_command(OUTPUT ${_doc}/changelog.gz
    COMMAND gzip -9 -n -c ${_doc}/changelog > ${_doc}/changelog.gz
    DEPENDS ${_doc}/changelog VERBATIM)
  add_custom_target(dirindex_package_doc_${_component} ALL DEPENDS ${_doc}/changelog.gz)
  install(FILES ${_doc}/copyright ${_doc}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package}
          COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

# cpack reads this file at its start: a build that must not be packaged
# stops there, with the reason.
set(DIRINDEX_PACKAGE_REFUSAL "")
if(DIRINDEX_SANITIZE OR DIRINDEX_FUZZ OR DIRINDEX_COVERAGE)
  set(DIRINDEX_PACKAGE_REFUSAL "this build is instrumented (DIRINDEX_SANITIZE, DIRINDEX_FUZZ or DIRINDEX_COVERAGE)")
elseif(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(DIRINDEX_PACKAGE_REFUSAL "its build type is '${CMAKE_BUILD_TYPE}', not Release or MinSizeRel")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/package_check.cmake.in
               ${PROJECT_BINARY_DIR}/package_check.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_check.cmake)
include(CPack)
# The refusal, where this build is one: cpack stops with its reason.
if(DIRINDEX_BUILD_TESTS AND DIRINDEX_PACKAGE_REFUSAL)
  add_test(NAME package_refused
           COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
                   -G DEB -B ${PROJECT_BINARY_DIR}/package_refused)
  set_tests_properties(package_refused PROPERTIES
                       PASS_REGULAR_EXPRESSION "this build is not packaged: this build is instrumented")
endif()
