# Writes a text file into a C++ header as one string constant, so that a
# program carries the file inside it:
#   cmake -DINPUT=FILE -DOUTPUT=HEADER -DNAME=kName -P embed_text.cmake
# The header defines `inline constexpr char NAME[]`, the file's bytes as a
# raw string literal.
foreach(_variable IN ITEMS INPUT OUTPUT NAME)
  if(NOT DEFINED ${_variable})
    message(FATAL_ERROR "embed_text.cmake needs -D${_variable}=...")
  endif()
endforeach()
file(READ "${INPUT}" _text)
set(_delimiter "embedded")
string(FIND "${_text}" ")${_delimiter}\"" _found)
if(NOT _found EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the text )${_delimiter}\", which ends the literal")
endif()
get_filename_component(_source "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
  "// Made from ${_source} by cmake/embed_text.cmake at build time.\n"
  "#pragma once\n"
  "inline constexpr char ${NAME}[] = R\"${_delimiter}(${_text})${_delimiter}\";\n")
