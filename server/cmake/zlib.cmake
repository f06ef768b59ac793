# gzip for answers to clients that accept it.
find_package(ZLIB REQUIRED)
target_link_libraries(ulv_server ${_scope} ZLIB::ZLIB)
