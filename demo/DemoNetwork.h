// DemoNetwork: the simulated home network of the demo, started by
// testbed-homenet from a scenario file and stopped with it, also when the
// demo dies without stopping it (the launcher has SIGTERM as its parent-
// death signal). It reads what the launcher prints: the service's port,
// each device's control port and folder.
#ifndef DEMO_DEMONETWORK_H_
#define DEMO_DEMONETWORK_H_

#include <sys/types.h>

#include <map>
#include <string>

#include "demo/common/ChildProgram.h"

class DemoNetwork {
 public:
  DemoNetwork() = default;
  ~DemoNetwork();
  DemoNetwork(const DemoNetwork&) = delete;
  DemoNetwork& operator=(const DemoNetwork&) = delete;

  // Starts the launcher and waits (at most 60 s) for "homenet ready".
  // The launcher's own output goes to logFile.
  bool start(const std::string& launcher, const std::string& scenario, const std::string& workDir,
             const std::string& logFile, std::string* error);
  void stop();
  // The launcher's process; -1 when none runs.
  pid_t pid() const { return launcher_.pid(); }

  // The service's root, "http://127.0.0.1:<port>"; its application
  // endpoint below it.
  std::string serviceRoot() const { return "http://127.0.0.1:" + std::to_string(servicePort_); }
  std::string serviceUrl() const { return "http://127.0.0.1:" + std::to_string(servicePort_) + "/app"; }
  // The service's site over TLS, and the PEM file of the CA that signed its
  // certificate.
  std::string serviceSecureSite() const { return "https://localhost:" + std::to_string(serviceTlsPort_); }
  const std::string& serviceCaFile() const { return serviceCaFile_; }
  // The requests a device has read so far; -1 when it cannot be asked.
  int deviceRequestCount(int deviceId) const;
  // Its log, one request a line as the device keeps it.
  std::string deviceLog(int deviceId) const;
  // The folder it serves; empty when unknown.
  std::string deviceFolder(int deviceId) const {
    auto found = deviceFolder_.find(deviceId);
    return found != deviceFolder_.end() ? found->second : "";
  }

 private:
  void take(const std::string& line);

  ChildProgram launcher_;
  int servicePort_ = -1;
  int serviceTlsPort_ = -1;
  std::string serviceCaFile_;
  std::map<int, int> deviceControl_;
  std::map<int, std::string> deviceFolder_;
};

#endif  // DEMO_DEMONETWORK_H_
