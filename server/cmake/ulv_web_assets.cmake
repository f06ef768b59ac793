# The built web client (web/dist) compiled into ulv_server as a sorted file table. The table is
# regenerated on every build; its source changes only when a file does.
set(ULV_WEB_DIST_DIR "${ULV_ROOT}/web/dist" CACHE PATH "Folder of the built web client to embed")

set(_ulv_web_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/web_assets_table.cpp)
add_custom_target(ulv_web_assets_table
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${ULV_WEB_DIST_DIR} -DOUTPUT=${_ulv_web_assets_cpp}
          -P ${CMAKE_CURRENT_LIST_DIR}/scripts/generate_web_assets.cmake
  BYPRODUCTS ${_ulv_web_assets_cpp}
  COMMENT "Embedding the web client from ${ULV_WEB_DIST_DIR}"
  VERBATIM)
if(TARGET ulv_web_build)
  add_dependencies(ulv_web_assets_table ulv_web_build)
endif()
target_sources(ulv_server PRIVATE ${_ulv_web_assets_cpp})
add_dependencies(ulv_server ulv_web_assets_table)
