# cmake -DREADME=<README.md> -DOUTPUT=<file> -P ExtractMinimalHost.cmake
#
# Writes the code block that follows the line "A minimal host (C):" in the
# README to OUTPUT, without its indent.

cmake_policy(VERSION 3.20)

set(marker "\nA minimal host (C):\n")
file(READ "${README}" text)
string(FIND "${text}" "${marker}" at)
if(at LESS 0)
  message(FATAL_ERROR "${README}: no line 'A minimal host (C):'")
endif()
string(LENGTH "${marker}" length)
math(EXPR at "${at} + ${length}")
string(SUBSTRING "${text}" ${at} -1 rest)

# The indented lines and the blank lines among them, up to the next text.
string(REGEX MATCH "^(\n|    [^\n]*\n)*" block "${rest}")
string(REPLACE "\n    " "\n" code "\n${block}")
string(STRIP "${code}" code)
if(code STREQUAL "")
  message(FATAL_ERROR "${README}: no code block after 'A minimal host (C):'")
endif()
file(WRITE "${OUTPUT}" "${code}\n")
