# Install rules, included by the root when DIRINDEX_INSTALL is on: the
# library, its public headers under include/directory_index/, the programs,
# and two packages that find them, a CMake one
# (find_package(directory_index CONFIG) giving directory_index::directory_index)
# and a pkg-config one (directory_index.pc). Every path they hold is relative
# to the install prefix, so an install given --prefix at install time works.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/directory_index)

install(TARGETS directory_index
  EXPORT directory_index_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT directory_index_targets
  NAMESPACE directory_index::
  FILE directory_index-targets.cmake
  DESTINATION ${_package_dir})

configure_package_config_file(cmake/directory_index-config.cmake.in
  ${PROJECT_BINARY_DIR}/directory_index-config.cmake
  INSTALL_DESTINATION ${_package_dir})
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/directory_index-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/directory_index-config.cmake
  ${PROJECT_BINARY_DIR}/directory_index-config-version.cmake
  DESTINATION ${_package_dir})

# The .pc file finds the prefix from its own place, as the CMake package does.
file(RELATIVE_PATH DIRINDEX_PC_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/directory_index.pc.in ${PROJECT_BINARY_DIR}/directory_index.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/directory_index.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(_program IN ITEMS dirindex_directory dirindex_explore)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
