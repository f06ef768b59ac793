# The full-screen image window renders SVG pictures itself, through librsvg and Cairo.
pkg_check_modules(ULV_RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)
target_link_libraries(ulvane_core PUBLIC PkgConfig::ULV_RSVG)
