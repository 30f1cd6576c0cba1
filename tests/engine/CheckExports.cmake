# cmake -DNM=<nm> -DLIBRARY=<file> [-DALSO_ALLOWED=<symbol>...] -P CheckExports.cmake
#
# A Linux deliverable must be a 32-bit x86 shared object whose dynamic
# symbol table defines the three entry points as functions and nothing else
# but, where given, the symbols ALSO_ALLOWED (functions or data).

cmake_policy(VERSION 3.20)

file(READ "${LIBRARY}" header LIMIT 20 HEX)
# ELF magic, 32-bit class, little-endian data.
if(NOT header MATCHES "^7f454c460101")
  message(FATAL_ERROR "${LIBRARY}: not a 32-bit little-endian ELF file (header ${header})")
endif()
# e_type 3 (shared object) at byte 16, e_machine 3 (x86) at byte 18.
string(SUBSTRING "${header}" 32 8 typeAndMachine)
if(NOT typeAndMachine STREQUAL "03000300")
  message(FATAL_ERROR "${LIBRARY}: not an x86 shared object (e_type, e_machine: ${typeAndMachine})")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(defined "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$")
    set(type "${CMAKE_MATCH_1}")
    set(symbol "${CMAKE_MATCH_2}")
    if(symbol IN_LIST ALSO_ALLOWED)
      if(NOT type MATCHES "^[TDBR]$")
        message(FATAL_ERROR "${LIBRARY}: ${symbol} is neither a function nor data (type ${type})")
      endif()
      continue()
    endif()
    if(NOT type STREQUAL "T")
      message(FATAL_ERROR "${LIBRARY}: ${symbol} is not a function (type ${type})")
    endif()
    list(APPEND defined "${symbol}")
  else()
    message(FATAL_ERROR "${LIBRARY}: cannot read the nm line '${line}'")
  endif()
endforeach()
list(SORT defined)
if(NOT defined STREQUAL "OrvCHMproc;OrvCHSproc;OrvNQSproc")
  message(FATAL_ERROR "${LIBRARY} defines '${defined}', expected exactly OrvCHMproc, OrvCHSproc and OrvNQSproc"
                      " (besides '${ALSO_ALLOWED}')")
endif()
