# Install rules, included by the root when DIRINDEX_INSTALL is on: the
# library, its public headers under include/directory_index/, the programs,
# and two packages that find them, a CMake one
# (find_package(directory_index CONFIG) giving directory_index::directory_index)
# and a pkg-config one (directory_index.pc). Every path they hold is relative
# to the install prefix, so an install given --prefix at install time works.
#
# Each file goes to one of three components, the three Debian packages
# (package.cmake): dev (the headers, the static library, the shared library's
# link name, the CMake and pkg-config packages), lib (the shared library) and
# tools (the programs and their manual pages). The license goes to a fourth,
# license, which a plain install takes and the packages replace with their
# copyright files.
include(CMakePackageConfigHelpers)

# Strips an installed binary, path relative to the prefix, when the install
# strips (cmake --install --strip, and the packages) as a distribution does:
# its symbol table, and the compiler's .comment and .note sections.
function(dirindex_install_strip path component)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${path}\"
                      RESULT_VARIABLE _result)
      if(NOT _result EQUAL 0)
        message(FATAL_ERROR \"strip failed on ${path}\")
      endif()
    endif()"
    COMPONENT ${component})
endfunction()

set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/directory_index)

install(TARGETS directory_index
  EXPORT directory_index_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(TARGET dirindex_shared)
  # directory_index::directory_index_shared, for a consumer that wants the
  # shared library by name.
  install(TARGETS dirindex_shared
    EXPORT directory_index_targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
  dirindex_install_strip(${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:dirindex_shared> lib)
endif()

# The installed archive holds machine code alone. A build with GCC's
# link-time optimisation makes fat objects, whose bytecode sections another
# GCC's linker plugin still reads and refuses; they are removed here, and the
# archive is stripped of debugging information when the install strips
# (cmake --install --strip, and the packages).
get_target_property(_type directory_index TYPE)
if(_type STREQUAL "STATIC_LIBRARY")
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "The install rules need objcopy (binutils) to clean the archive")
  endif()
  install(CODE "
    set(_archive \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:directory_index>\")
    set(_strip)
    if(CMAKE_INSTALL_DO_STRIP)
      set(_strip --strip-debug --remove-section=.comment --remove-section=.note)
    endif()
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --wildcard
                            \"--remove-section=.gnu.lto_*\" \"--remove-section=.gnu.debuglto_*\"
                            --enable-deterministic-archives \${_strip} \"\${_archive}\"
                    RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR \"objcopy could not clean \${_archive}\")
    endif()"
    COMPONENT dev)
endif()

install(EXPORT directory_index_targets
  NAMESPACE directory_index::
  FILE directory_index-targets.cmake
  DESTINATION ${_package_dir} COMPONENT dev)

configure_package_config_file(cmake/directory_index-config.cmake.in
  ${PROJECT_BINARY_DIR}/directory_index-config.cmake
  INSTALL_DESTINATION ${_package_dir})
# Before 1.0 a minor release may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/directory_index-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/directory_index-config.cmake
  ${PROJECT_BINARY_DIR}/directory_index-config-version.cmake
  DESTINATION ${_package_dir} COMPONENT dev)

# The .pc file finds the prefix from its own place, as the CMake package does.
file(RELATIVE_PATH DIRINDEX_PC_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/directory_index.pc.in ${PROJECT_BINARY_DIR}/directory_index.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/directory_index.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

# The programs take installed names of the project's own, which no other
# package would claim; the build tree keeps the short ones that the docs run.
# Each has a manual page, compressed as a distribution ships it (gzip -n: no
# name or time stamp, so that two builds give the same bytes).
set(DIRINDEX_INSTALLED_directory dirindex-directory)
set(DIRINDEX_INSTALLED_explore dirindex-explore)
foreach(_program IN ITEMS directory explore)
  if(NOT TARGET dirindex_${_program})
    continue()
  endif()
  set(_name ${DIRINDEX_INSTALLED_${_program}})
  install(PROGRAMS $<TARGET_FILE:dirindex_${_program}> DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME ${_name} COMPONENT tools)
  dirindex_install_strip(${CMAKE_INSTALL_BINDIR}/${_name} tools)
  set(_page ${PROJECT_SOURCE_DIR}/docs/man/${_name}.1)
  set(_compressed ${PROJECT_BINARY_DIR}/man/${_name}.1.gz)
  add_custom_command(OUTPUT ${_compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${_page} > ${_compressed}
    DEPENDS ${_page} VERBATIM)
  add_custom_target(dirindex_man_${_program} ALL DEPENDS ${_compressed})
  install(FILES ${_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()
