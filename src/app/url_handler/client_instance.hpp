#pragma once
// One client per user. The first start becomes the instance: it takes cell URLs (from the link
// helper) into the URL queue and "reopen" from later starts. A later start hands "reopen"
// over and should end.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "src/app/url_handler/url_queue.hpp"
#include "src/platform/single_instance/single_instance.hpp"

namespace ulvane::app::url_handler {

struct ClientInstance {
  // Set when this start is the instance; it listens for as long as it lives.
  std::unique_ptr<platform::SingleInstance> listener;
  bool handed_over() const { return listener == nullptr; }
};

// `on_reopen` runs on the listener's thread. `queue` null: the process's queue. `on_urls`, when
// given, takes each URL in place of the queue (it queues them itself).
using UrlsHandler = std::function<void(const std::vector<std::string>&)>;
base::Result<ClientInstance> claim_client_instance(const std::filesystem::path& socket,
                                                   std::function<void()> on_reopen,
                                                   UrlQueue* queue = nullptr,
                                                   UrlsHandler on_urls = {});

}  // namespace ulvane::app::url_handler
