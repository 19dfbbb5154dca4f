/*
 * Carries results from C-style callbacks to the objects waiting for them, by way of the main loop.
 * A callback copies what it was given and posts a message; when that message runs, it looks up the
 * receiver registered at that moment and calls it. The slots are weak and guarded by one mutex, so
 * a receiver that is gone is simply not called. Login results use tickets instead of standing
 * receivers: expectLogin or expectRegisterLogin must come before the result's message runs, and a
 * ticket serves for one result.
 */
#include "nas-app/transfer/StelCallbackBridge.h"

#include <functional>
#include <mutex>
#include <utility>

#include "platform/Log.h"
#include "platform/MainLoop.h"

namespace StelCallbackBridge {
namespace {

// The caller owns the ticket and the bridge sees it weakly, so letting go of the returned pointer
// cancels the wait. The receiver is weak too: a held ticket does not keep it alive.
struct Ticket : PendingLogin {
  explicit Ticket(std::weak_ptr<StelLoginReceiver> r) : receiver(std::move(r)) {}
  std::weak_ptr<StelLoginReceiver> receiver;
};

struct Registrations {
  std::weak_ptr<StelDelegateReceiver> delegate;
  std::weak_ptr<StelRegistrationReceiver> registrationView;
  std::weak_ptr<StelDeviceListReceiver> deviceListView;
  std::weak_ptr<Ticket> login;
  std::weak_ptr<Ticket> registerLogin;
};

std::mutex& mutex() {
  static auto* m = new std::mutex;  // never destroyed: callbacks may come during exit
  return *m;
}

Registrations& registrations() {
  static auto* r = new Registrations;
  return *r;
}

template <typename T>
std::shared_ptr<T> receiver(std::weak_ptr<T> Registrations::*which) {
  // The lock covers the lookup alone. The strong pointer returned keeps the receiver alive through
  // its call, and the receiver may register or reset from there without deadlock.
  std::lock_guard<std::mutex> lock(mutex());
  return (registrations().*which).lock();
}

// The receiver of the live latest ticket, using the ticket up.
std::shared_ptr<StelLoginReceiver> takeTicket(std::weak_ptr<Ticket> Registrations::*which) {
  std::lock_guard<std::mutex> lock(mutex());
  // A newer ticket replaces the older one in its slot, so after two expectLogin calls only the
  // second can be served. The slot is emptied even when the receiver is gone.
  auto ticket = (registrations().*which).lock();
  (registrations().*which).reset();
  return ticket ? ticket->receiver.lock() : nullptr;
}

void toMain(std::function<void()> message) {
  auto loop = platform::MainLoop::current();
  if (!loop || !loop->post(std::move(message))) platform::Log::write("StelCallbackBridge: no main loop, dropped");
}

// Used in the callback itself, before posting, so that the message does not depend on the caller's
// buffer. Null becomes an empty text, since std::string must not be built from null.
std::string copyOf(const char* text) { return text ? std::string(text) : std::string(); }

template <typename T>
void setReceiver(std::weak_ptr<T> Registrations::*which, std::weak_ptr<T> value) {
  std::lock_guard<std::mutex> lock(mutex());
  registrations().*which = std::move(value);
}

std::shared_ptr<PendingLogin> newTicket(std::weak_ptr<Ticket> Registrations::*which,
                                        std::weak_ptr<StelLoginReceiver> receiver) {
  auto ticket = std::make_shared<Ticket>(std::move(receiver));
  std::lock_guard<std::mutex> lock(mutex());
  registrations().*which = ticket;
  return ticket;
}

}  // namespace

void setDelegate(std::weak_ptr<StelDelegateReceiver> r) { setReceiver(&Registrations::delegate, std::move(r)); }
void setRegistrationView(std::weak_ptr<StelRegistrationReceiver> r) {
  setReceiver(&Registrations::registrationView, std::move(r));
}
void setDeviceListView(std::weak_ptr<StelDeviceListReceiver> r) {
  setReceiver(&Registrations::deviceListView, std::move(r));
}

std::shared_ptr<PendingLogin> expectLogin(std::weak_ptr<StelLoginReceiver> r) {
  return newTicket(&Registrations::login, std::move(r));
}

std::shared_ptr<PendingLogin> expectRegisterLogin(std::weak_ptr<StelRegistrationReceiver> r) {
  // The conversion rests on StelRegistrationReceiver deriving from StelLoginReceiver. A slot of
  // its own keeps this wait apart from one made through expectLogin.
  return newTicket(&Registrations::registerLogin, std::weak_ptr<StelLoginReceiver>(std::move(r)));
}

void reset() {
  std::lock_guard<std::mutex> lock(mutex());
  // Messages already posted still run after this, but find no receiver unless one has been
  // registered again by then.
  registrations() = Registrations{};
}

void configurationReadyCallback(int status) {
  if (status != 1) return;
  toMain([] {
    if (auto d = receiver(&Registrations::delegate)) d->configurationReady();
  });
}

void lanDeviceActiveCallback(int state, LanDeviceInfo* device) {
  if (!device) return;
  // Ours now; freed once the message ran or was dropped.
  std::shared_ptr<LanDeviceInfo> record(device, stelFreeLanDevice);
  // A std::function needs a copyable lambda, which is why record is a shared_ptr and not a
  // unique_ptr.
  toMain([state, record] {
    if (auto d = receiver(&Registrations::delegate)) d->activeResult(state, *record);
  });
}

void localDeviceAvailableCallback(void) {
  toMain([] {
    if (auto d = receiver(&Registrations::delegate)) d->localDeviceAvailableResult();
  });
}

void rememberMeLoginCallback(int status, const char* text) {
  toMain([status, cookie = copyOf(text)] {
    if (auto d = receiver(&Registrations::delegate)) d->authenticateWithRememberMeResult(status, cookie);
  });
}

void authenticateResultCallback(int status, const char* text) {
  toMain([status, cookie = copyOf(text)] {
    if (auto r = takeTicket(&Registrations::login)) r->authenticateResult(status, cookie);
  });
}

void registerResultCallback(int status, const char* text) {
  toMain([status, username = copyOf(text)] {
    // This uses the standing receiver rather than a ticket, so a repeated result is delivered
    // again.
    if (auto r = receiver(&Registrations::registrationView)) r->registerResult(status, username);
  });
}

void registerLoginResultCallback(int status, const char* text) {
  toMain([status, cookie = copyOf(text)] {
    if (auto r = takeTicket(&Registrations::registerLogin)) r->authenticateResult(status, cookie);
  });
}

void addDeviceResultCallback(int status) {
  toMain([status] {
    // The lookup happens when the message runs, so a view set after the result came in still
    // receives it.
    if (auto r = receiver(&Registrations::deviceListView)) r->addDeviceResult(status);
  });
}

void deleteDeviceResultCallback(int status) {
  toMain([status] {
    if (auto r = receiver(&Registrations::deviceListView)) r->deleteDeviceResult(status);
  });
}

void unshareDeviceResultCallback(int status) {
  toMain([status] {
    if (auto r = receiver(&Registrations::deviceListView)) r->unshareDeviceResult(status);
  });
}

}  // namespace StelCallbackBridge
