#pragma once
// Focus handles: identities that elements track so a window knows its focus path.
#include <cstdint>
#include <memory>

namespace kit {

class Window;

struct FocusId {
  uint64_t value = 0;
  bool operator==(const FocusId&) const = default;
  auto operator<=>(const FocusId&) const = default;
};

class FocusHandle {
 public:
  FocusHandle() = default;
  static FocusHandle create();
  FocusId id() const { return state_ ? FocusId{state_->id} : FocusId{}; }
  bool valid() const { return state_ != nullptr; }
  // Compared by identity: two handles are equal when they are copies of one.
  bool operator==(const FocusHandle& o) const { return state_ == o.state_; }

  void focus(Window& window) const;
  bool is_focused(const Window& window) const;
  // This handle's element or anything inside it holds the focus (as of the last frame).
  bool contains_focused(const Window& window) const;
  // The focused handle's element lies within this one's, or is it.
  bool within_focused(const Window& window) const;

  struct State {
    uint64_t id;
  };
  std::weak_ptr<State> downgrade() const { return state_; }
  static FocusHandle from(std::shared_ptr<State> s) {
    FocusHandle h;
    h.state_ = std::move(s);
    return h;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kit
