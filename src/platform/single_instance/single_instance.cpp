/*
 * Makes the first start of the program listen on a Unix socket, and lets later starts hand it a
 * message there. SingleInstance::listen claims the path under a lock file and starts a thread; run
 * accepts clients one at a time and serve checks, reads, answers and passes on each message.
 * send_to_instance is the other end: it writes one message, closes its sending side and waits for
 * "ok". A message ends where the sender's stream ends, so both ends depend on that half-close.
 */
#include "src/platform/single_instance/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "src/logging/logging.hpp"

namespace ulvane::platform {
namespace {

constexpr const char* kTarget = "ulvane::platform::single_instance";
constexpr std::chrono::milliseconds kReadTimeout{2000};

// Owns one descriptor and closes it on scope exit; -1 means none. release hands the descriptor on
// without closing it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

base::Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path must leave room for its final zero byte, which the copy below includes. With the 108
  // bytes Linux gives sun_path, the longest path is 107 bytes.
  if (text.size() >= sizeof(addr.sun_path)) {
    return base::fail(base::ErrorKind::invalid, "socket path too long: {}", text);
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The time left is worked out anew on each pass, so interrupted polls do not lengthen the
    // wait. Less than a millisecond rounds down to 0 and counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Reads until the peer closes its side or `limit` bytes came; none on a timeout or overflow.
std::optional<std::string> read_all(int fd, std::size_t limit, std::chrono::milliseconds timeout) {
  // One deadline covers all the reads, so a peer that sends a byte now and then gains no extra
  // time.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string data;
  char buffer[1024];
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > limit) return std::nullopt;
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE would end
    // the process. A send may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Connects to the socket at `path`; -1 with errno when nobody listens there.
int connect_to(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, and callers use the value from connect to tell a missing listener
    // from other errors.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<InstanceMessage> parse_instance_message(std::string_view bytes) {
  if (bytes == "reopen\n") return InstanceMessage{InstanceMessage::Kind::Reopen, {}};
  constexpr std::string_view kOpen = "open ";
  // The prefix ends in a space, so the newline must be a further byte. At least 6 bytes are
  // therefore present and the length below cannot wrap: "open a\n" gives 7 - 5 - 1 = 1.
  if (bytes.substr(0, kOpen.size()) != kOpen || bytes.empty() || bytes.back() != '\n') {
    return std::nullopt;
  }
  std::string_view url = bytes.substr(kOpen.size(), bytes.size() - kOpen.size() - 1);
  if (url.empty() || url.size() > kMaxInstanceUrl) return std::nullopt;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;  // one line, no control characters
  }
  return InstanceMessage{InstanceMessage::Kind::OpenUrl, std::string(url)};
}

// The URL is not checked here. One that parse_instance_message refuses, such as an empty one, gets
// no "ok" from the listener.
std::string format_instance_message(const InstanceMessage& message) {
  if (message.kind == InstanceMessage::Kind::Reopen) return "reopen\n";
  return "open " + message.url + "\n";
}

base::Result<std::filesystem::path> default_instance_socket_path() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime) / "ulvane.sock";
  }
  std::filesystem::path dir = fmt::format("/tmp/ulvane-{}", ::geteuid());
  // A folder that already exists is accepted for now and has to pass the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::fail(base::ErrorKind::io, "cannot create {}: {}", dir.string(),
                      std::strerror(errno));
  }
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails the folder test. Any permission bit
  // for group or others refuses it: 0755 & 077 leaves 055.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return base::fail(base::ErrorKind::conflict,
                      "{} is not a private folder of this user; refusing to use it", dir.string());
  }
  return dir / "ulvane.sock";
}

