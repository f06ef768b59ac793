# GCC 12 reports a false -Wmismatched-new-delete on the frames of Asio coroutines
# (awaitable_frame_base's own operator new/delete pair); it is not a real mismatch.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ulv_server PRIVATE -Wno-mismatched-new-delete)
endif()
