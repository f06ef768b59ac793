# Log lines name source files relative to the repository root.
target_compile_options(ulvane_core PRIVATE -fmacro-prefix-map=${ULV_ROOT}/=)
target_compile_options(ulvane_data PRIVATE -fmacro-prefix-map=${ULV_ROOT}/=)
if(TARGET ulvane)
  target_compile_options(ulvane PRIVATE -fmacro-prefix-map=${ULV_ROOT}/=)
  # The program's windows are GTK windows.
  target_link_libraries(ulvane PRIVATE kit_gtk)
endif()

# Targets made after this folder's parts are read (the test program here, benchmarks at the
# top level) are wired up once they exist.
function(_ulvane_wire_tests)
  if(TARGET ulvane_tests AND TARGET ulvane)
    # Command-line tests run the real program.
    target_compile_definitions(ulvane_tests PRIVATE ULVANE_PROGRAM="$<TARGET_FILE:ulvane>")
    add_dependencies(ulvane_tests ulvane)
  endif()
  if(TARGET ulvane_gtk_tests AND TARGET ulvane AND TARGET ulvane-open)
    # The end-to-end tests run the real program and its link helper on the tests' X server.
    target_sources(ulvane_gtk_tests PRIVATE ${ULV_ROOT}/tests/support/run_program.cpp)
    target_compile_definitions(ulvane_gtk_tests PRIVATE ULVANE_PROGRAM="$<TARGET_FILE:ulvane>"
                               ULVANE_OPEN_PROGRAM="$<TARGET_FILE:ulvane-open>")
    add_dependencies(ulvane_gtk_tests ulvane ulvane-open)
  endif()
  if(TARGET ulvane_tests AND TARGET ulv-server)
    # The stand-alone server opens the default database too: its start is tested here.
    target_compile_definitions(ulvane_tests PRIVATE ULV_SERVER_PROGRAM="$<TARGET_FILE:ulv-server>")
    add_dependencies(ulvane_tests ulv-server)
  endif()
endfunction()
cmake_language(DEFER CALL _ulvane_wire_tests)

function(_ulvane_wire_benches)
  if(TARGET bench_migration)
    target_link_libraries(bench_migration PRIVATE ulvane_data)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${ULV_ROOT} CALL _ulvane_wire_benches)

# `make install PREFIX=…`: the programs, the launcher entry with its icon (the link helper's
# entry, which claims the ulvane:// scheme, comes with the helper).
include(GNUInstallDirs)
if(TARGET ulvane)
  install(TARGETS ulvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/main/desktop/ulvane.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/main/desktop/ulvane.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
if(TARGET ulv-server)
  install(TARGETS ulv-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
