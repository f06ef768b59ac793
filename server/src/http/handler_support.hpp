#pragma once
// What every JSON handler shares: running a store call off the I/O threads, the response
// envelope, the "... error: {}" log line with its "Failed to ...: {}" answer, and the
// framework-style rejections of undecodable inputs.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/json_writer.hpp"
#include "base/uuid.hpp"
#include "server/src/events/broadcaster.hpp"
#include "server/src/http/log.hpp"
#include "server/src/http/reply.hpp"
#include "server/src/http/router.hpp"
#include "server/src/http/state.hpp"
#include "server/src/http/store_call.hpp"
#include "server/src/types/codec.hpp"
#include "server/src/types/response.hpp"

namespace ulv_server::http {

// Runs `fn(WebCellManager&)` on the store's writer thread. Handlers keep `fn` in a named
// variable: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
// Writes run even when their client has hung up: it may have sent them and left.
template <typename F>
auto store(RequestContext& ctx, const F& fn) {
  auto cells = ctx.state.cells;
  return on_store(
      [cells](auto task) {
        cells->post(std::move(task));
        return true;
      },
      [cells, fn = F(fn)]() mutable { return fn(*cells); }, [] { return false; },
      [](auto&&) { return false; });
}

// The same for work that only reads. A light read runs at once on this thread (no hand-off);
// one that turns out heavy, or finds the database busy, goes to one of the store's reader
// threads, beside other reads and the writer. A full reader queue answers 503 (ServerBusy); a
// read whose client is gone by the time a reader takes it is skipped (ClientGone).
template <typename F>
auto read_store(RequestContext& ctx, const F& fn) {
  auto cells = ctx.state.cells;
  auto limit = ctx.state.limits.read_queue;
  return on_store(
      [cells, limit](auto task) { return cells->try_post_read(std::move(task), limit); },
      [cells, fn = F(fn)]() mutable { return fn(*cells); },
      [client = ctx.client] { return client.gone(); },
      [cells](auto&& run) { return cells->read_inline(run); });
}

inline Reply from_http_reply(types::HttpReply r) {
  return make_reply(static_cast<Status>(r.status), r.content_type, std::move(r.body));
}

template <typename T>
Reply envelope(Status status, types::ApiResponse<T> response) {
  return from_http_reply(types::into_response(static_cast<unsigned>(status), std::move(response)));
}

template <typename T>
Reply success(T data, Status status = Status::ok) {
  return envelope(status, types::ApiResponse<T>::success(std::move(data)));
}

inline Reply error_envelope(Status status, std::string message) {
  return envelope(status, types::ApiResponse<types::Unit>::error(std::move(message)));
}

// The success envelope around data that the handler writes itself.
template <typename WriteData>
Reply inline_success(WriteData&& write_data, Status status = Status::ok) {
  base::JsonWriter w(128);
  w.raw(R"({"success":true,"data":)");
  write_data(w);
  w.end_object();
  return json_reply(status, w.take());
}

// Marks a 5xx answer whose failure the handler has logged itself.
inline Reply logged(Reply reply) {
  reply.failure_logged = true;
  return reply;
}

// The status a failed store call answers with: the error's kind says whose the failure is (the
// request's 4xx, the server's 5xx).
inline Status failure_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::not_found:
      return Status::not_found;
    case ErrorKind::invalid:
      return Status::bad_request;
    case ErrorKind::conflict:
      return Status::conflict;
    case ErrorKind::unavailable:
      return Status::service_unavailable;
    case ErrorKind::io:
    case ErrorKind::other:
      break;
  }
  return Status::internal_server_error;
}

// Logs "<operation> error: <message>" and answers "<failure>: <message>" with the status of the
// error's kind.
inline Reply store_failure(std::string_view operation_log, std::string_view failure,
                           const Error& error) {
  handlers_log()->error("{} error: {}", operation_log, error.message);
  return logged(
      error_envelope(failure_status(error.kind), fmt::format("{}: {}", failure, error.message)));
}
template <typename T>
Reply store_failure(std::string_view operation_log, std::string_view failure,
                    const Result<T>& failed) {
  return store_failure(operation_log, failure, Error{failed.error(), failed.error_kind()});
}

// The plain-text answer to a failed store call: "Error: <message>", after the log line.
inline Reply text_failure(std::string_view operation_log, const Error& error) {
  handlers_log()->error("{} error: {}", operation_log, error.message);
  return logged(text_reply(failure_status(error.kind), "Error: " + error.message));
}
template <typename T>
Reply text_failure(std::string_view operation_log, const Result<T>& failed) {
  return text_failure(operation_log, Error{failed.error(), failed.error_kind()});
}

inline base::Uuid path_uuid(const RequestContext& ctx, std::size_t index) {
  // The router has checked it already.
  return base::Uuid::parse(ctx.params.at(index)).value_or(base::Uuid{});
}

// The broadcaster that change events go to; nothing when none is set.
std::optional<events::EventBroadcaster> change_broadcaster(const RequestContext& ctx);

// Rejects a path parameter that is not a UUID in any of its accepted text forms.
std::optional<std::string> check_uuid_param(std::string_view text);

}  // namespace ulv_server::http

// Takes the value out of a decoded input or returns its rejection from the handler.
// (No declarations in if-conditions or structured bindings in coroutines: GCC 12 miscompiles
// some of them into double destruction.)
#define ULV_TAKE(var, expr)                                                          \
  auto var##_decoded_ = (expr);                                                      \
  if (var##_decoded_.index() == 1) co_return std::get<1>(std::move(var##_decoded_)); \
  auto var = std::get<0>(std::move(var##_decoded_))
