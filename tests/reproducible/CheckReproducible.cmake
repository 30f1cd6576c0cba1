# cmake -DSOURCE=<checkout> -DBINARY=<build tree> -DWORK=<folder> -DGENERATOR=<generator>
#       -DMAKE_PROGRAM=<program> -DBUILD_TYPE=<type> -DTOOLCHAIN=<file> -DFAST_PATHS=<bool>
#       -DTARGETS=<target,...> -DFILES=<file,...> -P CheckReproducible.cmake
#
# Copies the checkout to WORK/checkout-2, builds TARGETS there in a build
# tree named out-2, and compares each of them with its file in FILES (built
# in BINARY from SOURCE) byte for byte.

cmake_policy(VERSION 3.20)

string(REPLACE "," ";" TARGETS "${TARGETS}")
string(REPLACE "," ";" FILES "${FILES}")
set(checkout ${WORK}/checkout-2)
set(tree ${checkout}/out-2)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${checkout})

# Everything of the checkout but its history and its build trees.
file(GLOB entries RELATIVE ${SOURCE} ${SOURCE}/*)
foreach(entry ${entries})
  string(FIND "${BINARY}/" "${SOURCE}/${entry}/" binary_inside)
  if(entry STREQUAL ".git" OR entry STREQUAL "build" OR binary_inside EQUAL 0)
    continue()
  endif()
  file(COPY ${SOURCE}/${entry} DESTINATION ${checkout})
endforeach()

# The same configuration; a toolchain file of the checkout is taken from the copy.
string(REPLACE "${SOURCE}/" "${checkout}/" toolchain "${TOOLCHAIN}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${checkout} -B ${tree} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
          -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DORV_BUILD_TESTS=OFF
          -DORV_FAST_PATHS=${FAST_PATHS}
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the copy failed:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree} --target ${TARGETS}
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the copy failed:\n${log}")
endif()

set(differing "")
foreach(file ${FILES})
  file(RELATIVE_PATH name ${BINARY} ${file})
  file(SHA256 ${file} first)
  file(SHA256 ${tree}/${name} second)
  message(STATUS "${name}: ${first} (${BINARY}), ${second} (${tree})")
  if(NOT first STREQUAL second)
    list(APPEND differing ${name})
  endif()
endforeach()
if(differing)
  message(FATAL_ERROR "built elsewhere, these deliverables differ: ${differing}")
endif()
