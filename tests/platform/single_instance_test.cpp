/*
 * Checks the hand-over between a running client, which listens on a Unix socket, and later starts,
 * which send it one message and get out of the way. In the fixture, bytes that reach the socket
 * are parsed and passed to a callback, which feeds a channel that next() reads with a time limit.
 * Tests use send_to_instance for the regular path and plain sockets where the bytes or the sender
 * must be wrong. The last tests run the helper program against the same socket directory.
 */
#include "src/platform/single_instance/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "src/api/event_channel.hpp"
#include "src/logging/logging.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::platform {
namespace {

using Kind = InstanceMessage::Kind;
// Bounds the wait for a message, so that a lost one fails the test instead of hanging it.
constexpr auto kWait = std::chrono::seconds(20);

TEST(InstanceMessage, OnlyTheTwoFormsAreAccepted) {
  struct Case {
    std::string bytes;
    std::optional<InstanceMessage> want;
  };
  // A message is one lowercase word form with exactly one newline, at the end. Control characters
  // such as the tab are refused while the two-byte é passes, and a URL one byte over
  // kMaxInstanceUrl is too long.
  const std::vector<Case> cases = {
      {"reopen\n", InstanceMessage{Kind::Reopen, {}}},
      {"open ulvane://cell/x\n", InstanceMessage{Kind::OpenUrl, "ulvane://cell/x"}},
      {"open ulvane://cell/é\n", InstanceMessage{Kind::OpenUrl, "ulvane://cell/é"}},
      {"reopen", std::nullopt},
      {"reopen\nreopen\n", std::nullopt},
      {"open \n", std::nullopt},
      {"open a\nopen b\n", std::nullopt},
      {"open a\tb\n", std::nullopt},
      {"open ulvane://cell/x", std::nullopt},
      {"OPEN x\n", std::nullopt},
      {"run rm -rf /\n", std::nullopt},
      {"open " + std::string(kMaxInstanceUrl + 1, 'a') + "\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The cut to 40 bytes keeps the over-long case from flooding the failure text.
    EXPECT_EQ(parse_instance_message(c.bytes), c.want) << c.bytes.substr(0, 40);
    // Accepted forms must also survive the round trip byte for byte.
    if (c.want) {
      EXPECT_EQ(format_instance_message(*c.want), c.bytes);
    }
  }
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() : channel_(api::make_channel<InstanceMessage>()) {}

  std::unique_ptr<SingleInstance> start() {
    // The callback holds the fixture's this, so the instance must end before the fixture; tests
    // keep it in a local variable.
    auto instance = SingleInstance::listen(
        socket_, [this](InstanceMessage m) { channel_.first.send(std::move(m)); });
    EXPECT_TRUE(instance) << (instance ? "" : instance.error());
    // A failure is already recorded here, but the test goes on, so callers assert the pointer
    // before using it.
    return instance ? std::move(*instance) : nullptr;
  }
  std::optional<InstanceMessage> next() { return channel_.second.recv_for(kWait); }

  // Declared before socket_, whose initialiser reads it.
  testing::TempDir dir_;
  std::filesystem::path socket_ = dir_ / "ulvane.sock";
  std::pair<api::ChannelSender<InstanceMessage>, api::ChannelReceiver<InstanceMessage>> channel_;
};

// Sends raw bytes as an outsider would, and returns whatever came back.
std::string send_raw(const std::filesystem::path& path, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // Differs from the empty reply, so a test expecting silence cannot pass merely because nobody
    // listened.
    return "connect failed";
  }
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // The half-close above ends the message but leaves this direction open, so the reply can be read
  // until the listener hangs up.
  std::string reply;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, n);
  ::close(fd);
  return reply;
}

