// Exceptions of the class registry. papa::exception is the root of the
// registry's own exceptions and deliberately does not derive from
// std::exception; callers that want it catch it by this type.
#ifndef CORE_REGISTRY_EXCEPTION_H_
#define CORE_REGISTRY_EXCEPTION_H_

namespace papa {

class exception {
 public:
  virtual ~exception();
  virtual const char* what() const;
};

// Raised by factory::Create for a key that no class registered.
class unregistered_creator : public exception {
 public:
  ~unregistered_creator() override;
  const char* what() const override;
};

}  // namespace papa

#endif  // CORE_REGISTRY_EXCEPTION_H_
