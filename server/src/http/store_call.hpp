#pragma once
// Runs a cell-service call on one of the store's threads and resumes the calling coroutine on
// its I/O executor with the result, so no I/O thread ever waits on the database.

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ulv_server::http {

// Thrown into a handler whose read found the reader queue full; the session answers 503.
struct ServerBusy : std::runtime_error {
  ServerBusy() : std::runtime_error("reader queue full") {}
};

// Thrown into a handler whose client hung up before its work started; the session closes the
// connection without an answer.
struct ClientGone : std::runtime_error {
  ClientGone() : std::runtime_error("client gone") {}
};

namespace detail {

// Converts to the call's result, so that emplace builds it in place: no temporary result is
// moved and destroyed (GCC 12 misjudges that destruction as freeing a non-heap object).
template <typename F>
struct CallResult {
  F& fn;
  operator std::invoke_result_t<F&>() const { return fn(); }
};

}  // namespace detail

// `try_here(run)` may run the work at once on this thread (calling `run()`, true when that
// counts); otherwise `post(task)` queues the task on one of the store's threads and returns
// false when it cannot take it, and `gone()`, asked on the store's thread just before the
// work, skips work nobody waits for.
template <typename Post, typename F, typename Gone, typename Here>
boost::asio::awaitable<std::invoke_result_t<F&>> on_store(Post post, F fn, Gone gone,
                                                          Here try_here) {
  using R = std::invoke_result_t<F&>;
  std::optional<R> result;
  std::exception_ptr failure;
  bool refused = false, skipped = false;
  bool done_here = false;
  try {
    done_here =
        try_here([&] { result.emplace(detail::CallResult<F>{fn}); }) && result && result->ok();
  } catch (...) {
  }
  if (done_here) co_return std::move(*result);
  result.reset();
  // The coroutine frame outlives the posted work: it is resumed only by the handler below.
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        bool taken = post([&, shared]() mutable {
          if (gone()) {
            skipped = true;
          } else {
            try {
              result.emplace(detail::CallResult<F>{fn});
            } catch (...) {
              failure = std::current_exception();
            }
          }
          boost::asio::post(std::move(*shared));
        });
        if (!taken) {
          refused = true;
          boost::asio::post(std::move(*shared));
        }
      },
      boost::asio::use_awaitable);
  if (refused) throw ServerBusy();
  if (skipped) throw ClientGone();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

}  // namespace ulv_server::http
