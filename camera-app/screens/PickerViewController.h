// The clip-length picker: a label over one column of lengths from
// startValue to endValue seconds, one a row ("%d:%02d"), the current
// length under the bar. A choice by the user becomes currentValue and is
// told to the delegate (held weakly).
//
// Invariants: the column always has at least one row; an end below the
// start counts as the start, and a current value outside the range selects
// the nearest end of the column (the value itself stays until the user
// picks).
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Label.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/ViewController.h"

class PickerViewController;

class PickerViewControllerDelegate {
 public:
  virtual ~PickerViewControllerDelegate() = default;
  virtual void pick(PickerViewController& picker, int value) = 0;
};

class PickerViewController : public platform::ViewController, public platform::PickerViewDelegate {
 public:
  static std::shared_ptr<PickerViewController> create();

  std::string kind() const override { return "PickerViewController"; }

  int startValue() const { return startValue_; }
  void setStartValue(int value) { startValue_ = value; }
  int endValue() const { return endValue_; }
  void setEndValue(int value) { endValue_ = value; }
  int currentValue() const { return currentValue_; }
  void setCurrentValue(int value) { currentValue_ = value; }
  void setDelegate(std::weak_ptr<PickerViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  // Rows the column has: max(1, end - start + 1).
  int rowCount() const;
  // The row showing the current value, clamped to the column.
  int rowOfCurrentValue() const;
  // Fills the column again and selects the current value's row.
  void refreshPicker();

  // Made with the view.
  const std::shared_ptr<platform::PickerView>& pickerView() const { return pickerView_; }
  const std::shared_ptr<platform::Label>& mlabel() const { return mlabel_; }

  void loadView() override;
  void viewDidLoad() override;
  void didSelectRow(platform::PickerView& picker, int row) override;

 private:
  PickerViewController() = default;

  int startValue_ = 0;
  int endValue_ = 0;
  int currentValue_ = 0;
  std::weak_ptr<PickerViewControllerDelegate> delegate_;
  std::shared_ptr<platform::PickerView> pickerView_;
  std::shared_ptr<platform::Label> mlabel_;
};
