// The class registry: one factory per base class makes objects of derived
// classes by a string key, so callers never name the derived type.
//
//   papa::factory<Base, Key, N, Args...>   the registry of Base; its classes
//                                          are constructed from N arguments
//                                          of types Args...
//   papa::registra_base<...>               the abstract creator
//   papa::registra<Base, Derived, Key, N, Args...>
//                                          registers Derived under a key
//
// Invariants: keys are compared exactly (byte strings, case-sensitive); the
// first registration of a key stays and later ones are ignored; registrations
// are never removed; every Create makes a new object. Tests alone may put a
// stand-in under a registered key with Replace and put the original back. The map is guarded by a
// mutex so registrations may happen while other threads create objects; the
// lock is not held while a constructor runs, so constructors may use
// registries themselves.
#ifndef CORE_REGISTRY_FACTORY_H_
#define CORE_REGISTRY_FACTORY_H_

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/registry/exception.h"
#include "core/registry/singleton.h"

namespace papa {

template <class Base, class Key, std::size_t N, class... Args>
class registra_base {
  static_assert(sizeof...(Args) == N, "N must be the number of constructor argument types");

 public:
  virtual std::shared_ptr<Base> Create(Args... args) const = 0;
  virtual ~registra_base() = default;
};

template <class Base, class Key, std::size_t N, class... Args>
class factory : public singleton<factory<Base, Key, N, Args...>> {
 public:
  using creator = registra_base<Base, Key, N, Args...>;

  ~factory() override = default;

  // Adds key -> c unless key is present; true when it was added.
  bool Register(const Key& key, std::shared_ptr<creator> c) {
    std::lock_guard<std::mutex> lock(mutex_);
    return creators_.emplace(key, std::move(c)).second;
  }

  // Tests only: c under key whatever is there; returns what it replaced
  // (empty when nothing), for the test to put back. An empty c removes key.
  std::shared_ptr<creator> Replace(const Key& key, std::shared_ptr<creator> c) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<creator> old;
    auto it = creators_.find(key);
    if (it != creators_.end()) {
      old = std::move(it->second);
      creators_.erase(it);
    }
    if (c) creators_.emplace(key, std::move(c));
    return old;
  }

  // A new object of the class registered under key; throws
  // unregistered_creator when there is none. Exceptions of the constructor
  // pass through.
  std::shared_ptr<Base> Create(const Key& key, Args... args) const {
    std::shared_ptr<creator> c;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = creators_.find(key);
      if (it == creators_.end()) throw unregistered_creator();
      c = it->second;
    }
    return c->Create(std::forward<Args>(args)...);
  }

 private:
  friend class singleton<factory>;
  factory() = default;

  mutable std::mutex mutex_;
  std::map<Key, std::shared_ptr<creator>> creators_;
};

// Constructing a registra registers a copy of it under key in the factory of
// Base. Registration functions keep one as a function-local static so that
// the registration runs once per process.
template <class Base, class Derived, class Key, std::size_t N, class... Args>
class registra : public registra_base<Base, Key, N, Args...> {
 public:
  using factory_type = factory<Base, Key, N, Args...>;

  explicit registra(const Key& key) {
    factory_type::instance().Register(key, std::shared_ptr<registra>(new registra(*this)));
  }
  registra(const registra&) = default;

  // make_shared also links enable_shared_from_this in Derived.
  std::shared_ptr<Base> Create(Args... args) const override {
    return std::make_shared<Derived>(std::forward<Args>(args)...);
  }
};

}  // namespace papa

#endif  // CORE_REGISTRY_FACTORY_H_
