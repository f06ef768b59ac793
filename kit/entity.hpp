/*
 * Lets entity state be held and observed through one shared slot that carries two separate counts:
 * the shared_ptr count keeps the slot's memory, while `strong` decides how long the state lives.
 * Strong handles raise `strong` when made or copied and lower it when dropped, and the one that
 * brings it to zero calls entity_strong_released. Weak handles only share the slot, so they can
 * still ask about the state after it has gone, and an upgrade makes a new strong handle on the
 * same slot.
 */
#pragma once
// Entity handles. The App owns every entity's state; handles are reference counted and the
// state is released (with its release hooks) once the last strong handle is gone.
// Handles belong to the main thread: their counts are plain integers, so debug builds abort
// when one is copied, dropped or upgraded anywhere else.
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <typeindex>

namespace kit {

class App;

using EntityId = uint64_t;

struct EntitySlot {
  EntityId id = 0;
  std::type_index type = typeid(void);
  App* app = nullptr;  // cleared when the App goes away first
  void* value = nullptr;
  void (*destroy)(void*) = nullptr;
  size_t strong = 0;
  bool leased = false;
  bool released = false;
  // Taken when the slot is constructed, so a slot must be created on the thread that will use its
  // handles.
  std::thread::id thread = std::this_thread::get_id();
};

void entity_strong_released(EntitySlot& slot);
[[noreturn]] void entity_used_off_main_thread(const EntitySlot& slot);

inline void check_entity_thread([[maybe_unused]] const EntitySlot& slot) {
#ifndef NDEBUG
  if (std::this_thread::get_id() != slot.thread) entity_used_off_main_thread(slot);
#endif
}

class AnyEntity {
 public:
  AnyEntity() = default;
  explicit AnyEntity(std::shared_ptr<EntitySlot> slot) : slot_(std::move(slot)) { acquire(); }
  AnyEntity(const AnyEntity& o) : slot_(o.slot_) { acquire(); }
  // A move hands over the source's share of `strong` without touching the count; the emptied
  // source then releases nothing.
  AnyEntity(AnyEntity&& o) noexcept : slot_(std::move(o.slot_)) {}
  AnyEntity& operator=(const AnyEntity& o) {
    if (this != &o) {
      AnyEntity copy(o);
      std::swap(slot_, copy.slot_);
    }
    return *this;
  }
  AnyEntity& operator=(AnyEntity&& o) noexcept {
    if (this != &o) {
      // The old slot waits in a local until this block ends, after slot_ has its new value, so
      // code run by its release never finds this handle half assigned.
      AnyEntity old(std::move(*this));
      slot_ = std::move(o.slot_);
    }
    return *this;
  }
  ~AnyEntity() { release(); }

  EntityId id() const { return slot_ ? slot_->id : 0; }
  bool valid() const { return slot_ != nullptr; }
  std::type_index type() const { return slot_ ? slot_->type : typeid(void); }
  bool operator==(const AnyEntity& o) const { return id() == o.id(); }
  const std::shared_ptr<EntitySlot>& slot() const { return slot_; }

 protected:
  void acquire() {
    if (!slot_) return;
    check_entity_thread(*slot_);
    ++slot_->strong;
  }
  void release() {
    if (!slot_) return;
    check_entity_thread(*slot_);
    // Called before the reset below, so the slot outlives the call even when this handle was its
    // last owner.
    if (--slot_->strong == 0) entity_strong_released(*slot_);
    slot_.reset();
  }
  std::shared_ptr<EntitySlot> slot_;
};

template <typename T>
class WeakEntity;

template <typename T>
class Entity : public AnyEntity {
 public:
  Entity() = default;
  // T is not checked against the slot's type; the caller must pass a slot whose value is a T.
  explicit Entity(std::shared_ptr<EntitySlot> slot) : AnyEntity(std::move(slot)) {}
  WeakEntity<T> downgrade() const;
};

class AnyWeakEntity {
 public:
  AnyWeakEntity() = default;
  explicit AnyWeakEntity(std::shared_ptr<EntitySlot> slot) : slot_(std::move(slot)) {}
  bool alive() const {
    if (!slot_) return false;
    check_entity_thread(*slot_);
    return slot_->strong > 0 && !slot_->released && slot_->value;
  }
  EntityId id() const { return slot_ ? slot_->id : 0; }
  bool operator==(const AnyWeakEntity& o) const { return id() == o.id(); }
  std::optional<AnyEntity> upgrade() const {
    if (!alive()) return std::nullopt;
    return AnyEntity(slot_);
  }

 protected:
  std::shared_ptr<EntitySlot> slot_;
};

template <typename T>
class WeakEntity : public AnyWeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(std::shared_ptr<EntitySlot> slot) : AnyWeakEntity(std::move(slot)) {}
  std::optional<Entity<T>> upgrade() const {
    if (!alive()) return std::nullopt;
    return Entity<T>(slot_);
  }
};

template <typename T>
WeakEntity<T> Entity<T>::downgrade() const {
  return WeakEntity<T>(slot_);
}

}  // namespace kit
