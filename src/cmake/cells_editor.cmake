# The cells editor's tests drive it on kit's headless platform; its benchmark too.
function(_ulvane_wire_cells_editor)
  if(TARGET ulvane_tests AND TARGET kit_headless)
    target_link_libraries(ulvane_tests PRIVATE kit_headless)
  endif()
endfunction()
cmake_language(DEFER CALL _ulvane_wire_cells_editor)

function(_ulvane_wire_cells_editor_bench)
  if(TARGET bench_cells_editor AND TARGET kit_headless)
    target_link_libraries(bench_cells_editor PRIVATE kit_headless)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${ULV_ROOT} CALL _ulvane_wire_cells_editor_bench)
