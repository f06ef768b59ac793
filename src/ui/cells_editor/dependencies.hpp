#pragma once
// Which tasks a task may depend on, in tree order, for the dependency picker.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "src/api/records.hpp"

namespace kit {
class App;
class Window;
}  // namespace kit

namespace ulvane::ui::cells_editor {

using base::Uuid;

struct DependencyCandidate {
  std::string label;
  Uuid cell_id;
  std::size_t depth = 0;
  api::TaskStatus status = api::TaskStatus::Todo;
  friend bool operator==(const DependencyCandidate&, const DependencyCandidate&) = default;
};

// The records are the editor's root trees, each root first, in root order; a cell met twice
// keeps its first record. Left out: the task itself and every task that depends on it,
// directly or through others (a cycle), the task's own descendants, cells without a task,
// hidden tasks, and finished tasks it does not already depend on. Depth counts candidate
// ancestors only.
std::vector<DependencyCandidate> dependency_candidates(const std::vector<api::CellRecord>& records,
                                                       const Uuid& task_id,
                                                       const std::vector<Uuid>& depends_on);

// The first line with something other than white space, untrimmed; "(empty)" without one.
std::string dependency_label(const std::string& content);

// Opens the picker window for a task; the picker saves the ticked ids itself.
class DependencyPickers {
 public:
  virtual ~DependencyPickers() = default;
  virtual void open(const Uuid& task_id, std::vector<DependencyCandidate> candidates,
                    std::vector<Uuid> preselected, kit::Window& window, kit::App& app) = 0;
};
// The application's picker, an App global.
struct GlobalDependencyPickers {
  std::shared_ptr<DependencyPickers> pickers;
};

}  // namespace ulvane::ui::cells_editor
