#pragma once
// One running client per user: the first start listens on a Unix socket in the user's runtime
// folder; a later start, or the URL helper, hands its URL or a "reopen" over and ends.
// Only the same user may speak to the socket, and only in the two message forms.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"

namespace ulvane::platform {

struct InstanceMessage {
  enum class Kind { OpenUrl, Reopen };
  Kind kind = Kind::Reopen;
  std::string url;  // OpenUrl only
  friend bool operator==(const InstanceMessage&, const InstanceMessage&) = default;
};

inline constexpr std::size_t kMaxInstanceUrl = 8192;

// "open <url>\n" or "reopen\n", exactly; anything else is none.
std::optional<InstanceMessage> parse_instance_message(std::string_view bytes);
std::string format_instance_message(const InstanceMessage& message);

// $XDG_RUNTIME_DIR/ulvane.sock, else a private folder of this user under /tmp, made 0700 and
// refused when someone else owns it or others may write there.
base::Result<std::filesystem::path> default_instance_socket_path();

class SingleInstance {
 public:
  using Handler = std::function<void(InstanceMessage)>;

  // Becomes the instance and hands every accepted message to `handler` on a thread of its own.
  // Fails with ErrorKind::conflict when another instance answers on `path`.
  static base::Result<std::unique_ptr<SingleInstance>> listen(const std::filesystem::path& path,
                                                              Handler handler);
  ~SingleInstance();  // stops accepting and removes the socket
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  SingleInstance() = default;
  void run();
  void serve(int client);

  std::filesystem::path path_;
  Handler handler_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// Hands a message to the running instance. ErrorKind::not_found when none runs there.
base::Result<void> send_to_instance(const std::filesystem::path& path,
                                    const InstanceMessage& message,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace ulvane::platform
