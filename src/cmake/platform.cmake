# System services on X11 (hot key, input listener, selections, displays), and the helper
# program that hands ulvane:// links and "reopen" to the running client.
pkg_check_modules(ULV_X11 REQUIRED IMPORTED_TARGET x11 xtst xfixes xrandr)
target_link_libraries(ulvane_core PUBLIC PkgConfig::ULV_X11)

set(_ulvane_open_source ${CMAKE_CURRENT_SOURCE_DIR}/platform/single_instance/ulvane_open.cpp)
get_target_property(_core_sources ulvane_core SOURCES)
list(REMOVE_ITEM _core_sources ${_ulvane_open_source})
set_target_properties(ulvane_core PROPERTIES SOURCES "${_core_sources}")

add_executable(ulvane-open ${_ulvane_open_source})
target_link_libraries(ulvane-open PRIVATE ulvane_core)
target_compile_options(ulvane-open PRIVATE -fmacro-prefix-map=${ULV_ROOT}/=)

include(GNUInstallDirs)
install(TARGETS ulvane-open RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/platform/single_instance/ulvane-open.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

function(_ulvane_wire_platform_tests)
  if(TARGET ulvane_tests)
    target_compile_definitions(ulvane_tests PRIVATE ULVANE_OPEN_PROGRAM="$<TARGET_FILE:ulvane-open>")
    add_dependencies(ulvane_tests ulvane-open)
    # The clipboard watcher's tests run it on the headless application.
    if(TARGET kit_headless)
      target_link_libraries(ulvane_tests PRIVATE kit_headless)
    endif()
  endif()
endfunction()
cmake_language(DEFER CALL _ulvane_wire_platform_tests)