TEST_F(SingleInstanceTest, SecondStartHandsOverInsteadOfListening) {
  auto first = start();
  ASSERT_TRUE(first);
  auto second = SingleInstance::listen(socket_, [](InstanceMessage) {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error_kind(), base::ErrorKind::conflict);

  ASSERT_TRUE(send_to_instance(socket_, {Kind::Reopen, {}}));
  EXPECT_EQ(next(), (InstanceMessage{Kind::Reopen, {}}));
  ASSERT_TRUE(send_to_instance(socket_, {Kind::OpenUrl, "ulvane://cell/abc"}));
  EXPECT_EQ(next(), (InstanceMessage{Kind::OpenUrl, "ulvane://cell/abc"}));

  struct stat st {};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  // The mask 077 covers group and others: mode 0600 gives 0, while 0644 would give 044.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is for this user alone";
}

TEST_F(SingleInstanceTest, NobodyListeningIsNotFoundAndAStaleSocketIsReplaced) {
  // No socket file exists yet; the dead one further down must give the same error kind.
  auto none = send_to_instance(socket_, {Kind::Reopen, {}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error_kind(), base::ErrorKind::not_found);
  { auto gone = start(); }  // a client that ended; put a dead socket file in its place
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_.c_str());
  // Binding creates the file and closing the descriptor leaves it behind, so later connects are
  // refused. The bind itself needs the ended instance to have removed its file, as an existing
  // path makes it fail.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  EXPECT_EQ(send_to_instance(socket_, {Kind::Reopen, {}}).error_kind(), base::ErrorKind::not_found);
  auto instance = start();
  ASSERT_TRUE(instance);
  ASSERT_TRUE(send_to_instance(socket_, {Kind::Reopen, {}}));
  EXPECT_EQ(next(), (InstanceMessage{Kind::Reopen, {}}));
}

TEST_F(SingleInstanceTest, ForgedMessagesAreDroppedWithALogLine) {
  api::testing::LogCapture log(logging::logger("ulvane::platform::single_instance"));
  auto instance = start();
  ASSERT_TRUE(instance);
  for (std::string forged : {"open\n", "reopen", "open a\nreopen\n", "exec /bin/sh\n"}) {
    // An empty reply means the listener hung up without the "ok" that a valid message earns.
    EXPECT_EQ(send_raw(socket_, forged), "") << forged;
  }
  // Connections are served one after another: once this one arrives, the forged ones are done.
  EXPECT_EQ(send_raw(socket_, "reopen\n"), "ok\n");
  EXPECT_EQ(next(), (InstanceMessage{Kind::Reopen, {}}));
  // A forged message let through would have come out ahead of the reopen above; this rules out one
  // behind it.
  EXPECT_FALSE(channel_.second.try_recv());
  EXPECT_EQ(log.lines_starting("warning Dropped a message of unknown form").size(), 4u);
}

TEST_F(SingleInstanceTest, ConnectionsFromAnotherUserAreDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  api::testing::LogCapture log(logging::logger("ulvane::platform::single_instance"));
  auto instance = start();
  ASSERT_TRUE(instance);
  // Open the way through the file permissions, so that only the peer check stands.
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(socket_.c_str(), 0777);
  // The child keeps to system calls and leaves with _exit, so the parent's destructors and exit
  // handlers do not run twice.
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid the process lacks the right to change it. Exit
    // codes tell the parent what happened: 3 no change of user, 4 no connection, 6 a reply came, 0
    // none did.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    // The array has 27 bytes with its terminating zero; the send leaves that one out.
    const char message[] = "open ulvane://cell/forged\n";
    // The server may hang up before the message is written: no answer either way.
    (void)::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char reply[8];
    ::_exit(::read(fd, reply, sizeof reply) <= 0 ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has meaning only after a normal exit, not after a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The listener must still serve its own user after dropping the stranger.
  EXPECT_EQ(send_raw(socket_, "reopen\n"), "ok\n");
  EXPECT_EQ(next(), (InstanceMessage{Kind::Reopen, {}}));
  EXPECT_FALSE(channel_.second.try_recv());
  EXPECT_EQ(log.lines_starting("warning Dropped a connection from user 65534").size(), 1u);
}

#ifdef ULVANE_OPEN_PROGRAM
TEST_F(SingleInstanceTest, HelperProgramHandsTheUrlToTheRunningClient) {
  auto instance = start();
  ASSERT_TRUE(instance);
  // XDG_RUNTIME_DIR leads the helper to the fixture's directory, where the listener has its
  // socket.
  auto run = testing::run_program(ULVANE_OPEN_PROGRAM, {"ulvane://cell/0f8fad5b"},
                                  {{"XDG_RUNTIME_DIR", dir_.path().string()}}, dir_.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(next(), (InstanceMessage{Kind::OpenUrl, "ulvane://cell/0f8fad5b"}));
  run = testing::run_program(ULVANE_OPEN_PROGRAM, {"--reopen"},
                             {{"XDG_RUNTIME_DIR", dir_.path().string()}}, dir_.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(next(), (InstanceMessage{Kind::Reopen, {}}));
}

TEST_F(SingleInstanceTest, HelperStartsTheClientWhenNoneRuns) {
  // A stand-in client that starts and ends; a fresh start needs no message.
  auto script = dir_ / "client.sh";
  testing::write_file(script, "#!/bin/sh\nexit 0\n");
  ::chmod(script.c_str(), 0755);
  // Nothing listens in this test, so the helper falls back to the program named by ULVANE_CLIENT.
  auto run = testing::run_program(
      ULVANE_OPEN_PROGRAM, {"--reopen"},
      {{"XDG_RUNTIME_DIR", dir_.path().string()}, {"ULVANE_CLIENT", script.string()}}, dir_.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // A client path that does not exist must surface as exit code 1 with a reason on stderr.
  run = testing::run_program(
      ULVANE_OPEN_PROGRAM, {"--reopen"},
      {{"XDG_RUNTIME_DIR", dir_.path().string()}, {"ULVANE_CLIENT", (dir_ / "missing").string()}},
      dir_.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("cannot start"), std::string::npos) << run.err;
}
#endif

}  // namespace
}  // namespace ulvane::platform
