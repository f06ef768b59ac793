#pragma once
// The table `trace` in the data folder's database file, created at start-up; the connection
// is kept for the rest of the run.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.hpp"

struct sqlite3;

namespace kit {
class App;
}

namespace ulvane::backend {

enum class TraceContentType { Text, Image };

inline std::string_view to_string(TraceContentType type) {
  return type == TraceContentType::Text ? "text" : "image";
}

class GlobalTraceManager {
 public:
  // On the configuration's database path.
  static base::Result<GlobalTraceManager> create();
  static base::Result<GlobalTraceManager> open(const std::filesystem::path& database_path);

 private:
  explicit GlobalTraceManager(sqlite3* db);
  std::shared_ptr<sqlite3> db_;
};

// Installs the store; on failure installs nothing and returns the error.
base::Result<void> init_global_trace_manager(kit::App& app);

}  // namespace ulvane::backend
