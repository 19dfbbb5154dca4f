/*
 * Checks the process-wide table from port to tunnel: lookup, replacement, removal by tunnel, a
 * version number that moves with changes but not with lookups, and emptying when the runtime is
 * destroyed. The tests share one singleton map, so the fixture clears it after each of them.
 */
#include "core/tunnel/ice/IcePortMap.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/CoreRegistration.h"
#include "core/runtime/GlobalEnv.h"

namespace {

// The tunnel type is only ever handled by pointer here; two distinct
// addresses stand for two tunnels and are never dereferenced.
struct TwoTunnels {
  std::shared_ptr<std::array<int, 2>> anchor = std::make_shared<std::array<int, 2>>();
  // Aliasing pointers: both share the anchor's reference count, so a copy held by the map keeps
  // the array alive, and releasing the last one frees the array without running a tunnel
  // destructor.
  std::shared_ptr<TunnelViaICESpecific> a{anchor, reinterpret_cast<TunnelViaICESpecific*>(&(*anchor)[0])};
  std::shared_ptr<TunnelViaICESpecific> b{anchor, reinterpret_cast<TunnelViaICESpecific*>(&(*anchor)[1])};
};

class IcePortMapTest : public ::testing::Test {
 protected:
  void TearDown() override { IcePortMap::instance().clear(); }
  IcePortMap& map_ = IcePortMap::instance();
};

TEST_F(IcePortMapTest, FindsReplacesAndForgetsTunnels) {
  TwoTunnels t;
  EXPECT_EQ(map_.findTunnel(4000), nullptr);
  map_.registerPort(4000, t.a);
  map_.registerPort(4001, t.a);
  map_.registerPort(4002, t.a);
  map_.registerPort(4002, t.b);  // replaces
  EXPECT_EQ(map_.findTunnel(4000), t.a);
  EXPECT_EQ(map_.findTunnel(4002), t.b);

  // Removal goes by current owner: 4000 and 4001 go, while 4002 stays because b had replaced a
  // there.
  map_.unregisterTunnel(t.a);
  EXPECT_EQ(map_.findTunnel(4000), nullptr);
  EXPECT_EQ(map_.findTunnel(4001), nullptr);
  EXPECT_EQ(map_.findTunnel(4002), t.b);
}

TEST_F(IcePortMapTest, EveryChangeMovesTheVersionOnAndALookupDoesNot) {
  TwoTunnels t;
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"register", [&] { map_.registerPort(4000, t.a); }},
      {"replace", [&] { map_.registerPort(4000, t.b); }},
      {"unregister", [&] { map_.unregisterTunnel(t.b); }},
      {"clear", [&] { map_.clear(); }},
  };
  // The changes run in order on one map: unregistering b finds port 4000 only because the replace
  // step gave it to b.
  for (const auto& c : changes) {
    const std::uint64_t before = map_.version();
    map_.findTunnel(4000);
    EXPECT_EQ(map_.version(), before) << "lookup before " << c.name;
    c.change();
    EXPECT_NE(map_.version(), before) << c.name;
  }
}

TEST_F(IcePortMapTest, TheRuntimesStopForgetsEveryPortAndReleasesTheTunnels) {
  TwoTunnels t;
  std::weak_ptr<std::array<int, 2>> anchor = t.anchor;
  ASSERT_EQ(createCoreRuntime(), 1);
  map_.registerPort(4000, t.a);
  map_.registerPort(4001, t.b);
  // The weak pointer now expires only once both map entries are released.
  t = TwoTunnels();  // the map holds the only references now
  EXPECT_FALSE(anchor.expired());

  GlobalEnv::destroy();
  EXPECT_EQ(map_.findTunnel(4000), nullptr);
  EXPECT_EQ(map_.findTunnel(4001), nullptr);
  EXPECT_TRUE(anchor.expired());

  // The next runtime object starts with no ports.
  ASSERT_EQ(createCoreRuntime(), 1);
  EXPECT_EQ(map_.findTunnel(4000), nullptr);
  GlobalEnv::destroy();
}

}  // namespace
