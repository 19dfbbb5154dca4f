#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Value.h"

namespace platform {

// An application's settings: named values of seven kinds (text, bool,
// 64-bit integer, float, bytes, array, dictionary), written through to
// <folder>/<app>.json on every change.
//
// Each entry keeps its kind, so a value reads back only as the kind it was
// stored as (an integer asked for as text is absent), floats come back
// bit-exact and bytes may hold anything, NUL included. A write replaces
// the file atomically with a 0600 file (FileManager::writeAtomically): a
// crash leaves the old or the new settings. A file that cannot be read as
// settings at open is moved aside to <app>.json.corrupt, logged, and the
// store starts empty. Safe to use from any thread.
//
// Each write is a synchronous, synced file replacement, so none is made
// for nothing: storing the value a key already holds on disk writes
// nothing, and the changes made while a Batch lives go out in one write.
//
// A thread that must not wait for the disk (the main thread) opens its
// Batch kBehind: the write then runs on the store's writer thread (made on
// first use), under the store's lock like every other write (readers on
// other threads wait for it meanwhile), and always of the latest changes,
// so the file ends with them whichever write comes last. flush() and the
// destructor wait for it.
class UserDefaults {
 public:
  // Changes made while a Batch of the store lives are written together,
  // once, when the last open Batch ends; until then a setter keeps its
  // change in memory (readers see it at once) and answers true. When any
  // of the open Batches was kBehind, that write goes to the writer thread.
  class Batch {
   public:
    enum class Write { kNow, kBehind };
    explicit Batch(UserDefaults& defaults, Write write = Write::kNow);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    UserDefaults& defaults_;
  };

  UserDefaults(const std::string& folder, const std::string& app);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // Returns once the write handed to the writer thread, if any, has been
  // made (or has failed).
  void flush();

  // Setters answer whether the change reached the disk (inside a Batch:
  // true, the write comes at its end); the value is kept in memory either
  // way.
  bool setString(const std::string& key, const std::string& value);
  bool setBool(const std::string& key, bool value);
  bool setInt(const std::string& key, int64_t value);
  bool setFloat(const std::string& key, float value);  // refuses NaN and infinities
  bool setBytes(const std::string& key, const std::string& bytes);
  bool setArray(const std::string& key, const Value& array);  // refuses a non-array
  bool setDict(const std::string& key, const Value& dict);    // refuses a non-object

  std::optional<std::string> getString(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  std::optional<int64_t> getInt(const std::string& key) const;
  std::optional<float> getFloat(const std::string& key) const;
  std::optional<std::string> getBytes(const std::string& key) const;
  std::optional<Value> getArray(const std::string& key) const;
  std::optional<Value> getDict(const std::string& key) const;

  bool has(const std::string& key) const;
  bool remove(const std::string& key);

  const std::string& path() const { return path_; }

 private:
  bool store(const std::string& key, const char* kind, const Value& value);
  std::optional<Value> load(const std::string& key, const char* kind) const;
  bool persistLocked();
  void writeBehindLocked();
  void runWriter();
  void openFile();

  const std::string path_;
  mutable std::mutex mutex_;
  Value entries_ = Value::object();  // key -> {"t": kind, "v": value}
  int batches_ = 0;                  // open Batches
  bool behind_ = false;              // one of them is kBehind
  bool unwritten_ = false;           // entries_ holds changes the file lacks
  // The writer thread and its requests, under mutex_; `writerWake_` also
  // tells flush that a requested write is done.
  std::thread writer_;
  std::condition_variable writerWake_;
  bool writeWanted_ = false;
  bool writerEnd_ = false;
};

}  // namespace platform
