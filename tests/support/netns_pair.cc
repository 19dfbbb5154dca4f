/*
 * Builds two network namespaces joined by a veth pair by running the ip program, and deletes them
 * with the object. create() has to succeed before enterPhone() or homeCommand() is of use, since
 * it fills in the names they work from. Its ip calls go through run(), which turns a failed
 * command into an error text; the destructor ignores failures.
 */
#include "support/netns_pair.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/peer_process.h"
#include "support/privilege.h"

namespace testsupport {

bool NetnsPair::available() { return cannotMakeNetworkNamespace().empty() && !findProgram("ip").empty(); }

NetnsPair::~NetnsPair() {
  if (!made_) return;
  std::string ip = findProgram("ip");
  runCommand({ip, "netns", "del", home_});
  runCommand({ip, "netns", "del", phone_});
}

bool NetnsPair::run(const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> argv = {findProgram("ip")};
  argv.insert(argv.end(), args.begin(), args.end());
  if (runCommand(argv) == 0) return true;
  *error = "failed:";
  for (const auto& a : argv) *error += " " + a;
  return false;
}

bool NetnsPair::create(int homeAddresses, std::string* error) {
  if (!available()) {
    *error = "network namespaces need root and ip";
    return false;
  }
  const std::string tag = std::to_string(getpid());
  phone_ = "hr-phone-" + tag;
  home_ = "hr-home-" + tag;
  // Linux allows 15 characters in an interface name; even a seven-digit process ID gives only 10,
  // as in hrp4194304.
  const std::string vp = "hrp" + tag, vh = "hrh" + tag;
  if (!run({"netns", "add", phone_}, error)) return false;
  // Set once the first namespace exists, so the destructor also cleans up when a later step fails.
  made_ = true;
  if (!run({"netns", "add", home_}, error)) return false;
  bool ok = run({"link", "add", vp, "netns", phone_, "type", "veth", "peer", "name", vh, "netns", home_}, error);
  for (const std::string& ns : {phone_, home_}) {
    const std::string dev = ns == phone_ ? vp : vh;
    // After the first failure ok stays false and no further command runs, so *error keeps that
    // failure's text.
    ok = ok && run({"-n", ns, "link", "set", "lo", "up"}, error) && run({"-n", ns, "link", "set", dev, "up"}, error) &&
         run({"-n", ns, "route", "add", "224.0.0.0/4", "dev", dev}, error);
  }
  ok = ok && run({"-n", phone_, "addr", "add", phoneAddress() + "/24", "dev", vp}, error);
  for (int i = 0; ok && i < homeAddresses; ++i) ok = run({"-n", home_, "addr", "add", homeAddress(i) + "/24", "dev", vh}, error);
  return ok;
}

bool NetnsPair::enterPhone(std::string* error) {
  const std::string path = "/run/netns/" + phone_;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
    *error = "cannot enter " + path + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

std::vector<std::string> NetnsPair::homeCommand(const std::vector<std::string>& argv) const {
  std::vector<std::string> out = {findProgram("ip"), "netns", "exec", home_};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

}  // namespace testsupport
