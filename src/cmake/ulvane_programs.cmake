# Log lines name source files relative to the repository root.
target_compile_options(ulvane_core PRIVATE -fmacro-prefix-map=${ULV_ROOT}/=)
target_compile_options(ulvane_data PRIVATE -fmacro-prefix-map=${ULV_ROOT}/=)
if(TARGET ulvane)
  target_compile_options(ulvane PRIVATE -fmacro-prefix-map=${ULV_ROOT}/=)
endif()

# Targets made after this folder's parts are read (the test program here, benchmarks at the
# top level) are wired up once they exist.
function(_ulvane_wire_tests)
  if(TARGET ulvane_tests AND TARGET ulvane)
    # Command-line tests run the real program.
    target_compile_definitions(ulvane_tests PRIVATE ULVANE_PROGRAM="$<TARGET_FILE:ulvane>")
    add_dependencies(ulvane_tests ulvane)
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
    target_link_libraries(bench_migration PRIVATE ulvane_core)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${ULV_ROOT} CALL _ulvane_wire_benches)
