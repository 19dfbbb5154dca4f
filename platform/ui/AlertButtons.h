#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The buttons of an alert or an action sheet in index order, as the
// delegate's clicked/dismiss calls number them.
//
// Invariants:
// - Alert: the cancel button is index 0 when given, the other buttons follow
//   from 1 (from 0 without a cancel button).
// - Sheet: the destructive button comes first, then the others, the cancel
//   button last.
// - add appends after everything built so far and gives the new index; the
//   cancel and destructive indexes never move. -1 means "none".
class AlertButtons {
 public:
  static AlertButtons forAlert(const std::optional<std::string>& cancel, const std::vector<std::string>& others);
  static AlertButtons forSheet(const std::optional<std::string>& cancel,
                               const std::optional<std::string>& destructive,
                               const std::vector<std::string>& others);

  int add(const std::string& title);

  int count() const { return static_cast<int>(titles_.size()); }
  // The title at `index`, empty outside the range.
  std::string title(int index) const;
  // The first index whose title is `title`, or -1.
  int indexOf(const std::string& title) const;
  const std::vector<std::string>& titles() const { return titles_; }
  int cancelIndex() const { return cancelIndex_; }
  int destructiveIndex() const { return destructiveIndex_; }
  // The first button that is neither cancel nor destructive, or -1.
  int firstOtherIndex() const;

 private:
  std::vector<std::string> titles_;
  int cancelIndex_ = -1;
  int destructiveIndex_ = -1;
};

}  // namespace platform
