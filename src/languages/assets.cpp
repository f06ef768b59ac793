/*
 * Finds assets by relative path, first in the table compiled into the program and then, if a
 * development folder is set, on disk. load returns the bytes of one asset, list merges the child
 * names from both places, and asset_source wraps load in a function for a reader that only needs
 * bytes or nothing.
 */
#include "src/languages/assets.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <unicode/utf8.h>

namespace ulvane::languages {

namespace {

bool valid_utf8(std::string_view s) {
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    // U8_NEXT moves `i` forward and sets `c` negative on an ill-formed sequence.
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::string EmbeddedAssets::default_dev_folder() {
#ifdef ULVANE_ASSETS_DEV_DIR
  return ULVANE_ASSETS_DEV_DIR;
#else
  return {};
#endif
}

std::string_view AssetBytes::text() const {
  auto b = bytes();
  // The view points into the program or into this object's own vector, so it must not outlive the
  // object.
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

base::Result<std::optional<AssetBytes>> EmbeddedAssets::load(std::string_view path) const {
  if (path.empty()) return std::optional<AssetBytes>{};
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  auto table = embedded_asset_table();
  // The binary search relies on the table being sorted by path in byte order; an entry out of
  // order could be missed.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const AssetEntry& e, const std::string& k) { return e.path < k; });
  if (it != table.end() && it->path == key) return std::optional<AssetBytes>(AssetBytes(it->bytes));
  if (!dev_folder_.empty()) {
    std::filesystem::path file = std::filesystem::path(dev_folder_) / std::string(path);
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) {
      std::ifstream in(file, std::ios::binary);
      std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      // A file that could not be opened has its fail bit set and falls through to the "not found"
      // error.
      if (in.good() || in.eof()) return std::optional<AssetBytes>(AssetBytes(std::move(bytes)));
    }
  }
  return base::fail(base::ErrorKind::not_found, "Asset not found: {}", path);
}

std::vector<std::string> EmbeddedAssets::list(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // The closing slash keeps "icons" from matching "icons_old/a.svg". An empty path gives an empty
  // prefix, which matches every entry.
  std::string prefix = path.empty() ? "" : std::string(path) + "/";
  std::set<std::string> names;
  for (const auto& e : embedded_asset_table()) {
    if (!e.path.starts_with(prefix)) continue;
    std::string_view rest = e.path.substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == 0) continue;
    // Only the first component is kept: under "icons", "icons/files/c.svg" gives "files". The set
    // drops repeats and keeps the names sorted.
    names.emplace(slash == std::string_view::npos ? rest : rest.substr(0, slash));
  }
  if (!dev_folder_.empty()) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(dev_folder_) / std::string(path);
    if (std::filesystem::is_directory(dir, ec)) {
      // The error_code overloads avoid exceptions; an error ends the loop and the names found so
      // far are kept.
      for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
           it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Hidden files and names that are not valid UTF-8 are left out.
        if (!name.empty() && name[0] != '.' && valid_utf8(name)) names.insert(name);
      }
    }
  }
  return {names.begin(), names.end()};
}

std::function<std::optional<std::string>(std::string_view)> asset_source(EmbeddedAssets assets) {
  return [assets = std::move(assets)](std::string_view path) -> std::optional<std::string> {
    auto loaded = assets.load(path);
    // An error and an empty path both become "none", so the caller cannot tell them apart.
    if (!loaded || !*loaded) return std::nullopt;
    // Copied, because bytes read from disk are freed with `loaded` on return.
    return std::string((*loaded)->text());
  };
}

}  // namespace ulvane::languages
