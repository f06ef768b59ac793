#include "server/src/http/reply.hpp"

namespace ulv_server::http {

Reply make_reply(Status status, std::string_view content_type, std::string body) {
  Reply r;
  r.msg.result(status);
  r.msg.set(beast_http::field::content_type, content_type);
  r.msg.body() = std::move(body);
  return r;
}

Reply bare_reply(Status status, std::string body) {
  Reply r;
  r.msg.result(status);
  r.msg.body() = std::move(body);
  return r;
}

}  // namespace ulv_server::http
