# Toolchain file: the Emscripten whose emcc is on PATH (Debian's package puts it in
# /usr/bin; an emsdk puts it in its upstream/emscripten), through that Emscripten's
# own toolchain file, so no install path is written here.
find_program(DIRINDEX_EMCC emcc REQUIRED)
file(REAL_PATH "${DIRINDEX_EMCC}" _dirindex_emcc_real)
get_filename_component(_dirindex_em_root "${_dirindex_emcc_real}" DIRECTORY)
include("${_dirindex_em_root}/cmake/Modules/Platform/Emscripten.cmake")

# emcc's JS optimiser (used when linking at -O2 and above) requires 'acorn'. Debian's
# node-acorn lives in /usr/share/nodejs, which a node not from Debian (here:
# nodesource's) does not search, so every link gets NODE_PATH set.
if(NOT DEFINED DIRINDEX_EMSCRIPTEN_NODE_PATH)
  set(DIRINDEX_EMSCRIPTEN_NODE_PATH "$ENV{NODE_PATH}")
  if(EXISTS "/usr/share/nodejs/acorn")
    list(APPEND DIRINDEX_EMSCRIPTEN_NODE_PATH "/usr/share/nodejs")
  endif()
  list(REMOVE_ITEM DIRINDEX_EMSCRIPTEN_NODE_PATH "")
  string(REPLACE ";" ":" DIRINDEX_EMSCRIPTEN_NODE_PATH "${DIRINDEX_EMSCRIPTEN_NODE_PATH}")
  set(DIRINDEX_EMSCRIPTEN_NODE_PATH "${DIRINDEX_EMSCRIPTEN_NODE_PATH}" CACHE STRING
      "NODE_PATH for emcc's JS tools at link time (Debian: where node-acorn is)")
endif()
if(DIRINDEX_EMSCRIPTEN_NODE_PATH)
  set(CMAKE_CXX_LINKER_LAUNCHER "${CMAKE_COMMAND}" -E env "NODE_PATH=${DIRINDEX_EMSCRIPTEN_NODE_PATH}")
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_CXX_LINKER_LAUNCHER})
endif()
