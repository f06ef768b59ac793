#pragma once
// Pictures of image cells, kept in the table `blobs` of the data folder's database file, the
// same file the embedded server serves. The store has a connection of its own, used on the
// main thread only; it meets the server's connection in SQLite's file locking.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"

struct sqlite3;

namespace kit {
class App;
}

namespace ulvane::backend {

using Bytes = std::vector<std::uint8_t>;

enum class ImageFormat { Png, Jpeg, Gif, WebP, Svg, Bmp, Tiff };

// Exact, case-sensitive MIME names; anything else fails with "Unsupported image format: {}".
base::Result<ImageFormat> image_format_from_mime_type(std::string_view mime_type);

// The MIME type of encoded image data, told from its first bytes. Raw pixels have no
// signature and must never come here: any of their byte patterns may look like one.
base::Result<std::string> detect_image_format(const Bytes& data);

// Pixels straight from a clipboard or a screen grab: 8-bit RGBA, rows top to bottom.
struct RawPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;  // width * height * 4 bytes
};

base::Result<Bytes> encode_png(const RawPixels& pixels);

class BlobManager {
 public:
  // Opens (creating when missing) the database file and makes sure the table exists.
  static base::Result<BlobManager> open(const std::filesystem::path& database_path);
  BlobManager(BlobManager&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  BlobManager& operator=(BlobManager&& other) noexcept;
  BlobManager(const BlobManager&) = delete;
  BlobManager& operator=(const BlobManager&) = delete;
  ~BlobManager();

  // Stores encoded image bytes under a new id; the MIME type is stored exactly as given.
  base::Result<base::Uuid> store_image(const Bytes& data, const std::string& mime_type);
  // The bytes and MIME type of a blob; none when no row has that id.
  base::Result<std::optional<std::pair<Bytes, std::string>>> get_image(const base::Uuid& id);

 private:
  explicit BlobManager(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// The one store of the process, a global of the application.
struct GlobalBlobManager {
  std::shared_ptr<BlobManager> manager;
  // On the configuration's database path.
  static base::Result<GlobalBlobManager> create();
};

// Installs the store; on failure installs nothing and returns the error.
base::Result<void> init_global_blob_manager(kit::App& app);

}  // namespace ulvane::backend
