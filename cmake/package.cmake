# The Debian package of an install, made by `cpack -G DEB` in a build tree
# (the release preset's): everything the install rules put under the prefix,
# which is /usr in the package. Included by the root after the install rules,
# in the project's own builds only, so that a project adding this one keeps
# its own CPack configuration.
#
# Its dependencies: the shared libraries the programs link, as
# dpkg-shlibdeps reads them from the binaries (libgvc and libedit for
# bptree-explore, the C and C++ runtimes for both), so that the list follows
# whatever the build linked. The library is a static archive and its headers
# need only a C++ compiler, which a package cannot usefully require.
set(CPACK_PACKAGE_NAME directory-index)
set(CPACK_PACKAGE_VENDOR "The directory-index developers")
set(CPACK_PACKAGE_CONTACT "The directory-index developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "ordered index of uint64_t keys (a B+ tree), its C++ map, and two programs")
set(CPACK_PACKAGE_DESCRIPTION
    "A static library with a C-style API and a header-only C++ map over it, its CMake and pkg-config packages, the directory program, and, where it was built, bptree-explore, which drives one tree by commands and draws every change.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Strip nothing: the release build has no debug information to strip, and the
# archive's symbols are what a consumer links.
set(CPACK_STRIP_FILES OFF)
include(CPack)
