// papa::singleton<T>: gives T (which derives from it) exactly one
// process-wide instance, built on the first instance() call and destroyed at
// process exit. Concurrent first calls build it once (function-local static).
#ifndef CORE_REGISTRY_SINGLETON_H_
#define CORE_REGISTRY_SINGLETON_H_

namespace papa {

template <class T>
class singleton {
 public:
  virtual ~singleton() = default;

  static T& instance() {
    static T the_instance;
    return the_instance;
  }

 protected:
  singleton() = default;
  singleton(const singleton&) = delete;
  singleton& operator=(const singleton&) = delete;
};

}  // namespace papa

#endif  // CORE_REGISTRY_SINGLETON_H_
