#pragma once
// Runs a cell-service call on the store's own thread and resumes the calling coroutine on its
// I/O executor with the result, so no I/O thread ever waits on the database.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ulv_server::http {

// `post(task)` queues the task on one of the store's threads.
namespace detail {

// Converts to the call's result, so that emplace builds it in place: no temporary result is
// moved and destroyed (GCC 12 misjudges that destruction as freeing a non-heap object).
template <typename F>
struct CallResult {
  F& fn;
  operator std::invoke_result_t<F&>() const { return fn(); }
};

}  // namespace detail

template <typename Post, typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_store(Post post, F fn) {
  using R = std::invoke_result_t<F&>;
  std::optional<R> result;
  std::exception_ptr failure;
  // The coroutine frame outlives the posted work: it is resumed only by the handler below.
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&](auto handler) {
        post([&, handler = std::move(handler)]() mutable {
          try {
            result.emplace(detail::CallResult<F>{fn});
          } catch (...) {
            failure = std::current_exception();
          }
          boost::asio::post(std::move(handler));
        });
      },
      boost::asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

}  // namespace ulv_server::http
