/*
 * Decides which handler answers a request and adds the CORS headers and tracing around it.
 * dispatch() checks the Host, the path, the origin, the method and the parameters in this order,
 * so a route's handler runs only when all of them passed; the fallback runs after the Host check
 * for a path that match() cannot place. Routes and the fallback are stored without a lock and must
 * be complete before requests are served, while own hosts and origins may be added later.
 */
#include "server/src/http/router.hpp"

#include <poll.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "server/src/http/log.hpp"
#include "server/src/http/url.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using beast_http::field;
using beast_http::verb;

static constexpr std::string_view kVary =
    "origin, access-control-request-method, access-control-request-headers";

// Patterns with the same literals and the same parameter positions share one entry. Parameter
// names are not kept, so "/a/:id" and "/a/:key" are the same path, and adding a method to it again
// replaces the handler.
void Router::add(verb method, std::string_view pattern, Handler handler, ParamCheck check) {
  std::vector<Segment> segments;
  for (auto raw : split_path(pattern)) {
    Segment s;
    if (!raw.empty() && raw.front() == ':') s.param = true;
    else s.literal = std::string(raw);
    segments.push_back(std::move(s));
  }
  auto same = [&](const PathEntry& e) {
    if (e.segments.size() != segments.size()) return false;
    for (size_t i = 0; i < segments.size(); ++i)
      if (e.segments[i].param != segments[i].param || e.segments[i].literal != segments[i].literal)
        return false;
    return true;
  };
  auto it = std::find_if(paths_.begin(), paths_.end(), same);
  if (it == paths_.end()) {
    paths_.push_back(PathEntry{std::move(segments), std::move(check), {}});
    it = std::prev(paths_.end());
  } else if (check) {
    // The check belongs to the path, not the method: a later one replaces it for every method, and
    // an add without one leaves it alone.
    it->check = std::move(check);
  }
  it->methods[method] = std::move(handler);
}

size_t Router::route_count() const {
  size_t n = 0;
  for (const auto& p : paths_) n += p.methods.size();
  return n;
}

void Router::NameList::add(std::string name) {
  std::lock_guard lock(add_mutex_);
  auto n = count_.load(std::memory_order_relaxed);
  // The array never grows, because moving the strings would pull them away from requests that read
  // them without the lock. With 32 names stored, the next one is logged and dropped.
  if (n == names_.size()) {
    server_log()->warn("Too many own names; not adding {}", name);
    return;
  }
  // The string must be complete before the count is released: a reader that loads n may then read
  // the first n names, which never change again.
  names_[n] = std::move(name);
  count_.store(n + 1, std::memory_order_release);
}

void Router::add_own_origin(std::string origin) { origins_.add(std::move(origin)); }

void Router::add_own_host(std::string host) { hosts_.add(std::move(host)); }

bool Router::own_host(std::string_view host) const {
  return hosts_.contains(host, [](const std::string& own, std::string_view h) {
    return beast::iequals(own, h);
  });
}

