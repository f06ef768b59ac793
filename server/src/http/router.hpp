#pragma once
// Our router: path templates with literal and ":param" segments, literal segments winning over
// parameters at the same position whatever the method; 405 for a known path with another method;
// HEAD served by GET; Host checked against our own listeners; CORS for our own origins; request
// tracing; a fallback for unrouted paths.

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/src/http/reply.hpp"

namespace ulv_server::http {

struct ServerState;

// The connection a request came on, as the work for it sees it.
struct ClientLink {
  int fd = -1;
  std::string address;  // the peer's IP address as text
  // True once the client reset or fully closed the connection: nobody will read an answer.
  // A client that only half-closed (sent everything, still reading) is not gone.
  bool gone() const;
};

struct RequestContext {
  const Request& request;
  std::string_view query;           // raw text after "?"
  std::vector<std::string> params;  // decoded path parameters, in template order
  const ServerState& state;
  ClientLink client{};
};

using Handler = std::function<boost::asio::awaitable<Reply>(RequestContext&)>;
using Fallback = std::function<boost::asio::awaitable<Reply>(const Request&)>;
// Checks a decoded parameter; returns the rejection text after "Invalid URL: " when it fails.
using ParamCheck = std::function<std::optional<std::string>(std::string_view)>;

class Router {
 public:
  // pattern like "/api/v1/cells/:id/tree"; `check` validates every parameter of the pattern.
  void add(beast_http::verb method, std::string_view pattern, Handler handler,
           ParamCheck check = {});
  void set_fallback(Fallback fallback) { fallback_ = std::move(fallback); }
  // Origins allowed for cross-origin use ("http://127.0.0.1:3000", ...); others are refused.
  void add_own_origin(std::string origin);
  // Host values ("127.0.0.1:3000") naming one of our listeners; requests naming another host
  // are refused, so a page whose name was rebound to our address cannot read us.
  void add_own_host(std::string host);
  bool own_host(std::string_view host) const;

  boost::asio::awaitable<Reply> dispatch(const Request& request, const ServerState& state,
                                         ClientLink client = {}) const;

  size_t path_count() const { return paths_.size(); }
  size_t route_count() const;

 private:
  struct Segment {
    std::string literal;
    bool param = false;
  };
  struct PathEntry {
    std::vector<Segment> segments;
    ParamCheck check;
    std::map<beast_http::verb, Handler> methods;
  };

  // Names that may be added while requests are read (the Tailscale listener comes late):
  // append-only, so every request reads them without a lock.
  class NameList {
   public:
    void add(std::string name);
    template <typename Same>
    bool contains(std::string_view name, Same same) const {
      auto n = count_.load(std::memory_order_acquire);
      for (std::size_t i = 0; i < n; ++i)
        if (same(names_[i], name)) return true;
      return false;
    }

   private:
    std::mutex add_mutex_;
    std::array<std::string, 32> names_;
    std::atomic<std::size_t> count_{0};
  };

  const PathEntry* match(const std::vector<std::string_view>& segments) const;
  bool own_origin(std::string_view origin) const;
  void add_cors_headers(Response& msg, const Request& request) const;

  std::vector<PathEntry> paths_;
  Fallback fallback_;
  NameList origins_;
  NameList hosts_;
};

}  // namespace ulv_server::http
