// A runtime object per test plus helpers to make connections by key and to
// let the loop run a while before checking that nothing more happened.
#ifndef TESTS_CORE_NET_CONNECTION_FIXTURE_H_
#define TESTS_CORE_NET_CONNECTION_FIXTURE_H_

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/net/recording_handler.h"
#include "core/net/Connection.h"
#include "support/loop_fixture.h"

class ConnectionTest : public LoopTest {
 protected:
  static std::shared_ptr<Connection> make(const std::string& key) {
    return ConnectionFactory::instance().Create(key, nullptr);
  }

  std::shared_ptr<RecordingHandler> attachHandler(const std::shared_ptr<Connection>& connection) {
    auto handler = std::make_shared<RecordingHandler>(env_);
    connection->setEventHandler(handler);
    return handler;
  }

  // Lets the loop run a few passes and a little time, so an event that
  // should not come had its chance.
  void settle() {
    onLoop([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    onLoop([] {});
  }
};

#endif  // TESTS_CORE_NET_CONNECTION_FIXTURE_H_
