#pragma once
// A running server plus small helpers to speak its JSON API.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/tests/http/http_client.hpp"
#include "server/tests/http/test_server.hpp"

namespace ulv_test {

class ApiTest : public ::testing::Test {
 protected:
  HttpResult get(const std::string& target) { return ulv_test::get(server.port, target); }
  HttpResult send(const std::string& method, const std::string& target, const std::string& json) {
    return send_json(server.port, method, target, json);
  }
  HttpResult del(const std::string& target) { return http(server.port, {"DELETE", target, "", {}}); }
  static nlohmann::ordered_json parse(const HttpResult& r) { return nlohmann::ordered_json::parse(r.body); }

  // Creates a cell and returns its id.
  std::string create(const std::string& content, const std::string& parent = "",
                     const std::string& previous = "") {
    nlohmann::ordered_json body = {{"content", content}};
    if (!parent.empty()) body["parent_id"] = parent;
    if (!previous.empty()) body["previous_sibling_id"] = previous;
    auto r = send("POST", "/api/v1/cells", body.dump());
    EXPECT_EQ(r.status, 201u) << r.body;
    return parse(r)["data"]["id"].get<std::string>();
  }

  TestServer server;
};

// Drops the time stamp of an event message so it can be compared whole.
std::string without_time(std::string message);

}  // namespace ulv_test
