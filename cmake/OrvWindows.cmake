# orv_windows_deliverable(<target> <year>), called by orv_deliverable for
# every Windows row of the table.
#
# Adds what a Windows build needs beyond the engine: the entry callback and
# exports of its build year (dllentry/), and a runtime linked in statically,
# so that the DLL imports from system DLLs only. The two builds of a
# deliverable share the file name <name>.dll, so each build year has its own
# output folder: <build>/2010 and <build>/2011.
function(orv_windows_deliverable target year)
  if(NOT year MATCHES "^(2010|2011)$")
    message(FATAL_ERROR "orv_windows_deliverable(${target}): YEAR must be 2010 or 2011, not '${year}'")
  endif()
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${year}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/import-libraries/${year})
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_libraries(${target} PRIVATE orv_dllentry_${year})
endfunction()
