// LanDevice: the record of one device behind a gateway client (a storage
// device, a camera) as the service describes it or a LAN discoverer found
// it. It is the base class of the applications' device
// classes; each registers its class under a device-class name in the
// LanDevice registry, and the configuration makes every device of the
// account's reply through that registry.
//
// Two registries serve the two applications (the configuration picks one
// by its profile, see ConfigurationImpl):
//   LanDeviceRegistry        papa::factory<LanDevice, std::string, 1,
//                            shared_ptr<GatewayClient>>   storage application
//   LanDeviceRecordRegistry  papa::factory<LanDevice, std::string, 3,
//                            std::string, shared_ptr<GatewayClient>,
//                            const Json::Value&>          camera application
// A class of the second kind passes the record to the record constructor
// below, which reads the common fields.
//
// Records are shared (the configuration's map, the gateway client's
// lanDevices, the applications and the tunnels' requests hold them) and,
// apart from the connectivity-error time, read and written on the
// event-loop thread.
#ifndef CORE_CONFIG_LANDEVICE_H_
#define CORE_CONFIG_LANDEVICE_H_

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/config/GatewayClient.h"
#include "core/registry/factory.h"

class LanDevice {
 public:
  using Clock = std::chrono::steady_clock;

  static const char* const kDefaultUser;          // "vorin"
  static const char* const kDefaultPass;          // "vorin"
  static const char* const kDefaultConnCheckUrl;  // "/cgi-bin/system.cgi?action=get"
  // A device reports connectivity errors at most once in this many whole
  // seconds.
  static constexpr int kErrorReportSpacing = 30;

  // Every field at its default; connCheckUrl, user and pass stay empty
  // until parseJson.
  explicit LanDevice(std::shared_ptr<GatewayClient> gatewayClient);
  // As above, then the base parseJson of record (the camera application's
  // registry passes the class name and the record).
  LanDevice(const std::string& deviceClass, std::shared_ptr<GatewayClient> gatewayClient, const Json::Value& record);
  virtual ~LanDevice();
  LanDevice(const LanDevice&) = delete;
  LanDevice& operator=(const LanDevice&) = delete;

  // Fills the fields from the service's record of the device; a key that is
  // absent or of the wrong type gives the field's default. Never throws.
  // Returns false when "lanDeviceId" or "port" is present but not an
  // unsigned 32-bit number (those fields then keep their defaults); the
  // configuration skips such a device.
  virtual bool parseJson(const Json::Value& record);
  virtual std::string getDeviceClass() const = 0;
  // True at the first difference of id, class, the gateway record's
  // identity, the address, the accounts, name, sharing, mac, local or make.
  virtual bool differsFrom(const LanDevice& other) const;

  // "http://" address ":" port, then path with one "/" before it (none when
  // path is empty).
  std::string httpUrl(const std::string& path) const;

  void setUpdateCache(bool value) { updateCache_.store(value); }
  bool updateCache() const { return updateCache_.load(); }
  // Reads and clears the flag in one step, so one request carries it.
  bool takeUpdateCache() { return updateCache_.exchange(false); }

  // True when no report was made yet, or the last one is more than 30
  // whole seconds old on the monotonic clock.
  bool canReportConnectivityError() const;
  void markConnectivityErrorReported();
  // Takes the last report's time of the record this one replaces, so a
  // changed record does not reopen the spacing.
  void keepConnectivityErrorReport(const LanDevice& replaced);

  // The monotonic clock the report spacing is measured with; tests replace
  // it (an empty function restores the steady clock).
  static void setClockForTesting(std::function<Clock::time_point()> now);
  static Clock::time_point now();

  uint32_t id = 0;
  std::shared_ptr<GatewayClient> gatewayClient;
  std::string ipAddress;
  uint32_t port = 0;
  std::string viewerUser;
  std::string viewerPass;
  std::string connCheckUrl;
  std::string name;
  std::string user;
  std::string pass;
  bool shared = false;
  std::string ownerEmail;
  std::string mac;
  bool local = false;
  std::string make;

 private:
  std::atomic<bool> updateCache_{false};
  // Nanoseconds of Clock at the last report; kNever before the first.
  static constexpr int64_t kNever = INT64_MIN;
  std::atomic<int64_t> lastErrorReport_{kNever};
};

// The discoverers of devices on the local network belong to the
// applications; the configuration makes each registered one by name and
// starts it with a report callback. A discoverer keeps itself alive while
// it searches (shared_from_this).
class LanDeviceDiscoverer : public std::enable_shared_from_this<LanDeviceDiscoverer> {
 public:
  using Report = std::function<void(std::shared_ptr<LanDevice>, std::shared_ptr<GatewayClient>)>;

  virtual ~LanDeviceDiscoverer() = default;
  // Calls report on the event-loop thread for each device found.
  virtual void start(Report report) = 0;
};

using LanDeviceRegistry = papa::factory<LanDevice, std::string, 1, std::shared_ptr<GatewayClient>>;
using LanDeviceRecordRegistry =
    papa::factory<LanDevice, std::string, 3, std::string, std::shared_ptr<GatewayClient>, const Json::Value&>;
using LanDeviceDiscovererRegistry = papa::factory<LanDeviceDiscoverer, std::string, 0>;

#endif  // CORE_CONFIG_LANDEVICE_H_
