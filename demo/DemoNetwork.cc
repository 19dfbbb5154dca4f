#include "DemoNetwork.h"

#include <json/json.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "LocalHttp.h"

namespace {

bool parseObject(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), out, nullptr) && out->isObject();
}

}  // namespace

DemoNetwork::~DemoNetwork() { stop(); }

bool DemoNetwork::start(const std::string& launcher, const std::string& scenario, const std::string& workDir,
                        const std::string& logFile, std::string* error) {
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The network ends with the demo however the demo ends (a kill, a
    // crash): the launcher stops its programs on SIGTERM, and they follow
    // it the same way.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    const std::string scenarioArg = "--scenario=" + scenario;
    const std::string workArg = "--workdir=" + workDir;
    execl(launcher.c_str(), launcher.c_str(), scenarioArg.c_str(), workArg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) {
    *error = "cannot start " + launcher;
    return false;
  }
  // The launcher prints where everything listens, then "homenet ready".
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(logFile);
    std::string line;
    bool ready = false;
    while (std::getline(in, line)) ready = ready || line == "homenet ready";
    if (ready) {
      std::ifstream again(logFile);
      while (std::getline(again, line)) take(line);
      return servicePort_ > 0;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = launcher + " did not get the network ready; see " + logFile;
  return false;
}

void DemoNetwork::take(const std::string& line) {
  if (line.rfind("homenet ", 0) != 0) return;
  const std::string rest = line.substr(8);
  const std::size_t space = rest.find(' ');
  Json::Value v;
  if (space == std::string::npos || !parseObject(rest.substr(space + 1), &v)) return;
  const std::string kind = rest.substr(0, space);
  if (kind == "service" && v["port"].isInt()) servicePort_ = v["port"].asInt();
  if (kind == "service" && v["tlsPort"].isInt()) serviceTlsPort_ = v["tlsPort"].asInt();
  if (kind == "service" && v["caFile"].isString()) serviceCaFile_ = v["caFile"].asString();
  if (kind == "device" && v["id"].isInt() && v["control"].isInt()) deviceControl_[v["id"].asInt()] = v["control"].asInt();
  if (kind == "device" && v["id"].isInt() && v["folder"].isString()) deviceFolder_[v["id"].asInt()] = v["folder"].asString();
}

void DemoNetwork::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::string DemoNetwork::deviceLog(int deviceId) const {
  auto found = deviceControl_.find(deviceId);
  if (found == deviceControl_.end()) return "";
  LocalReply log = localRequest(found->second, "GET", "/log");
  return log.status == 200 ? log.body : "";
}

int DemoNetwork::deviceRequestCount(int deviceId) const {
  auto found = deviceControl_.find(deviceId);
  if (found == deviceControl_.end()) return -1;
  LocalReply log = localRequest(found->second, "GET", "/log");
  if (log.status != 200) return -1;
  int lines = 0;
  std::istringstream text(log.body);
  std::string line;
  while (std::getline(text, line)) lines += !line.empty();
  return lines;
}
