/*
 * Builds the process-wide registry of syntax grammars and hands it out as a shared pointer. The
 * registry is filled completely in a local variable and only then put in the slot, so a reader
 * gets either nothing or a loaded registry. Progress and problems are reported in the log alone;
 * neither function returns an error.
 */
#include "src/languages/language_registry.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <mutex>

#include "src/logging/logging.hpp"

namespace ulvane::languages {

namespace {

constexpr const char* kTarget = "ulvane::language_registry";

std::mutex g_slot_mutex;
std::shared_ptr<LanguageRegistry> g_slot;  // written once under the mutex

}  // namespace

void init_global_language_registry(std::shared_ptr<const kit::syntax::SyntaxTheme> theme) {
  auto registry = std::make_shared<LanguageRegistry>();
  ULV_INFO(kTarget, "init_global_language_registry: Setting theme before loading languages");
  // Set before the loop below adds any grammar; keep that order.
  registry->set_theme(std::move(theme));
  ULV_INFO(kTarget, "init_global_language_registry: Registering the kit's built-in languages");
  for (const auto& info : kit::syntax::builtin_grammars()) registry->add(info);
  ULV_INFO(kTarget, "init_global_language_registry: The kit's built-in languages are registered");
  std::vector<std::string> names;
  for (const auto& name : registry->names()) {
    const auto& info = registry->find(name)->info();
    // The log shows the plain name for a language without a display name.
    names.push_back(info.display_name.empty() ? info.name : info.display_name);
  }
  ULV_INFO(kTarget, "init_global_language_registry: Loaded {} languages: {}", names.size(),
           fmt::join(names, ", "));
  // A missing Python grammar is only logged; the registry is installed all the same.
  if (auto python = registry->find("Python"))
    ULV_INFO(kTarget, "init_global_language_registry: Python language is available: {}",
             python->info().display_name);
  else
    ULV_ERROR(kTarget, "init_global_language_registry: Python language is NOT available!");
  ULV_INFO(kTarget, "init_global_language_registry: Syntax theme loaded");
  ULV_INFO(kTarget, "init_global_language_registry: Languages initialised from the kit's set");
  std::lock_guard lock(g_slot_mutex);
  // The first registry stays. A second call has already built a full one by now, which is dropped
  // on return together with its theme.
  if (g_slot) {
    ULV_WARN(kTarget, "Language registry already initialized");
    return;
  }
  g_slot = std::move(registry);
  ULV_INFO(kTarget, "Global language registry initialised for Markdown syntax highlighting");
}

std::shared_ptr<LanguageRegistry> get_global_language_registry() {
  std::lock_guard lock(g_slot_mutex);
  if (!g_slot) ULV_ERROR(kTarget, "get_global_language_registry: Registry not initialized!");
  // Null before initialization, so callers must check. The returned copy shares ownership of the
  // registry and can be used after the lock is released.
  return g_slot;
}

}  // namespace ulvane::languages
