/*
 * Keeps typed settings in one in-memory JSON object and rewrites the whole file from it when a
 * change has to reach the disk. Setters go through store, which tags the value with its kind;
 * typed getters go through load, which compares that tag before the value is converted. Setters,
 * remove, the last Batch to end and the writer thread all write through persistLocked, so the
 * decision to write or postpone sits in one place. Methods named Locked expect the caller to hold
 * mutex_.
 */
#include "platform/UserDefaults.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "codec/Base64.h"
#include "platform/FileManager.h"
#include "platform/Log.h"

namespace platform {

namespace {

// These tags go into the file as each entry's "t". Changing one makes files that hold the old tag
// fail wellFormed at the next open, which sets the whole file aside.
const char kString[] = "string";
const char kBool[] = "bool";
const char kInt[] = "int";
const char kFloat[] = "float";
const char kBytes[] = "bytes";
const char kArray[] = "array";
const char kDict[] = "dict";

// Whether an entry's stored value fits its kind; the file is trusted no
// further than this.
bool wellFormed(const Value& entry) {
  const auto kind = entry.getString("t");
  const auto value = entry.get("v");
  // Extra members are refused too: {"t":"int","v":5,"x":1} fails although both known members fit.
  if (!kind || !value || entry.size() != 2) return false;
  if (*kind == kString) return value->asString().has_value();
  if (*kind == kBool) return value->asBool().has_value();
  if (*kind == kInt) return value->asInt().has_value();
  if (*kind == kFloat) return value->asDouble().has_value();
  if (*kind == kBytes) {
    const auto text = value->asString();
    return text && decodeBase64Strict(*text).has_value();
  }
  if (*kind == kArray) return value->isArray();
  if (*kind == kDict) return value->isObject();
  return false;
}

}  // namespace

UserDefaults::UserDefaults(const std::string& folder, const std::string& app)
    : path_(folder + "/" + app + ".json") {
  openFile();
}

void UserDefaults::openFile() {
  // Temp files of a writer killed mid-change hold nothing the file lacks.
  FileManager::removeStaleTemps(path_);
  // A missing file is an ordinary first start: entries_ stays the empty object and nothing is
  // logged.
  if (!FileManager::exists(path_)) return;
  const auto text = FileManager::readFile(path_);
  auto parsed = text ? Value::parse(*text) : std::nullopt;
  bool sound = parsed && parsed->isObject();
  if (sound) {
    // One bad entry condemns the whole file, so settings are never loaded in part.
    for (const auto& key : parsed->keys()) sound = sound && wellFormed(*parsed->get(key));
  }
  if (sound) {
    entries_ = *parsed;
    return;
  }
  const std::string aside = path_ + ".corrupt";
  // rename replaces an earlier .corrupt file, so only the latest one is kept.
  if (::rename(path_.c_str(), aside.c_str()) == 0) {
    Log::write("UserDefaults: unreadable settings kept aside as " + aside + "; starting empty");
  } else {
    Log::write("UserDefaults: unreadable settings " + path_ + " could not be moved aside (" +
               std::strerror(errno) + "); starting empty");
  }
}

UserDefaults::~UserDefaults() {
  {
    // Setting the flag under the lock keeps the writer from missing it between testing its
    // condition and going to sleep. The join must come after the lock is released, since the
    // writer needs mutex_ to finish.
    std::lock_guard<std::mutex> lock(mutex_);
    writerEnd_ = true;
  }
  writerWake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

UserDefaults::Batch::Batch(UserDefaults& defaults, Write write) : defaults_(defaults) {
  std::lock_guard<std::mutex> lock(defaults_.mutex_);
  ++defaults_.batches_;
  if (write == Write::kBehind) defaults_.behind_ = true;
}

UserDefaults::Batch::~Batch() {
  std::lock_guard<std::mutex> lock(defaults_.mutex_);
  if (--defaults_.batches_ != 0) return;
  // Read and reset before the early return below, so a kBehind Batch that changed nothing does not
  // affect the next group. With an outer kNow and an inner kBehind Batch, the inner end takes
  // batches_ from 2 to 1 and returns; the outer end reaches 0 and hands the write to the writer.
  const bool behind = defaults_.behind_;
  defaults_.behind_ = false;
  if (!defaults_.unwritten_) return;
  if (behind) {
    defaults_.writeBehindLocked();
  } else {
    defaults_.persistLocked();
  }
}

void UserDefaults::writeBehindLocked() {
  if (!writer_.joinable()) {
    try {
      writer_ = std::thread([this] { runWriter(); });
    } catch (const std::system_error&) {
      persistLocked();  // no thread to be had: written here after all
      return;
    }
  }
  // A flag, not a queue: several requests made before the writer wakes become one write. A newly
  // made thread cannot miss it, because the caller still holds mutex_.
  writeWanted_ = true;
  writerWake_.notify_all();
}

void UserDefaults::runWriter() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    writerWake_.wait(lock, [this] { return writeWanted_ || writerEnd_; });
    // Tested before the end flag, so a write requested before destruction is still made.
    if (writeWanted_) {
      // Clearing this before the write does not release flush early, since the lock is held until
      // the write is over.
      writeWanted_ = false;
      // A write made meanwhile, or a Batch opened since, may have taken
      // it over.
      if (unwritten_) persistLocked();
      writerWake_.notify_all();
      continue;
    }
    return;
  }
}

