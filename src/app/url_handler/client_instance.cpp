/*
 * Decides whether this start becomes the listening instance or hands over to one that already
 * runs. It tries to listen on the socket first and sends "reopen" only when that reports a
 * conflict; the handler given to the listener passes URLs to `on_urls` or the queue.
 */
#include "src/app/url_handler/client_instance.hpp"

#include "src/logging/logging.hpp"

namespace ulvane::app::url_handler {
namespace {
constexpr const char* kTarget = "url_protocol";
}

base::Result<ClientInstance> claim_client_instance(const std::filesystem::path& socket,
                                                   std::function<void()> on_reopen,
                                                   UrlQueue* queue, UrlsHandler on_urls) {
  // The handler keeps this raw pointer, so a queue passed in must outlive the listener.
  if (!queue) queue = &process_url_queue();
  auto handler = [queue, on_reopen = std::move(on_reopen),
                  on_urls = std::move(on_urls)](platform::InstanceMessage message) {
    if (message.kind == platform::InstanceMessage::Kind::OpenUrl) {
      ULV_INFO(kTarget, "Received URL: {}", message.url);
      if (on_urls)
        on_urls({std::move(message.url)});
      else
        queue->queue_url(std::move(message.url));
    } else {
      ULV_INFO(kTarget, "Another start asked to reopen");
      if (on_reopen) on_reopen();
    }
  };
  // A running instance may end between our two steps: then the socket is free again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The handler is passed without a move because a second attempt needs it intact.
    auto listener = platform::SingleInstance::listen(socket, handler);
    if (listener) return ClientInstance{std::move(*listener)};
    if (listener.error_kind() != base::ErrorKind::conflict) return std::move(listener).take_error();
    auto sent = platform::send_to_instance(socket, {platform::InstanceMessage::Kind::Reopen, {}});
    if (sent) {
      ULV_INFO(kTarget, "The client already runs; asked it to reopen");
      return ClientInstance{};
    }
    // Only `not_found` leads to another attempt; other send errors go straight to the caller.
    if (sent.error_kind() != base::ErrorKind::not_found) return std::move(sent).take_error();
  }
  return base::fail(base::ErrorKind::conflict, "another start holds {} but does not answer",
                    socket.string());
}

}  // namespace ulvane::app::url_handler
