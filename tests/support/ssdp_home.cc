/*
 * Assembles a simulated home from separate programs: a device, one gateway for each entry given,
 * and a responder that answers searches. start() runs them in that order, because the gateways'
 * configs carry the port the device reported. Each program gets a JSON config and reports back
 * through a ports file. The search port is one value for the whole process, read when the
 * responder's config is written, so setSearchPort() has to come before start(). When net_ is set,
 * it wraps the command lines and supplies the responder's interface.
 */
#include "support/ssdp_home.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "support/tree_paths.h"

namespace testsupport {

namespace {

// The ids the client gives its LAN finds, as the gateways see them.
const uint32_t kFindIds[] = {4294967295u, 4294967294u, 4294967293u, 4294967292u};

// The number after "\"<key>\":" in a ports file; -1 when absent.
int portIn(const std::string& ports, const std::string& key = "port") {
  // The quotes are part of the needle, so "port" does not match inside "lanPort". atoi skips
  // blanks after the colon.
  const std::string needle = "\"" + key + "\":";
  size_t at = ports.find(needle);
  return at == std::string::npos ? -1 : atoi(ports.c_str() + at + needle.size());
}

bool makeFolders(const std::string& path) {
  // For "/a/b/c" this makes "/a" and "/a/b". Their results are ignored, since parents often exist
  // already; a real failure shows in the last mkdir.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

int& searchPortValue() {
  static int port = 1900;
  return port;
}

int takeSearchPort() {
  // Below the kernel's ephemeral range, so no socket bound to port 0 takes
  // one. The lock's descriptor stays open until the process ends.
  const int kFirst = 21900, kCount = 512;
  for (int port = kFirst; port < kFirst + kCount; ++port) {
    const std::string path = "/tmp/homereach-search-port-" + std::to_string(port) + ".lock";
    // Opened for reading first, so that a lock file another user created with mode 0644 still
    // works; flock needs no write access. O_CLOEXEC keeps programs started later from inheriting
    // the descriptor and holding the lock after this process ends.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    // A port whose lock is held elsewhere is passed over without waiting: with 21900 and 21901
    // taken, the result is 21902. The descriptor is left open on purpose, as closing it would
    // release the lock.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return port;
    close(fd);
  }
  ADD_FAILURE() << "no free search port in " << kFirst << ".." << kFirst + kCount - 1;
  return -1;
}

}  // namespace

int searchPort() { return searchPortValue(); }

int ownSearchPort() {
  // Chosen once for the process; later calls return the same port, or the same -1 if none was
  // free.
  static const int port = takeSearchPort();
  return port;
}

void setSearchPort(int port) { searchPortValue() = port; }

bool localSearchClosed() {
  char bound[32];
  // The kernel's table shows ports in hex, so 1900 is looked up as " 00000000:076C ". Only sockets
  // bound to the wildcard address match; one bound to a particular address does not count.
  snprintf(bound, sizeof bound, " 00000000:%04X ", static_cast<unsigned>(searchPort()));
  return readFile("/proc/net/udp").find(bound) == std::string::npos;
}

bool SsdpHome::startProgram(PeerProcess* process, const std::string& name, const std::string& config,
                            std::string* ports, std::string* error) {
  static int serial = 0;
  // The serial number runs across all objects, so several gateways in one folder do not share
  // config, ports or log files, and a ports file left by an earlier program is not mistaken for a
  // new one.
  const std::string tag = name + "-" + std::to_string(++serial);
  const std::string configPath = dir_.writeFile(tag + ".json", config);
  const std::string portsPath = dir_.path() + "/" + tag + ".ports";
  std::vector<std::string> argv = command({std::string(testsupport::testbedDir()) + "/testbed-" + name,
                                           "--config=" + configPath, "--ports-file=" + portsPath});
  if (!process->start(argv, dir_.path() + "/" + tag + ".log") || !waitForFile(portsPath, ports)) {
    *error = "testbed-" + name + " did not start: " + process->log();
    return false;
  }
  return true;
}

bool SsdpHome::start(const std::vector<HomeGateway>& gateways, const std::string& answersJson, std::string* error) {
  folder_ = dir_.path() + "/device";
  if (!makeFolders(folder_ + "/Disk1")) {
    *error = "cannot make the device's folder";
    return false;
  }
  std::string ports;
  if (!startProgram(&device_, "device", "{\"id\": 4294967295, \"port\": 0, \"folder\": \"" + folder_ + "\"}", &ports,
                    error))
    return false;
  deviceControl_ = portIn(ports, "control");
  const std::string device = "{\"host\": \"127.0.0.1\", \"port\": " + std::to_string(portIn(ports)) + "}";
  std::string devices;
  // All four ids lead to the same device, whichever of them the client uses.
  for (uint32_t id : kFindIds) devices += (devices.empty() ? "" : ", ") + ("\"" + std::to_string(id) + "\": " + device);
  for (const HomeGateway& g : gateways) {
    // Stored before it is started, so that log() includes the output of a gateway that failed to
    // come up.
    gateways_.emplace_back(new PeerProcess);
    std::string config = "{\"id\": " + std::to_string(g.id) + ", \"version\": \"3.4\", \"lanHost\": \"" + g.address +
                         "\", \"lanPort\": 15700, \"publicPort\": 0, \"devices\": {" + devices + "}" +
                         (g.infoJson.empty() ? "" : ", \"info\": " + g.infoJson) + "}";
    if (!startProgram(gateways_.back().get(), "gateway", config, &ports, error)) return false;
  }
  // Without net_ the responder binds to the SSDP multicast group itself rather than the wildcard
  // address, so localSearchClosed() does not see it.
  const std::string bind = net_ ? "0.0.0.0" : "239.255.255.250";
  const std::string interface = net_ ? net_->homeAddress(0) : "127.0.0.1";
  std::string responder = "{\"bind\": \"" + bind + "\", \"interface\": \"" + interface +
                          "\", \"port\": " + std::to_string(searchPort()) +
                          (answersJson.empty() ? "" : ", \"answers\": " + answersJson) + "}";
  return startProgram(&responder_, "ssdp", responder, &ports, error);
}

std::vector<std::string> SsdpHome::command(const std::vector<std::string>& argv) const {
  return net_ ? net_->homeCommand(argv) : argv;
}

bool SsdpHome::putFile(const std::string& devicePath, const std::string& bytes) const {
  const std::string path = folder_ + devicePath;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write. Its result matters
  // because buffered bytes may only fail to reach the disk at this point.
  return fclose(f) == 0 && ok;
}

std::vector<HomeNetRequest> SsdpHome::deviceRequests() const {
  // Until a device has reported its control port there is no log to read, and the list is empty.
  return deviceControl_ < 0 ? std::vector<HomeNetRequest>{} : HomeNet::readLog(deviceControl_);
}

int SsdpHome::received(int bytes) const {
  const std::string log = responder_.log();
  // The words on both sides pin the number: a count for 12 bytes does not pick up "received 120
  // from ".
  const std::string needle = "received " + std::to_string(bytes) + " from ";
  int count = 0;
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
  return count;
}

std::string SsdpHome::log() const {
  std::string all = responder_.log();
  for (const auto& g : gateways_) all += g->log();
  return all + device_.log();
}

}  // namespace testsupport
