#pragma once
// The process-wide API client: created at start-up for the local server, probed by the wait
// for the server, replaced when the user switches servers. Data calls never go through it.

#include <cstdint>
#include <functional>
#include <string_view>

#include "src/api/client.hpp"

namespace ulvane::api {

// Holds a client for http://localhost:{port}, replacing any previous one.
Result<void> init_global_api_client(std::uint16_t port);
// Holds a client for the URL, replacing any previous one.
Result<void> init_global_api_client_with_url(std::string_view url);

// The held client's health probe; false when no client is held.
bool is_api_available();

// Probes up to max_attempts times, sleeping delay_ms after each failed probe.
bool wait_for_server(std::uint32_t max_attempts, std::uint64_t delay_ms);

// Receives the cell manager's new client; the shell hands it to its cell manager.
using CellManagerClientSink = std::function<void(ApiClient)>;

// Replaces the process-wide client with one for `url`, then gives the cell manager a second,
// separate client for the same URL. Makes no connection.
Result<void> reconnect_server(std::string_view url, const CellManagerClientSink& cell_manager);

}  // namespace ulvane::api
