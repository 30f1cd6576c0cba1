# orv_windows_deliverable(<target> <name> <year>), called by orv_deliverable
# for every Windows row of the table.
#
# Adds what a Windows build needs beyond the engine: the DLL entry callback,
# the exports of its build year (by a module-definition file), the string
# classes in the 2011 builds, and a runtime linked in statically, so that
# the DLL imports from system DLLs only. The two builds of a deliverable
# share the file name <name>.dll, so each build year has its own output
# folder: <build>/2010 and <build>/2011.
function(orv_windows_deliverable target name year)
  if(NOT year MATCHES "^(2010|2011)$")
    message(FATAL_ERROR "orv_windows_deliverable(${target}): YEAR must be 2010 or 2011, not '${year}'")
  endif()
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${year}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/import-libraries/${year})
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_libraries(${target} PRIVATE orv_dllentry)
  target_sources(${target} PRIVATE ${ORV_WINDOWS_EXPORTS_${year}})
  if(year STREQUAL "2011")
    target_link_libraries(${target} PRIVATE orv_fixedstring_exports kqfixedstring)
  endif()
endfunction()
