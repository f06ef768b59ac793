# DuckDB reads legacy database files. The library comes from the pinned npm package in deps/
# (installed by scripts/setup); we call it through our own declarations of its C API.
set(ULV_DUCKDB_DIR ${ULV_ROOT}/deps/node_modules/@duckdb/node-bindings-linux-x64)
find_library(ULV_DUCKDB_LIBRARY NAMES duckdb PATHS ${ULV_DUCKDB_DIR} NO_DEFAULT_PATH)
if(NOT ULV_DUCKDB_LIBRARY)
  message(FATAL_ERROR "libduckdb.so not found in ${ULV_DUCKDB_DIR}; run scripts/setup")
endif()
add_library(ulv_duckdb SHARED IMPORTED GLOBAL)
set_target_properties(ulv_duckdb PROPERTIES IMPORTED_LOCATION ${ULV_DUCKDB_LIBRARY}
                                            IMPORTED_SONAME libduckdb.so)
target_link_libraries(ulvane_data PUBLIC ulv_duckdb)
# The library lives outside the build tree; CMake puts its folder on the run path of every
# program that links it.
