/*
 * Lays out cells of 320 x 44 points and compares the frames of their content view, labels,
 * accessory and delete button with worked numbers. Further tests cover highlighting, reuse, and
 * cells whose constructors add subviews or accessories. Those constructors run before a shared_ptr
 * owns the cell, yet the parts must have the right parents once the cell is made. Frames are read
 * after layoutIfNeeded, because setting a property need not move anything at once.
 */
#include "platform/ui/TableViewCell.h"

#include <gtest/gtest.h>

#include <memory>

namespace platform {
namespace {

TEST(TableViewCellTest, ContentMakesRoomForTheAccessoryTheEditIndentAndTheDeleteButton) {
  struct Case {
    const char* name;
    TableViewCellAccessory type;
    bool accessoryView;  // a 24 x 20 view
    bool editing;
    bool deleting;
    Rect content;
  };
  // A type accessory takes 30 points, leaving 290. The 24-point view takes its width plus 20
  // points of margin, leaving 276. The edit indent takes 38 from the left, so 282 remain, and the
  // delete button takes 64 from the right, so 256 remain.
  const Case cases[] = {
      {"plain", TableViewCellAccessory::kNone, false, false, false, Rect(0, 0, 320, 44)},
      {"chevron", TableViewCellAccessory::kDisclosureIndicator, false, false, false, Rect(0, 0, 290, 44)},
      {"checkmark", TableViewCellAccessory::kCheckmark, false, false, false, Rect(0, 0, 290, 44)},
      {"view wins over type", TableViewCellAccessory::kCheckmark, true, false, false, Rect(0, 0, 276, 44)},
      {"editing", TableViewCellAccessory::kNone, false, true, false, Rect(38, 0, 282, 44)},
      {"delete button", TableViewCellAccessory::kDisclosureIndicator, true, false, true, Rect(0, 0, 256, 44)},
  };
  for (const Case& c : cases) {
    auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::kDefault, "id");
    cell->setFrame({0, 0, 320, 44});
    cell->setAccessoryType(c.type);
    auto accessory = std::make_shared<View>(Rect(0, 0, 24, 20));
    if (c.accessoryView) cell->setAccessoryView(accessory);
    cell->setEditing(c.editing, false);
    // The callback is empty because the button is never tapped here; only its place matters.
    if (c.deleting) cell->showDeleteConfirmation([] {});
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->contentView()->frame(), c.content) << c.name;
    EXPECT_EQ(cell->contentView()->superview(), cell) << c.name;
    if (c.accessoryView) {
      EXPECT_EQ(accessory->superview(), cell) << c.name;
      // While the delete button shows, the accessory view stays a child of the cell and is merely
      // hidden, so it can come back without being set again.
      EXPECT_EQ(accessory->isHidden(), c.deleting) << c.name;
      if (!c.deleting) {
        // Ten points from the right edge, 320 - 24 - 10 = 286, and centred in the height, (44 -
        // 20) / 2 = 12.
        EXPECT_EQ(accessory->frame(), Rect(286, 12, 24, 20)) << c.name;
      }
    }
    if (c.deleting) {
      EXPECT_EQ(cell->deleteButton()->frame(), Rect(256, 0, 64, 44)) << c.name;
    }
  }
}

