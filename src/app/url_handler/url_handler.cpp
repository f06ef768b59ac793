/*
 * Takes a cell URL to a window: the URL is parsed, the cell looked up, and then one place is
 * chosen to show it. The main window's reference pane comes first when that window is active;
 * otherwise the focus window is opened, extended or made to jump, depending on what of it exists.
 * The UrlTargets passed in does the window work, and process_url turns a returned error into a log
 * line.
 */
#include "src/app/url_handler/url_handler.hpp"

#include "src/app/url_handler/cell_url.hpp"
#include "src/logging/logging.hpp"

namespace ulvane::app::url_handler {
namespace {
constexpr const char* kTarget = "url_protocol";
}

base::Result<void> handle_cell_url(std::string_view url, UrlTargets& targets) {
  ULV_DEBUG(kTarget, "Handling URL: {}", url);
  auto parsed = parse_cell_url(url);
  if (!parsed) return std::move(parsed).take_error();
  const base::Uuid id = *parsed;
  const std::string id_text = id.to_string();
  ULV_DEBUG(kTarget, "Opening/focusing cell: {}", id_text);

  // Checked before any window is touched, so a link to an unknown cell opens nothing.
  if (!targets.cell_exists(id)) {
    return base::fail(base::ErrorKind::not_found, "Cell {} does not exist", id_text);
  }
  ULV_DEBUG(kTarget, "Opening cell: {}", id_text);

  if (targets.main_window_is_active()) {
    ULV_DEBUG(kTarget, "Main window active, opening cell in Reference pane");
    // A failure here is only logged: the caller still gets success, and the focus window is not
    // tried instead.
    if (auto opened = targets.open_in_reference_pane(id); !opened) {
      ULV_ERROR(kTarget, "Failed to open cell in reference pane: {}", opened.error());
    } else {
      ULV_INFO(kTarget, "Opened cell {} in reference pane", id_text);
    }
    return {};
  }

  bool opened = false;
  // Three cases: no window means open it, then add the cell; a window with a live view jumps; a
  // window whose view is gone gets the cell added.
  if (!targets.has_focus_window()) {
    if (auto open = targets.open_focus_window(); !open) {
      ULV_ERROR(kTarget, "Failed to open focus window: {}", open.error());
    } else if (auto added = targets.add_cell_to_focus_window(id, true); !added) {
      ULV_ERROR(kTarget, "Failed to add cell to window: {}", added.error());
    } else {
      opened = true;
    }
  } else if (targets.has_focus_view()) {
    if (auto jumped = targets.jump_in_focus_window(id); !jumped) {
      ULV_ERROR(kTarget, "Failed to update window: {}", jumped.error());
      // Unlike failures to open or add, a failed jump is returned, so process_url logs it once
      // more with the URL.
      return base::fail("Failed to jump to cell: {}", jumped.error());
    }
    ULV_INFO(kTarget, "Successfully jumped to cell: {}", id_text);
    return {};
  } else if (auto added = targets.add_cell_to_focus_window(id, true); !added) {
    ULV_ERROR(kTarget, "Failed to add cell to window: {}", added.error());
  } else {
    opened = true;
  }
  if (opened) ULV_INFO(kTarget, "Successfully opened/focused cell: {}", id_text);
  return {};
}

void process_url(const std::string& url, UrlTargets& targets) {
  ULV_DEBUG(kTarget, "Processing URL: {}", url);
  if (auto handled = handle_cell_url(url, targets); !handled) {
    ULV_ERROR(kTarget, "Failed to handle URL {}: {}", url, handled.error());
  }
}

}  // namespace ulvane::app::url_handler
