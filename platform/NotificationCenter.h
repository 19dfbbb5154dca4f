#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// What a notification carries beside its name and sender: text by key.
using UserInfo = std::map<std::string, std::string>;

struct Notification {
  std::string name;
  const void* sender = nullptr;  // identity only, never dereferenced
  UserInfo userInfo;
};

// Broadcasts by name on the main thread. An observer names the notification
// and either one sender or any sender (null), and holds its owner weakly:
// once the owner has ended it is dropped and never called.
//
// Invariants:
// - post delivers synchronously, on the main thread, to the observers
//   registered when it starts, in registration order. An observer removed
//   during a delivery (by an earlier observer) is not called afterwards; one
//   added during it waits for the next post.
// - post off the main thread is handed to the main loop and delivered there.
// - observe and remove may be called from any thread.
class NotificationCenter : public std::enable_shared_from_this<NotificationCenter> {
 public:
  using Observer = std::function<void(const Notification&)>;
  // Names one registration; 0 is none.
  using Token = std::uint64_t;

  // The process's center.
  static std::shared_ptr<NotificationCenter> shared();
  static std::shared_ptr<NotificationCenter> create();

  Token observe(const std::string& name, const void* sender, std::weak_ptr<const void> owner, Observer observer);
  // An observer that belongs to nobody: it stays until removed.
  Token observeUnowned(const std::string& name, const void* sender, Observer observer);
  void remove(Token token);

  void post(const std::string& name, const void* sender = nullptr, UserInfo userInfo = {});

 private:
  struct Entry;
  NotificationCenter() = default;
  Token add(std::shared_ptr<Entry> entry);
  void deliver(const Notification& notification);

  std::mutex mutex_;  // guards entries_ and nextToken_
  std::vector<std::shared_ptr<Entry>> entries_;
  Token nextToken_ = 1;
};

}  // namespace platform
