// The bounded wait for the server, against a real server and a listener that never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "src/api/global_client.hpp"
#include "src/main/desktop_steps.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::main {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Accepts connections into its backlog and never reads or answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "no listener";
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(ServerWait, ASilentListenerCostsNoMoreThanTheWholeWait) {
  SilentListener silent;
  ASSERT_TRUE(api::init_global_api_client(silent.port()).ok());
  const auto begin = Clock::now();
  EXPECT_FALSE(wait_for_server_within(40, 50));
  const auto took = Clock::now() - begin;
  // Forty probes that each wait for an answer would take three times as long.
  EXPECT_GE(took, 2000ms - 5ms);
  EXPECT_LT(took, 4000ms);
}

TEST(ServerWait, AnAnsweringServerIsFoundAtOnce) {
  static const auto server = ulvane::testing::start_test_server("ulvane-server-wait");
  ASSERT_TRUE(api::init_global_api_client_with_url(server.url).ok());
  EXPECT_TRUE(wait_for_server_within(40, 50));
}

}  // namespace
}  // namespace ulvane::main
