# The completions benchmark types into a text editor on kit's headless platform.
function(_ulvane_wire_completions_bench)
  if(TARGET bench_completions AND TARGET kit_headless)
    target_link_libraries(bench_completions PRIVATE kit_headless)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${ULV_ROOT} CALL _ulvane_wire_completions_bench)
