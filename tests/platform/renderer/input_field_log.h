/*
 * Each callback is turned into one line of text appended to a vector the caller owns, so a test
 * can compare the whole sequence.
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/ui/TextField.h"

namespace platform::renderer {

// Notes a text field's delegate calls in order ("change 0+0 'ab'", ...),
// allows everything, and ends editing on return as an application would.
struct FieldLog : TextFieldDelegate {
  // Only a reference is kept, so the vector must outlive this object.
  explicit FieldLog(std::vector<std::string>& calls) : calls(calls) {}
  bool textFieldShouldBeginEditing(TextField&) override { return note("should-begin"); }
  void textFieldDidBeginEditing(TextField&) override { note("did-begin"); }
  bool textFieldShouldEndEditing(TextField&) override { return note("should-end"); }
  void textFieldDidEndEditing(TextField& field) override { note("did-end '" + field.text() + "'"); }
  bool textFieldShouldChange(TextField&, std::size_t location, std::size_t length,
                             const std::string& replacement) override {
    // An empty replacement still shows as quotes: length 1 at location 3 gives "change 3+1 ''".
    return note("change " + std::to_string(location) + "+" + std::to_string(length) + " '" + replacement + "'");
  }
  bool textFieldShouldReturn(TextField& field) override {
    // Noted before resigning, so any end-editing calls that sets off are listed after it.
    note("should-return");
    field.resignFirstResponder();
    return true;
  }
  // Always true, so the should-callbacks can return it as their consent.
  bool note(const std::string& call) {
    calls.push_back(call);
    return true;
  }
  std::vector<std::string>& calls;
};

}  // namespace platform::renderer