void UserDefaults::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once when no write was requested; changes held back by an open Batch are not waited
  // for.
  writerWake_.wait(lock, [this] { return !writeWanted_; });
}

bool UserDefaults::persistLocked() {
  // Set before the Batch test so the last Batch knows there is something to write. It stays set
  // after a failure, which makes the next store write even an unchanged value.
  unwritten_ = true;
  if (batches_ > 0) return true;
  if (FileManager::writeAtomically(path_, entries_.toJson())) {
    unwritten_ = false;
    return true;
  }
  Log::write("UserDefaults: could not write " + path_);
  return false;
}

// A key holds one entry whatever its kind: setInt on a key that held text replaces the text, and
// getString then finds nothing.
bool UserDefaults::store(const std::string& key, const char* kind, const Value& value) {
  Value entry = Value::object();
  entry.set("t", kind);
  entry.set("v", value);
  std::lock_guard<std::mutex> lock(mutex_);
  // The file holds this entry already (a failed write is tried again).
  if (!unwritten_ && entries_.get(key) == std::optional<Value>(entry)) return true;
  entries_.set(key, entry);
  return persistLocked();
}

std::optional<Value> UserDefaults::load(const std::string& key, const char* kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto entry = entries_.get(key);
  if (!entry || entry->getString("t") != std::string(kind)) return std::nullopt;
  return entry->get("v");
}

bool UserDefaults::setString(const std::string& key, const std::string& value) {
  return store(key, kString, value);
}
bool UserDefaults::setBool(const std::string& key, bool value) { return store(key, kBool, value); }
bool UserDefaults::setInt(const std::string& key, int64_t value) { return store(key, kInt, value); }
bool UserDefaults::setFloat(const std::string& key, float value) {
  // JSON has no NaN or infinity; a float widened to double prints exactly.
  if (!std::isfinite(value)) return false;
  return store(key, kFloat, static_cast<double>(value));
}
bool UserDefaults::setBytes(const std::string& key, const std::string& bytes) {
  return store(key, kBytes, encodeBase64(bytes));
}
bool UserDefaults::setArray(const std::string& key, const Value& array) {
  return array.isArray() && store(key, kArray, array);
}
bool UserDefaults::setDict(const std::string& key, const Value& dict) {
  return dict.isObject() && store(key, kDict, dict);
}

std::optional<std::string> UserDefaults::getString(const std::string& key) const {
  const auto v = load(key, kString);
  return v ? v->asString() : std::nullopt;
}
std::optional<bool> UserDefaults::getBool(const std::string& key) const {
  const auto v = load(key, kBool);
  return v ? v->asBool() : std::nullopt;
}
std::optional<int64_t> UserDefaults::getInt(const std::string& key) const {
  const auto v = load(key, kInt);
  return v ? v->asInt() : std::nullopt;
}
std::optional<float> UserDefaults::getFloat(const std::string& key) const {
  const auto v = load(key, kFloat);
  const auto d = v ? v->asDouble() : std::nullopt;
  if (!d) return std::nullopt;
  // Narrowing undoes the widening in setFloat: 0.1f is held as about 0.10000000149 and rounds back
  // to the same float.
  return static_cast<float>(*d);
}
std::optional<std::string> UserDefaults::getBytes(const std::string& key) const {
  const auto v = load(key, kBytes);
  const auto text = v ? v->asString() : std::nullopt;
  return text ? decodeBase64Strict(*text) : std::nullopt;
}
std::optional<Value> UserDefaults::getArray(const std::string& key) const { return load(key, kArray); }
std::optional<Value> UserDefaults::getDict(const std::string& key) const { return load(key, kDict); }

// Ignores the kind, so this can be true while a typed getter finds nothing.
bool UserDefaults::has(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.get(key).has_value();
}

bool UserDefaults::remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!entries_.remove(key)) return true;
  return persistLocked();
}

}  // namespace platform
