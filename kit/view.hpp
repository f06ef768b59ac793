/*
 * Wraps an entity together with a function that renders it, so that views of different types can
 * be held as one type. Identity, validity and equality come from the entity alone; the render
 * function plays no part in comparisons.
 */
#pragma once
// A view is an entity whose type renders an element: `Element render(Window&, Context<T>&)`.
#include <functional>
#include <memory>

#include "kit/entity.hpp"

namespace kit {

class Element;
class Window;
class App;

class AnyView {
 public:
  AnyView() = default;
  AnyView(AnyEntity entity, std::function<Element(Window&, App&)> render)
      : entity_(std::move(entity)),
        render_(std::make_shared<std::function<Element(Window&, App&)>>(std::move(render))) {}
  template <typename T>
  static AnyView from(const Entity<T>& entity);

  const AnyEntity& entity() const { return entity_; }
  EntityId id() const { return entity_.id(); }
  bool valid() const { return entity_.valid(); }
  Element render(Window& window, App& app) const;
  bool operator==(const AnyView& o) const { return entity_ == o.entity_; }

 private:
  AnyEntity entity_;
  // Shared, so copies of a view use one function object; null in a default-constructed view.
  std::shared_ptr<std::function<Element(Window&, App&)>> render_;
};

}  // namespace kit
