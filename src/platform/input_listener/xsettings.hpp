#pragma once
// The desktop's settings as its settings manager publishes them (the XSETTINGS protocol);
// here only the integers, such as Net/DoubleClickTime.

#include <optional>
#include <string_view>

typedef struct _XDisplay Display;

namespace ulvane::platform {

// An integer setting from the bytes of the _XSETTINGS_SETTINGS property; none when absent,
// of another type or when the bytes are malformed.
std::optional<int> xsettings_int(std::string_view bytes, std::string_view name);

// The same, read from the settings manager of the default screen; none without a manager.
std::optional<int> read_xsettings_int(Display* display, std::string_view name);

}  // namespace ulvane::platform
