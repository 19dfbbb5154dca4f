// Raised by GlobalEnv::getInstance when no runtime object exists (before
// create, or once destroy has been called).
#ifndef CORE_RUNTIME_GLOBALENVNOTPRESENTEXCEPTION_H_
#define CORE_RUNTIME_GLOBALENVNOTPRESENTEXCEPTION_H_

#include <stdexcept>

class GlobalEnvNotPresentException : public std::runtime_error {
 public:
  GlobalEnvNotPresentException();
  ~GlobalEnvNotPresentException() override;
};

#endif  // CORE_RUNTIME_GLOBALENVNOTPRESENTEXCEPTION_H_
