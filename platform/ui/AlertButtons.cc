/*
 * Builds button lists by appending titles, so a button's index is its position when it was added.
 * Each factory records the cancel or destructive index as it goes, which makes the order of its
 * add calls the numbering itself. Lookups scan the same vector.
 */
#include "platform/ui/AlertButtons.h"

namespace platform {

AlertButtons AlertButtons::forAlert(const std::optional<std::string>& cancel,
                                    const std::vector<std::string>& others) {
  AlertButtons buttons;
  // A missing cancel leaves the index at -1, while a present but empty string still makes a
  // button.
  if (cancel) buttons.cancelIndex_ = buttons.add(*cancel);
  for (const std::string& title : others) buttons.add(title);
  return buttons;
}

AlertButtons AlertButtons::forSheet(const std::optional<std::string>& cancel,
                                    const std::optional<std::string>& destructive,
                                    const std::vector<std::string>& others) {
  AlertButtons buttons;
  if (destructive) buttons.destructiveIndex_ = buttons.add(*destructive);
  for (const std::string& title : others) buttons.add(title);
  if (cancel) buttons.cancelIndex_ = buttons.add(*cancel);
  return buttons;
}

int AlertButtons::add(const std::string& title) {
  titles_.push_back(title);
  return count() - 1;
}

std::string AlertButtons::title(int index) const {
  if (index < 0 || index >= count()) return {};
  return titles_[static_cast<std::size_t>(index)];
}

int AlertButtons::indexOf(const std::string& title) const {
  for (int i = 0; i < count(); ++i) {
    if (titles_[static_cast<std::size_t>(i)] == title) return i;
  }
  return -1;
}

int AlertButtons::firstOtherIndex() const {
  // With destructive 0, one other title and cancel 2 this gives 1; without the other title it
  // gives -1.
  for (int i = 0; i < count(); ++i) {
    if (i != cancelIndex_ && i != destructiveIndex_) return i;
  }
  return -1;
}

}  // namespace platform
