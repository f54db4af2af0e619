# Run by the dirindex_coverage_report target (cmake -P). Merges the raw profiles into
# PROFDATA, removing them so that the next test run starts afresh, and prints
# the coverage of the files under SOURCES as seen by OBJECTS.
file(GLOB _raw "${PROFILES}/*.profraw")
if(_raw)
  execute_process(
    COMMAND ${LLVM_PROFDATA} merge -sparse ${_raw} -o ${PROFDATA}
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${_raw})
elseif(NOT EXISTS ${PROFDATA})
  message(FATAL_ERROR "No profiles in ${PROFILES}: run the coverage preset's tests first")
endif()

list(POP_FRONT OBJECTS _first)
set(_more)
foreach(_object IN LISTS OBJECTS)
  list(APPEND _more -object ${_object})
endforeach()

execute_process(
  COMMAND ${LLVM_COV} report ${_first} ${_more} -instr-profile ${PROFDATA}
          -show-region-summary=false -show-instantiation-summary=false
          ${SOURCES}
  COMMAND_ERROR_IS_FATAL ANY)
