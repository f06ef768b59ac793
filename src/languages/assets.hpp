#pragma once
// The icons and theme definitions compiled into the program, read by relative path. Files
// missing from the table are looked for in the source tree's asset folder, which exists only
// on the machine that built the program.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ulvane::languages {

struct AssetEntry {
  std::string_view path;  // relative, forward slashes
  std::span<const unsigned char> bytes;
};

// Sorted by path in ascending byte order.
std::span<const AssetEntry> embedded_asset_table();

// Embedded bytes are borrowed from the program; bytes read from disk are owned.
class AssetBytes {
 public:
  explicit AssetBytes(std::span<const unsigned char> borrowed)
      : borrowed_(borrowed), is_borrowed_(true) {}
  explicit AssetBytes(std::vector<unsigned char> owned) : owned_(std::move(owned)) {}
  std::span<const unsigned char> bytes() const {
    return is_borrowed_ ? borrowed_ : std::span<const unsigned char>(owned_);
  }
  std::string_view text() const;
  bool borrowed() const { return is_borrowed_; }

 private:
  std::span<const unsigned char> borrowed_;
  std::vector<unsigned char> owned_;
  bool is_borrowed_ = false;
};

class EmbeddedAssets {
 public:
  EmbeddedAssets() = default;
  // Reads missing files from `dev_folder` instead of the source tree's asset folder (tests).
  explicit EmbeddedAssets(std::string dev_folder) : dev_folder_(std::move(dev_folder)) {}

  // Nothing for an empty path; an error "Asset not found: PATH" for an unknown one.
  base::Result<std::optional<AssetBytes>> load(std::string_view path) const;
  // The sorted names of the folder's immediate children (files and folders); never fails.
  std::vector<std::string> list(std::string_view path) const;

 private:
  std::string dev_folder_ = default_dev_folder();
  static std::string default_dev_folder();
};

// The assets as the painter reads them (kit::AssetSource): the bytes at a relative path, none
// for a path the program does not have. Installed once at start-up on the windowed platform.
std::function<std::optional<std::string>(std::string_view)> asset_source(
    EmbeddedAssets assets = EmbeddedAssets());

}  // namespace ulvane::languages
