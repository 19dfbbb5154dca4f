/*
 * Fills a device record from JSON, compares two records, builds the device's URL and spaces out
 * its connectivity error reports. A missing or mistyped key gives a default, and only a bad id or
 * port makes parseJson return false. The spacing rests on one atomic time, which
 * canReportConnectivityError tests and markConnectivityErrorReported sets, both through now(), so
 * that a replaced clock governs them alike.
 */
#include "core/config/LanDevice.h"

#include <mutex>
#include <utility>

#include "core/config/JsonRead.h"

const char* const LanDevice::kDefaultUser = "vorin";
const char* const LanDevice::kDefaultPass = "vorin";
const char* const LanDevice::kDefaultConnCheckUrl = "/cgi-bin/system.cgi?action=get";

namespace {

std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}
std::function<LanDevice::Clock::time_point()>& clockOverride() {
  static std::function<LanDevice::Clock::time_point()> f;
  return f;
}

}  // namespace

LanDevice::LanDevice(std::shared_ptr<GatewayClient> gc) : gatewayClient(std::move(gc)) {}

LanDevice::LanDevice(const std::string& /*deviceClass*/, std::shared_ptr<GatewayClient> gc, const Json::Value& record)
    : gatewayClient(std::move(gc)) {
  // A derived class is not yet constructed here, so its override could not run. The result is
  // dropped, and a bad id or port just shows as 0.
  LanDevice::parseJson(record);
}

LanDevice::~LanDevice() = default;

bool LanDevice::parseJson(const Json::Value& r) {
  using namespace jsonread;
  bool ok = true;
  uint32_t value = 0;
  switch (uint32(r, "lanDeviceId", &value)) {
    case Uint::kOk: id = value; break;
    case Uint::kAbsent: id = 0; break;
    case Uint::kBad: id = 0; ok = false; break;
  }
  ipAddress = text(r, "ipAddress");
  value = 0;
  switch (uint32(r, "port", &value)) {
    case Uint::kOk: port = value; break;
    case Uint::kAbsent: port = 0; break;
    case Uint::kBad: port = 0; ok = false; break;
  }
  name = text(r, "name");
  shared = boolean(r, "shared");
  ownerEmail = text(r, "ownerEmail");
  mac = text(r, "mac");

  // Cleared first because the loop sets them only when a matching entry turns up; otherwise a
  // second parse would keep the old account. Of repeated names the last wins.
  viewerUser.clear();
  viewerPass.clear();
  const Json::Value& params = member(r, "lanDeviceParams");
  if (params.isArray()) {
    for (Json::ArrayIndex i = 0; i < params.size(); ++i) {
      const Json::Value& p = params[i];
      std::string pname = text(p, "name");
      if (pname == "viewer_user") viewerUser = text(p, "value");
      else if (pname == "viewer_pass") viewerPass = text(p, "value");
    }
  }

  user = text(r, "user", kDefaultUser);
  pass = text(r, "pass", kDefaultPass);
  connCheckUrl = text(r, "connCheckUrl", kDefaultConnCheckUrl);

  const Json::Value& desc = member(r, "deviceDesc");
  make = (desc.isObject() || desc.isNull()) ? text(desc, "make") : std::string();
  return ok;
}

bool LanDevice::differsFrom(const LanDevice& o) const {
  // The gateway is compared by pointer, so an equal record held in another GatewayClient object
  // counts as a difference.
  return id != o.id || getDeviceClass() != o.getDeviceClass() || gatewayClient != o.gatewayClient ||
         ipAddress != o.ipAddress || port != o.port || viewerUser != o.viewerUser || viewerPass != o.viewerPass ||
         connCheckUrl != o.connCheckUrl || name != o.name || user != o.user || pass != o.pass ||
         shared != o.shared || ownerEmail != o.ownerEmail || mac != o.mac || local != o.local || make != o.make;
}

std::string LanDevice::httpUrl(const std::string& path) const {
  std::string url = "http://" + ipAddress + ":" + std::to_string(port);
  if (!path.empty() && path[0] != '/') url += '/';
  return url + path;
}

void LanDevice::setClockForTesting(std::function<Clock::time_point()> f) {
  std::lock_guard<std::mutex> lock(clockMutex());
  clockOverride() = std::move(f);
}

LanDevice::Clock::time_point LanDevice::now() {
  {
    std::lock_guard<std::mutex> lock(clockMutex());
    // The replacement runs with the mutex held, so it must not call now() or setClockForTesting
    // itself.
    if (clockOverride()) return clockOverride()();
  }
  return Clock::now();
}

bool LanDevice::canReportConnectivityError() const {
  int64_t last = lastErrorReport_.load();
  // Tested before the subtraction below, which would overflow with INT64_MIN.
  if (last == kNever) return true;
  int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
  // Division drops the fraction: 30.9 s counts as 30 and is still refused, so reporting reopens at
  // 31 s.
  int64_t elapsedSeconds = (nowNs - last) / 1000000000;
  return elapsedSeconds > kErrorReportSpacing;
}

void LanDevice::markConnectivityErrorReported() {
  lastErrorReport_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count());
}

void LanDevice::keepConnectivityErrorReport(const LanDevice& replaced) {
  lastErrorReport_.store(replaced.lastErrorReport_.load());
}