base::Result<std::unique_ptr<SingleInstance>> SingleInstance::listen(
    const std::filesystem::path& path, Handler handler) {
  auto addr = socket_address(path);
  if (!addr) return std::move(addr).take_error();

  // Two starts at once must not both remove the socket and listen: the check and the bind
  // happen under a lock file beside the socket.
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  // The lock is held until this function returns and the descriptor closes. A second start waits
  // in flock and then finds the first one listening.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) {
    return base::fail(base::ErrorKind::io, "cannot lock {}: {}", lock_path.string(),
                      std::strerror(errno));
  }
  // A socket file alone proves nothing, since it outlives its process; only an accepted connection
  // shows a live instance.
  if (int other = connect_to(*addr); other >= 0) {
    ::close(other);
    return base::fail(base::ErrorKind::conflict, "another instance listens on {}", path.string());
  }
  ::unlink(path.c_str());  // a socket left by a client that died

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    return base::fail(base::ErrorKind::io, "socket: {}", std::strerror(errno));
  }
  // bind creates the socket file with the mode the umask allows, so it is open to this user only
  // from the start. The umask belongs to the whole process and is put back at once.
  mode_t old_mask = ::umask(077);
  int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd.get(), 16) != 0) {
    return base::fail(base::ErrorKind::io, "cannot listen on {}: {}", path.string(),
                      std::strerror(bound != 0 ? bind_errno : errno));
  }

  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  if (::pipe2(instance->wake_, O_CLOEXEC) != 0) {
    return base::fail(base::ErrorKind::io, "pipe: {}", std::strerror(errno));
  }
  instance->path_ = path;
  instance->handler_ = std::move(handler);
  // Ownership moves from the local Fd to the object, whose destructor closes the descriptor and
  // removes the socket file.
  instance->listen_fd_ = fd.release();
  // Started last, when every field that run uses is set. The raw pointer stays valid because the
  // destructor joins the thread.
  instance->thread_ = std::thread([self = instance.get()] { self->run(); });
  ULV_INFO(kTarget, "Listening for other starts on {}", path.string());
  return instance;
}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    // Joined before the descriptors are closed, since run polls them. A client being served, its
    // handler included, is finished first.
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void SingleInstance::run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ULV_ERROR(kTarget, "poll on the instance socket failed: {}", std::strerror(errno));
      return;
    }
    // The wake-up is looked at before new clients, so waiting connections do not delay the
    // shutdown.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      Fd client(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() >= 0) serve(client.get());
    }
  }
}

void SingleInstance::serve(int client) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, so the user does not depend on anything the client
  // sends.
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    ULV_WARN(kTarget, "Dropped a connection whose peer cannot be identified: {}",
             std::strerror(errno));
    return;
  }
  if (peer.uid != ::geteuid()) {
    ULV_WARN(kTarget, "Dropped a connection from user {} (pid {}): not this user", peer.uid,
             peer.pid);
    return;
  }
  // "open " and the newline add 6 bytes to the longest URL, so 16 extra is enough. While one
  // client is read the others wait, for at most the read timeout.
  auto bytes = read_all(client, kMaxInstanceUrl + 16, kReadTimeout);
  if (!bytes) {
    ULV_WARN(kTarget, "Dropped a message from pid {}: too long or not finished in time", peer.pid);
    return;
  }
  auto message = parse_instance_message(*bytes);
  if (!message) {
    ULV_WARN(kTarget, "Dropped a message of unknown form from pid {} ({} bytes)", peer.pid,
             bytes->size());
    return;
  }
  (void)write_all(client, "ok\n");
  // Runs on the listening thread after the answer was sent: "ok" means the message was understood,
  // not that the handler is done. No other client is served until it returns.
  handler_(std::move(*message));
}

base::Result<void> send_to_instance(const std::filesystem::path& path,
                                    const InstanceMessage& message,
                                    std::chrono::milliseconds timeout) {
  auto addr = socket_address(path);
  if (!addr) return std::move(addr).take_error();
  Fd fd(connect_to(*addr));
  if (fd.get() < 0) {
    // ENOENT means there is no socket file, ECONNREFUSED that one is left with nobody behind it.
    // Both mean that no instance runs, which callers can tell from a real failure by not_found.
    if (errno == ENOENT || errno == ECONNREFUSED) {
      return base::fail(base::ErrorKind::not_found, "no instance listens on {}", path.string());
    }
    return base::fail(base::ErrorKind::io, "cannot connect to {}: {}", path.string(),
                      std::strerror(errno));
  }
  // The listener reads until end of stream, so without the shutdown it would wait for more and
  // drop the message on its timeout.
  if (!write_all(fd.get(), format_instance_message(message)) ||
      ::shutdown(fd.get(), SHUT_WR) != 0) {
    return base::fail(base::ErrorKind::io, "cannot send to {}: {}", path.string(),
                      std::strerror(errno));
  }
  // The timeout covers only the wait for the reply, not the connecting or sending.
  auto reply = read_all(fd.get(), 16, timeout);
  if (!reply || *reply != "ok\n") {
    return base::fail(base::ErrorKind::io, "the instance on {} did not take the message",
                      path.string());
  }
  return {};
}

}  // namespace ulvane::platform
