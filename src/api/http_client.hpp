#pragma once
// A blocking HTTP client on libcurl. One exchange at a time per client; the connection stays
// open between exchanges. Timeouts are enforced by our own loop on the multi interface
// because libcurl's own transfer timeout cannot tell the wait for the head from the body.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ulvane::api {

using base::Error;
using base::fail;
using base::Result;

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{2000};
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, PATCH or DELETE
  std::string url;
  std::optional<std::string> json_body;  // sent with "content-type: application/json"
  std::optional<std::string> accept;     // an "Accept" header, when set
  // From the start of the exchange to the end of the response head.
  std::optional<std::chrono::milliseconds> head_timeout;
  // From the end of the head to the end of the body.
  std::optional<std::chrono::milliseconds> body_timeout;
  // Longest silence (no byte received) the exchange tolerates.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // Called once with the status when the head is complete, before any body byte is passed on
  // or kept; returning false ends the exchange there, leaving the body unread.
  std::function<bool(long status)> on_head;
  // Receives body bytes as they arrive instead of collecting them; returning false aborts.
  std::function<bool(std::string_view bytes)> on_data;
};

struct HttpResponse {
  long status = 0;
  std::string body;                       // empty when streamed to on_data or left unread
  std::optional<std::string> body_error;  // the body could not be read completely
  bool aborted_by_receiver = false;       // on_data returned false
};

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(const HttpSettings& settings);
  // A client with the same settings and a connection of its own, so that an exchange on one
  // never waits for the other. Its handles are made by its first exchange.
  std::shared_ptr<HttpClient> fresh_copy() const;
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Fails when no complete response head arrives (transport error, timeout, invalid URL).
  // Once the head is in, a failure to read the body is reported in the response instead.
  Result<HttpResponse> send(const HttpRequest& request);

 private:
  struct Handles;
  explicit HttpClient(const HttpSettings& settings, std::unique_ptr<Handles> handles);

  HttpSettings settings_;
  std::unique_ptr<Handles> handles_;
  std::mutex mutex_;
};

}  // namespace ulvane::api
