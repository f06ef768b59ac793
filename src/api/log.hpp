#pragma once
// Loggers of this module, named after their targets so a filter can pick them out.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace ulvane::api {

// "ulvane::api": the process-wide client and the server wait.
std::shared_ptr<spdlog::logger> api_log();
// "ulvane::api::event_subscriber": the event stream and its parsing.
std::shared_ptr<spdlog::logger> subscriber_log();

}  // namespace ulvane::api
