/*
 * Switches the discoverer's static search settings between loopback and its defaults, and applies
 * the loopback set through a GoogleTest environment registered during static initialisation.
 */
#include "nas/local_search.h"

#include <gtest/gtest.h>

#include "nas/client/BrennockLanDeviceDiscoverer.h"
#include "support/ssdp_home.h"

namespace testsupport {

void LocalSearch::useLoopback() {
  BrennockLanDeviceDiscoverer::setMulticastInterfaceForTesting("127.0.0.1");
  // Must precede the next call, which reads the port back through searchPort() to give the
  // discoverer the same one.
  setSearchPort(ownSearchPort());
  BrennockLanDeviceDiscoverer::setSearchPortForTesting(searchPort());
  BrennockLanDeviceDiscoverer::setWindowScaleForTesting(kWindowScale);
}

void LocalSearch::restoreDefaults() {
  BrennockLanDeviceDiscoverer::setMulticastInterfaceForTesting("0.0.0.0");
  setSearchPort(BrennockLanDeviceDiscoverer::kSsdpPort);
  BrennockLanDeviceDiscoverer::setSearchPortForTesting(searchPort());
  BrennockLanDeviceDiscoverer::setWindowScaleForTesting(1.0f);
}

namespace {

// Has no TearDown, and SetUp runs once per test run, not before each test, so changed settings
// carry over into later tests.
class LocalSearchEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { LocalSearch::useLoopback(); }
};

// Registered before main runs; GoogleTest owns it.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new LocalSearchEnvironment);

}  // namespace

}  // namespace testsupport
