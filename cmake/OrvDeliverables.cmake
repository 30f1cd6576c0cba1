# orv_deliverable(<name> PLATFORM linux|windows [YEAR 2010|2011]
#                 ISA x87|sse|sse2 DENORMAL none|ftz|ftz_daz)
#
# Adds one deliverable of the engine: a 32-bit shared object or DLL that
# compiles the engine (orv_engine) with the instruction set and denormal
# mode given. It names every other target it links, so it may be called
# before they are declared.
# Rows for another platform than the one being built are skipped, so the
# whole table can be read by every build tree.
#
# Every deliverable target carries the properties ORV_ISA, ORV_DENORMAL,
# ORV_YEAR and ORV_NAME, and is listed in the global property
# ORV_DELIVERABLES, so that tests can run against each of them.

set(ORV_ISA_FLAGS_x87 -mno-sse -mfpmath=387 -ffloat-store)
set(ORV_ISA_FLAGS_sse -msse -mno-sse2 -mfpmath=sse -ffloat-store)
set(ORV_ISA_FLAGS_sse2 -msse2 -mfpmath=sse)

# Paths in the debug information are written relative to the checkout and
# to the build tree, so that a commit builds byte-identical deliverables
# wherever it is checked out and built (the build ID hashes the whole file).
# Where one folder lies inside the other, the longer path is mapped last, as
# the last matching map wins.
set(ORV_DELIVERABLE_PATH_MAP -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
string(LENGTH "${PROJECT_SOURCE_DIR}" source_length)
string(LENGTH "${PROJECT_BINARY_DIR}" binary_length)
if(source_length GREATER binary_length)
  list(REVERSE ORV_DELIVERABLE_PATH_MAP)
endif()

# The engine's one source file takes much memory to compile (about 4.4 GB
# each under the sanitizers, compiler and assembler), so Ninja runs only as
# many of these compiles at once as the memory free at configure time holds.
cmake_host_system_information(RESULT orv_free_memory_mb QUERY AVAILABLE_PHYSICAL_MEMORY)
if(ORV_SANITIZE)
  set(orv_engine_compile_mb 4500)
else()
  set(orv_engine_compile_mb 3000)
endif()
math(EXPR orv_engine_compile_jobs "${orv_free_memory_mb} / ${orv_engine_compile_mb}")
if(orv_engine_compile_jobs LESS 1)
  set(orv_engine_compile_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS orv_engine_compile=${orv_engine_compile_jobs})

set(ORV_DENORMAL_CODE_none 0)
set(ORV_DENORMAL_CODE_ftz 1)
set(ORV_DENORMAL_CODE_ftz_daz 2)

function(orv_deliverable name)
  cmake_parse_arguments(D "" "PLATFORM;YEAR;ISA;DENORMAL" "" ${ARGN})
  if(D_PLATFORM STREQUAL "windows")
    if(NOT WIN32)
      return()
    endif()
  elseif(D_PLATFORM STREQUAL "linux")
    if(WIN32)
      return()
    endif()
  else()
    message(FATAL_ERROR "orv_deliverable(${name}): unknown PLATFORM '${D_PLATFORM}'")
  endif()
  if(NOT DEFINED ORV_ISA_FLAGS_${D_ISA})
    message(FATAL_ERROR "orv_deliverable(${name}): unknown ISA '${D_ISA}'")
  endif()
  if(NOT DEFINED ORV_DENORMAL_CODE_${D_DENORMAL})
    message(FATAL_ERROR "orv_deliverable(${name}): unknown DENORMAL '${D_DENORMAL}'")
  endif()

  set(target ${name})
  if(D_YEAR)
    set(target ${name}_${D_YEAR})
  endif()

  add_library(${target} SHARED)
  target_link_libraries(${target} PRIVATE orv_engine)
  orv_set_warnings(${target})
  # -O2 in every build type (it comes after the build type's flags): each
  # tree builds the code that ships, whose arithmetic the tests check bit
  # for bit and whose speed the benchmarks measure.
  target_compile_options(${target} PRIVATE ${ORV_ISA_FLAGS_${D_ISA}} -O2 ${ORV_DELIVERABLE_PATH_MAP})
  target_compile_definitions(${target} PRIVATE ORV_DENORMAL_MODE=${ORV_DENORMAL_CODE_${D_DENORMAL}})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    JOB_POOL_COMPILE orv_engine_compile
    ORV_NAME ${name}
    ORV_ISA ${D_ISA}
    ORV_DENORMAL ${D_DENORMAL}
    ORV_YEAR "${D_YEAR}")

  if(D_PLATFORM STREQUAL "linux")
    target_link_options(${target} PRIVATE -Wl,-z,noexecstack)
    if(NOT ORV_SANITIZE)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    target_link_libraries(${target} PRIVATE m)
  else()
    orv_windows_deliverable(${target} "${D_YEAR}")
  endif()

  set_property(GLOBAL APPEND PROPERTY ORV_DELIVERABLES ${target})
endfunction()
