# The dirindex_coverage_report target: merges the profiles that the coverage preset's
# test run wrote and prints line and branch coverage of the library, its
# public headers and the programs (llvm-cov's table,
# one row per file and a TOTAL row). Included by the root when
# DIRINDEX_COVERAGE is on, after the tests are defined.
find_program(DIRINDEX_LLVM_PROFDATA NAMES llvm-profdata-14 llvm-profdata REQUIRED)
find_program(DIRINDEX_LLVM_COV NAMES llvm-cov-14 llvm-cov REQUIRED)

# Every instrumented executable whose runs may have reached those: the tests,
# and the programs, which the tests run as child processes. Each writes its
# profile when it aborts too (coverage_flush.cpp).
set(_coverage_candidates)
foreach(_program IN ITEMS dirindex_directory dirindex_explore)
  if(TARGET ${_program})
    list(APPEND _coverage_candidates ${_program})
  endif()
endforeach()
if(DIRINDEX_BUILD_TESTS)
  get_directory_property(_test_targets DIRECTORY tests BUILDSYSTEM_TARGETS)
  list(APPEND _coverage_candidates ${_test_targets})
endif()
add_library(dirindex_coverage_flush OBJECT ${CMAKE_CURRENT_LIST_DIR}/coverage_flush.cpp)
set(_coverage_objects)
foreach(_target IN LISTS _coverage_candidates)
  get_target_property(_type ${_target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    list(APPEND _coverage_objects $<TARGET_FILE:${_target}>)
    target_link_libraries(${_target} PRIVATE dirindex_coverage_flush)
  endif()
endforeach()

add_custom_target(dirindex_coverage_report
  COMMAND ${CMAKE_COMMAND}
          -DLLVM_PROFDATA=${DIRINDEX_LLVM_PROFDATA}
          -DLLVM_COV=${DIRINDEX_LLVM_COV}
          -DPROFILES=${CMAKE_BINARY_DIR}/profiles
          -DPROFDATA=${CMAKE_BINARY_DIR}/coverage.profdata
          "-DOBJECTS=${_coverage_objects}"
          "-DSOURCES=${CMAKE_SOURCE_DIR}/src;${CMAKE_SOURCE_DIR}/include;${CMAKE_SOURCE_DIR}/apps"
          -P ${CMAKE_CURRENT_LIST_DIR}/coverage_report.cmake
  VERBATIM
  USES_TERMINAL)