bool ClientLink::gone() const {
  // Without a descriptor nothing can be asked, so the client counts as present.
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  // The zero timeout makes this a look at the current state, not a wait. Readable data or a
  // half-close shows as POLLIN, which does not count as gone.
  if (::poll(&p, 1, 0) != 1) return false;
  return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

namespace {

// host [":" port], the host a name, an IPv4 address or a bracketed IPv6 address.
bool well_formed_host(std::string_view host) {
  if (host.empty()) return false;
  std::string_view name = host, port;
  // "[::1]:3000" gives the name "::1" and the port "3000"; behind the bracket only the end or a
  // colon may follow.
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    auto rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
    if (name.empty()) return false;
    for (char c : name)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  } else {
    // An IPv6 address without brackets fails here: "::1" splits at its last colon into the name
    // ":" and the port "1", and a name may hold no colon.
    auto colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty()) return false;
    for (char c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
        return false;
  }
  if (port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

bool Router::own_origin(std::string_view origin) const {
  return origins_.contains(origin,
                           [](const std::string& own, std::string_view o) { return own == o; });
}

const Router::PathEntry* Router::match(const std::vector<std::string_view>& segments) const {
  // Among the templates that fit, the one with a literal at the earliest differing position
  // wins: with the first segment as the highest bit, the larger mask of literals.
  if (segments.size() > 64) return nullptr;
  const PathEntry* best = nullptr;
  std::uint64_t best_literals = 0;
  for (const auto& entry : paths_) {
    if (entry.segments.size() != segments.size()) continue;
    // Of two segments, a literal followed by a parameter sets bit 63, a parameter followed by a
    // literal bit 62, so the first template wins. The mask has one bit per segment, hence the
    // limit of 64.
    std::uint64_t literals = 0;
    bool fits = true;
    for (size_t i = 0; i < segments.size() && fits; ++i) {
      const auto& seg = entry.segments[i];
      if (seg.param) {
        fits = !segments[i].empty();
      } else {
        fits = seg.literal == segments[i];
        literals |= std::uint64_t{1} << (63 - i);
      }
    }
    if (!fits) continue;
    // Two entries that fit with equal masks would have the same literals in the same places, and
    // add() keeps those as one entry, so there is no tie to settle.
    if (!best || literals > best_literals) {
      best = &entry;
      best_literals = literals;
    }
  }
  return best;
}

void Router::add_cors_headers(Response& msg, const Request& request) const {
  auto origin = request[field::origin];
  if (!origin.empty() && own_origin(origin))
    msg.set(field::access_control_allow_origin, origin);
  // Sent whether or not the origin was allowed, since the answer depends on it and a cache must
  // know. insert keeps a Vary line the handler may have set, where set would replace it.
  msg.insert(field::vary, kVary);
}

static std::string_view version_text(unsigned v) {
  switch (v) {
    case 10: return "HTTP/1.0";
    case 11: return "HTTP/1.1";
    default: return "HTTP/?";
  }
}

asio::awaitable<Reply> Router::dispatch(const Request& request, const ServerState& state,
                                        ClientLink client) const {
  // Before anything else: a request must name one of our listeners.
  if (request.count(field::host) != 1 || !well_formed_host(request[field::host])) {
    co_return text_reply(Status::bad_request, "Missing or malformed Host header");
  }
  if (!own_host(request[field::host])) {
    co_return text_reply(Status::misdirected_request, "Unknown host");
  }

  auto target = split_target(request.target());
  auto segments = split_path(target.path);
  const PathEntry* entry = match(segments);
  if (!entry) {
    // Fallback answers leave here, without the CORS headers and the tracing that routed requests
    // get.
    if (fallback_) co_return co_await fallback_(request);
    co_return bare_reply(Status::not_found, "Not Found");
  }

  // Cross-origin checks come before anything else touches the request.
  auto origin = request[field::origin];
  bool foreign = !origin.empty() && !own_origin(origin);
  // Preflights are answered for every known path before the method lookup, so a handler added for
  // OPTIONS is not reached. A foreign origin also gets a 200, but without the allow headers its
  // browser does not send the real request.
  if (request.method() == verb::options) {
    Reply pre = bare_reply(Status::ok);
    if (!origin.empty() && !foreign) {
      pre.msg.set(field::access_control_allow_origin, origin);
      pre.msg.set(field::access_control_allow_methods, "*");
      pre.msg.set(field::access_control_allow_headers, "*");
    }
    pre.msg.insert(field::vary, kVary);
    co_return pre;
  }
  // A foreign GET or HEAD still runs; its answer lacks the allow header, so the browser keeps it
  // from the page's script. Methods that may change something must be stopped before the handler.
  if (foreign && request.method() != verb::get && request.method() != verb::head) {
    Reply refused = text_reply(Status::forbidden, "Cross-origin request refused");
    add_cors_headers(refused.msg, request);
    co_return refused;
  }

  auto started = std::chrono::steady_clock::now();
  auto tracer = trace_log();
  tracer->debug("started processing request method={} uri={} version={}",
                std::string_view(request.method_string()), std::string_view(request.target()),
                version_text(request.version()));

  Reply reply;
  verb method = request.method() == verb::head ? verb::get : request.method();
  auto handler = entry->methods.find(method);
  if (handler == entry->methods.end()) {
    reply = bare_reply(Status::method_not_allowed);
    std::string allow;
    for (const auto& [m, _] : entry->methods) {
      if (!allow.empty()) allow += ",";
      allow += std::string(beast_http::to_string(m));
      if (m == verb::get) allow += ",HEAD";
    }
    reply.msg.set(field::allow, allow);
  } else {
    // The context lives only until dispatch returns, and a reply's stream function runs after
    // that: it must own what it needs and keep no reference to the context.
    RequestContext ctx{request, target.query, {}, state, client};
    std::optional<std::string> rejection;
    for (size_t i = 0; i < segments.size() && !rejection; ++i) {
      if (!entry->segments[i].param) continue;
      // Decoding comes after the path was split and matched, so an encoded slash (%2F) stays
      // inside its parameter and adds no segment.
      auto decoded = percent_decode_segment(segments[i]);
      if (!decoded) {
        rejection = "Invalid URL: Cannot parse `" + std::string(segments[i]) +
                    "` to a `String`: invalid percent-encoding";
        break;
      }
      if (entry->check) {
        if (auto fault = entry->check(*decoded)) rejection = "Invalid URL: " + *fault;
      }
      ctx.params.push_back(std::move(*decoded));
    }
    if (rejection) reply = text_reply(Status::bad_request, std::move(*rejection));
    else reply = co_await handler->second(ctx);
  }

  // For a streamed reply this is the time until its head was ready; the body is written later.
  auto latency = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  auto status = reply.msg.result_int();
  tracer->debug("finished processing request latency={:.3f} ms status={}", latency.count(), status);
  // A failure the handler logged already gets no second error line.
  if (status >= 500)
    tracer->log(reply.failure_logged ? spdlog::level::debug : spdlog::level::err,
                "response failed classification=Status code: {} latency={:.3f} ms", status,
                latency.count());
  add_cors_headers(reply.msg, request);
  co_return reply;
}

}  // namespace ulv_server::http