TEST(TableViewCellTest, StylesPlaceTheirLabelsAndSelectionHighlightsThem) {
  struct Case {
    TableViewCellStyle style;
    Rect text;
    bool hasDetail;
    Rect detail;
  };
  // Content 290 wide (a chevron): labels from 10 to 280.
  const Case cases[] = {
      {TableViewCellStyle::kDefault, Rect(10, 0, 270, 44), false, Rect()},
      {TableViewCellStyle::kSubtitle, Rect(10, 2, 270, 22), true, Rect(10, 24, 270, 18)},
      {TableViewCellStyle::kValue1, Rect(10, 0, 135, 44), true, Rect(145, 0, 135, 44)},
      {TableViewCellStyle::kValue2, Rect(10, 0, 67, 44), true, Rect(83, 0, 197, 44)},
  };
  // The subtitle style stacks 22 and 18 points from y 2. The first value style halves the 270
  // points into 135 each. The second gives its text 67 points, leaves 6 free, and gives the detail
  // 280 - 83 = 197.
  for (const Case& c : cases) {
    auto cell = std::make_shared<TableViewCell>(c.style, "id");
    cell->setFrame({0, 0, 320, 44});
    cell->setAccessoryType(TableViewCellAccessory::kDisclosureIndicator);
    cell->textLabel()->setText("Name");
    // The default style has no detail label at all, so this check also guards the use of the
    // pointer below.
    ASSERT_EQ(static_cast<bool>(cell->detailTextLabel()), c.hasDetail);
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->textLabel()->frame(), c.text) << static_cast<int>(c.style);
    EXPECT_EQ(cell->textLabel()->superview(), cell->contentView());
    if (c.hasDetail) {
      EXPECT_EQ(cell->detailTextLabel()->frame(), c.detail) << static_cast<int>(c.style);
    }
    cell->setSelected(true, false);
    EXPECT_TRUE(cell->textLabel()->isHighlighted());
    cell->setSelected(false, false);
    // Set after the cell is deselected, so the next check sees the effect of setHighlighted alone.
    cell->setSelectionStyle(TableViewCellSelectionStyle::kNone);
    cell->setHighlighted(true, false);
    EXPECT_FALSE(cell->textLabel()->isHighlighted()) << "no selection style, no highlight";
  }
}

// A cell that sets its parts up while it is being made, as application
// cells do.
class BuiltCell : public TableViewCell {
 public:
  // No shared_ptr owns the cell while this runs, so the children added here cannot be given an
  // owning pointer to it yet. The tests using this class check that they are linked to it by the
  // time it can be used.
  BuiltCell() : TableViewCell(TableViewCellStyle::kDefault, "built") {
    label = std::make_shared<View>(Rect(8, 10, 100, 25));
    contentView()->addSubview(label);
    setAccessoryView(std::make_shared<View>(Rect(0, 0, 20, 20)));
  }
  std::shared_ptr<View> label;
};

TEST(TableViewCellTest, PartsSetUpWhileMakingTheCellJoinIt) {
  auto cell = std::make_shared<BuiltCell>();
  cell->setFrame({0, 0, 320, 44});
  // The point lies inside the label, which covers x 8 to 108 and y 10 to 35. The hit test has to
  // go down through the content view to reach it.
  auto hit = cell->hitTest({20, 20});
  EXPECT_EQ(hit, cell->label);
  EXPECT_EQ(cell->label->superview()->superview(), cell);
  EXPECT_EQ(cell->accessoryView()->superview(), cell);
  // Reuse clears the marks of the row it showed.
  cell->setSelected(true, false);
  cell->setHighlighted(true, false);
  cell->showDeleteConfirmation([] {});
  cell->prepareForReuse();
  EXPECT_FALSE(cell->isSelected());
  EXPECT_FALSE(cell->isHighlighted());
  EXPECT_FALSE(cell->showsDeleteConfirmation());
}

TEST(TableViewCellTest, PartsAreInPlaceBeforeTheCellIsFirstUsed) {
  // No frame is set and no layout is asked for in this test, so the parts must be in place as soon
  // as make_shared returns.
  auto cell = std::make_shared<BuiltCell>();
  ASSERT_FALSE(cell->subviews().empty());
  EXPECT_EQ(cell->subviews().front(), cell->contentView());  // at the back
  EXPECT_EQ(cell->contentView()->superview(), cell);
  EXPECT_EQ(cell->accessoryView()->superview(), cell);
  EXPECT_EQ(cell->label->convertPointTo({0, 0}, cell.get()), (Point{8, 10}));

  // An accessory replaced while the cell is being made leaves it.
  struct Swapping : TableViewCell {
    Swapping(const std::shared_ptr<View>& first, const std::shared_ptr<View>& second)
        : TableViewCell(TableViewCellStyle::kDefault, "") {
      setAccessoryView(first);
      setAccessoryView(second);
    }
  };
  auto first = std::make_shared<View>(Rect(0, 0, 20, 20));
  auto second = std::make_shared<View>(Rect(0, 0, 20, 20));
  auto swapped = std::make_shared<Swapping>(first, second);
  // The first accessory must not be left with a parent, nor be added later along with the second
  // one.
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(second->superview(), swapped);
  EXPECT_EQ(swapped->subviews().size(), 2u);  // the content view and the second
}

}  // namespace
}  // namespace platform
