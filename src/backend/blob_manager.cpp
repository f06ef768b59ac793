/*
 * Keeps encoded pictures as rows of one SQLite table, and next to that tells a picture's format
 * from its bytes and turns raw RGBA pixels into PNG. BlobManager::open wraps a connection opened
 * with the table's CREATE statement; store_image then inserts a row under a fresh id and get_image
 * looks it up by that id's text form, each with a statement prepared for that one call. The
 * manager owns the connection, so moving it empties the source and destroying it closes the
 * connection. init_global_blob_manager takes the path from the configuration and shares one
 * manager as an application global.
 */
#include "src/backend/blob_manager.hpp"

#include <cstdio>
#include <cstring>

#include <png.h>
#include <sqlite3.h>

#include "base/time.hpp"
#include "base/utf8.hpp"
#include "kit/app.hpp"
#include "src/backend/local_db.hpp"
#include "src/backend/log.hpp"
#include "src/config/config.hpp"

namespace ulvane::backend {

namespace {

std::shared_ptr<spdlog::logger> blob_log() {
  return api::named_logger("ulvane::backend::blob_manager");
}

base::Error engine_error(sqlite3* db) {
  return base::fail(base::ErrorKind::io, sqlite3_errmsg(db));
}

std::string hex_prefix(const Bytes& data) {
  std::string out = "[";
  for (std::size_t i = 0; i < std::min<std::size_t>(16, data.size()); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{:02X}", data[i]);
  }
  return out + "]";
}

bool starts_with(const Bytes& data, std::size_t offset, std::string_view bytes) {
  return data.size() >= offset + bytes.size() &&
         std::memcmp(data.data() + offset, bytes.data(), bytes.size()) == 0;
}

// Invalid sequences become U+FFFD, as a lossy UTF-8 decode does; only the searched ASCII
// words matter, so a replacement byte sequence is enough.
std::string lossy_text(const Bytes& data, std::size_t limit) {
  std::string text(data.begin(),
                   data.begin() + static_cast<std::ptrdiff_t>(std::min(limit, data.size())));
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t length = base::utf8_sequence_length(text, i);
    if (length == 0) {
      // Only one byte is skipped, so a character that starts right after a bad byte is still
      // decoded. Each bad byte grows to three, which can make the result longer than the limit.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

// An existing table is left as it is, so a column changed here does not reach database files that
// already have the table.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS blobs (\n"
    "                id TEXT PRIMARY KEY,\n"
    "                mime_type TEXT NOT NULL,\n"
    "                data BLOB NOT NULL,\n"
    "                size INTEGER NOT NULL,\n"
    "                created_at TEXT NOT NULL\n"
    "            )";

// Finalizes on each way out of a method, before the connection can be closed; finalizing null, as
// after a failed prepare, does nothing.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

}  // namespace

base::Result<ImageFormat> image_format_from_mime_type(std::string_view mime) {
  if (mime == "image/png") return ImageFormat::Png;
  if (mime == "image/jpeg" || mime == "image/jpg") return ImageFormat::Jpeg;
  if (mime == "image/gif") return ImageFormat::Gif;
  if (mime == "image/webp") return ImageFormat::WebP;
  if (mime == "image/svg+xml") return ImageFormat::Svg;
  if (mime == "image/bmp") return ImageFormat::Bmp;
  if (mime == "image/tiff" || mime == "image/tif") return ImageFormat::Tiff;
  return base::fail(base::ErrorKind::invalid, "Unsupported image format: {}", mime);
}

base::Result<std::string> detect_image_format(const Bytes& data) {
  std::printf("🔍 开始检测图片格式，数据大小: %zu bytes\n", data.size());
  // Twelve bytes are what the WebP test below reaches to, with four bytes at offset 8; shorter
  // data is refused even if it begins with a known signature.
  if (data.size() < 12) {
    std::string message =
        fmt::format("Data too short to determine image format: {} bytes", data.size());
    blob_log()->error("{}", message);
    return base::fail(base::ErrorKind::invalid, message);
  }
  std::printf("🔍 图片数据前缀: %s\n", hex_prefix(data).c_str());
  auto found = [](const char* line, const char* mime) -> base::Result<std::string> {
    blob_log()->trace("{}", line);
    return std::string(mime);
  };
  if (starts_with(data, 0, "\x89PNG\r\n\x1A\n")) return found("Detected PNG format", "image/png");
  if (starts_with(data, 0, "\xFF\xD8\xFF")) return found("Detected JPEG format", "image/jpeg");
  if (starts_with(data, 0, "GIF87a") || starts_with(data, 0, "GIF89a")) {
    return found("Detected GIF format", "image/gif");
  }
  if (starts_with(data, 0, "RIFF") && starts_with(data, 8, "WEBP")) {
    return found("Detected WebP format", "image/webp");
  }
  // SVG is text without a fixed signature, so it is searched for by words; in the XML form both
  // words have to lie within the first 256 bytes.
  std::string text = lossy_text(data, 256);
  if (text.find("<?xml") != std::string::npos && text.find("<svg") != std::string::npos) {
    return found("Detected SVG format (XML)", "image/svg+xml");
  }
  if (text.rfind("<svg", 0) == 0) return found("Detected SVG format (direct)", "image/svg+xml");
  if (starts_with(data, 0, "BM")) return found("Detected BMP format", "image/bmp");
  // The explicit length keeps the zero byte in the signature; a view made from the plain literal
  // would end at it.
  if (starts_with(data, 0, std::string_view("II*\0", 4)) ||
      starts_with(data, 0, std::string_view("MM\0*", 4))) {
    return found("Detected TIFF format", "image/tiff");
  }
  std::string message = fmt::format("Unknown image format, first 16 bytes: {}", hex_prefix(data));
  blob_log()->warn("{}", message);
  return base::fail(base::ErrorKind::invalid, message);
}

base::Result<Bytes> encode_png(const RawPixels& pixels) {
  // libpng takes the buffer's extent from width and height alone, so the size must match exactly:
  // 2x3 pixels need 24 bytes. The width is widened before multiplying, so that the product is not
  // formed in 32 bits.
  if (pixels.width == 0 || pixels.height == 0 ||
      pixels.rgba.size() != std::size_t{pixels.width} * pixels.height * 4) {
    return base::fail(base::ErrorKind::invalid, "Raw pixels of {}x{} need {} bytes, got {}",
                      pixels.width, pixels.height, std::size_t{pixels.width} * pixels.height * 4,
                      pixels.rgba.size());
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = pixels.width;
  image.height = pixels.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no output buffer this call only reports the size needed. The row stride of 0 means rows
  // packed without gaps.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return base::fail("PNG encoding failed: {}", message);
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return base::fail("PNG encoding failed: {}", message);
  }
  // The second call took size as the capacity and left in it the number of bytes written, so the
  // buffer is cut to that.
  out.resize(size);
  return out;
}

base::Result<BlobManager> BlobManager::open(const std::filesystem::path& database_path) {
  auto db = open_local_connection(database_path, kCreateTable);
  if (!db) return std::move(db).take_error();
  return BlobManager(*db);
}

// The connection held so far is closed before the other is taken over; without the self check,
// assigning a manager to itself would leave it with a closed handle.
BlobManager& BlobManager::operator=(BlobManager&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

BlobManager::~BlobManager() {
  sqlite3_close(db_);
}

base::Result<base::Uuid> BlobManager::store_image(const Bytes& data, const std::string& mime_type) {
  // The parsed format serves only as a gate: "image/jpg" passes as JPEG, yet the row keeps
  // "image/jpg".
  auto format = image_format_from_mime_type(mime_type);
  if (!format) return std::move(format).take_error();
  base::Uuid id = base::Uuid::generate_v4();
  std::string id_text = id.to_string();
  std::string created_at = base::to_rfc3339(base::Timestamp::now());
  Statement s;
  if (sqlite3_prepare_v2(db_,
                         "INSERT INTO blobs (id, mime_type, data, size, created_at)\n"
                         "             VALUES (?1, ?2, ?3, ?4, ?5)",
                         -1, &s.stmt, nullptr) != SQLITE_OK) {
    return engine_error(db_);
  }
  // A zero-length blob needs a non-null pointer, or SQLite binds NULL.
  static const std::uint8_t kEmpty = 0;
  if (sqlite3_bind_text(s.stmt, 1, id_text.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_text(s.stmt, 2, mime_type.c_str(), static_cast<int>(mime_type.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_blob64(s.stmt, 3, data.empty() ? &kEmpty : data.data(), data.size(),
                          SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_int64(s.stmt, 4, static_cast<sqlite3_int64>(data.size())) != SQLITE_OK ||
      sqlite3_bind_text(s.stmt, 5, created_at.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK) {
    return engine_error(db_);
  }
  // An INSERT yields no rows, so anything but SQLITE_DONE is a failure, a locked database
  // included.
  if (sqlite3_step(s.stmt) != SQLITE_DONE) return engine_error(db_);
  return id;
}

base::Result<std::optional<std::pair<Bytes, std::string>>> BlobManager::get_image(
    const base::Uuid& id) {
  Statement s;
  if (sqlite3_prepare_v2(db_, "SELECT data, mime_type FROM blobs WHERE id = ?1", -1, &s.stmt,
                         nullptr) != SQLITE_OK) {
    return engine_error(db_);
  }
  std::string id_text = id.to_string();
  sqlite3_bind_text(s.stmt, 1, id_text.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(s.stmt);
  // No row is a success holding an empty optional, which lets callers tell a missing picture from
  // a database error.
  if (rc == SQLITE_DONE) return std::optional<std::pair<Bytes, std::string>>{};
  if (rc != SQLITE_ROW) return engine_error(db_);
  // The types are checked before reading because SQLite's column functions would quietly convert a
  // value of another type.
  if (sqlite3_column_type(s.stmt, 0) != SQLITE_BLOB) {
    return base::fail(base::ErrorKind::invalid, "Invalid column type for column data");
  }
  if (sqlite3_column_type(s.stmt, 1) != SQLITE_TEXT) {
    return base::fail(base::ErrorKind::invalid, "Invalid column type for column mime_type");
  }
  auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(s.stmt, 0));
  // SQLite owns the column memory and releases it when the statement is finalized on return, hence
  // the copies. For a zero-length blob the pointer is null and the length 0, which gives empty
  // data.
  Bytes data(blob, blob + sqlite3_column_bytes(s.stmt, 0));
  std::string mime(reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 1)),
                   static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, 1)));
  // The limit equals the length, so nothing is cut, and the two texts differ only if a bad byte
  // was replaced.
  if (lossy_text(Bytes(mime.begin(), mime.end()), mime.size()) != mime) {
    return base::fail(base::ErrorKind::invalid, "Invalid UTF-8 in column mime_type");
  }
  return std::optional<std::pair<Bytes, std::string>>{std::pair{std::move(data), std::move(mime)}};
}

base::Result<GlobalBlobManager> GlobalBlobManager::create() {
  auto manager = BlobManager::open(config::get_config().database_path);
  if (!manager) return std::move(manager).take_error();
  return GlobalBlobManager{std::make_shared<BlobManager>(std::move(*manager))};
}

base::Result<void> init_global_blob_manager(kit::App& app) {
  auto global = GlobalBlobManager::create();
  if (!global) return std::move(global).take_error();
  app.set_global(std::move(*global));
  return {};
}

}  // namespace ulvane::backend
