#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollViewDelegate.h"

namespace platform {

class TableView;
class TableViewCell;
class View;

enum class TableViewStyle { kPlain, kGrouped };
// What editing a row does: nothing, delete it or insert a new one.
enum class TableViewEditingStyle { kNone, kDelete, kInsert };

// Where a table's rows come from. The table asks only for the rows it
// shows; the counts it reads at each reload (and checks at each insert and
// delete) must match what it is later told.
class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;

  virtual int numberOfSections(TableView&) { return 1; }
  virtual int numberOfRows(TableView&, int section) = 0;
  // A configured cell for the row, usually one the table gives back from
  // dequeueReusableCell; a null answer shows an empty row.
  virtual std::shared_ptr<TableViewCell> cellForRow(TableView&, const IndexPath&) = 0;

  virtual std::string titleForHeader(TableView&, int /*section*/) { return {}; }
  virtual std::string titleForFooter(TableView&, int /*section*/) { return {}; }
  // The index down the right side; none when empty.
  virtual std::vector<std::string> sectionIndexTitles(TableView&) { return {}; }
  // The section an index title leads to (by default the one at its place).
  virtual int sectionForSectionIndexTitle(TableView&, const std::string& /*title*/, int index) { return index; }

  virtual bool canEditRow(TableView&, const IndexPath&) { return true; }
  // The user confirmed a delete (or an insert) of the row; the source
  // changes its data and tells the table (deleteRows, insertRows).
  virtual void commitEditingStyle(TableView&, TableViewEditingStyle, const IndexPath&) {}
};

// What a table tells and asks about its rows, besides the scrolling.
class TableViewDelegate : public ScrollViewDelegate {
 public:
  // Heights; a negative answer takes the table's default (rowHeight, or the
  // header or footer height its style gives a title).
  virtual double heightForRow(TableView&, const IndexPath&) { return -1; }
  virtual double heightForHeader(TableView&, int /*section*/) { return -1; }
  virtual double heightForFooter(TableView&, int /*section*/) { return -1; }
  // A header or footer view of the delegate's own; null takes the title's.
  virtual std::shared_ptr<View> viewForHeader(TableView&, int /*section*/) { return nullptr; }
  virtual std::shared_ptr<View> viewForFooter(TableView&, int /*section*/) { return nullptr; }

  virtual void willDisplayCell(TableView&, TableViewCell&, const IndexPath&) {}
  // The user is about to select a row: false refuses it.
  virtual bool shouldSelectRow(TableView&, const IndexPath&) { return true; }
  virtual void didSelectRow(TableView&, const IndexPath&) {}
  virtual void didDeselectRow(TableView&, const IndexPath&) {}
  virtual void accessoryButtonTapped(TableView&, const IndexPath&) {}

  virtual TableViewEditingStyle editingStyleForRow(TableView&, const IndexPath&) {
    return TableViewEditingStyle::kDelete;
  }
  // A swipe put one row into editing (its delete button shows), and that
  // ended.
  virtual void willBeginEditingRow(TableView&, const IndexPath&) {}
  virtual void didEndEditingRow(TableView&, const IndexPath&) {}
};

}  // namespace platform
