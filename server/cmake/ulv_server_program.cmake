# The stand-alone server program: build/<preset>/server/ulv-server.
add_executable(ulv-server ${CMAKE_CURRENT_LIST_DIR}/../tools/ulv-server.cpp)
# ulvane_data (src/): the default database's folder and its one-time legacy migration.
target_link_libraries(ulv-server PRIVATE ulv_server ulvane_data CLI11::CLI11)
set_target_properties(ulv-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
