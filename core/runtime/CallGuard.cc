/*
 * Runs a callable and turns whatever it throws into one line on stderr and a false result.
 */
#include "core/runtime/CallGuard.h"

#include <cstdio>
#include <exception>

#include "core/registry/exception.h"

bool callGuarded(const std::function<void()>& callable, const char* who) {
  try {
    callable();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: ended by exception: %s\n", who, e.what());
  } catch (const papa::exception& e) {
    // Not a std::exception, so without this clause its text would be lost to the catch-all.
    std::fprintf(stderr, "%s: ended by exception: %s\n", who, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: ended by an unknown exception\n", who);
  }
  return false;
}
