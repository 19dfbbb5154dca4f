// The event list ("Recordings"): the account's events by month, newest
// month first, each header the month in full ("January 2016"); a row opens
// the viewer on its event, with its neighbours. A waiting view ("Loading_")
// covers the list from each showing until the events came.
//
// Deletion by the row's delete gesture asks the service; the row stays
// until the service confirmed (kEventRemoved), then the list is read again
// from the store. A failed deletion keeps the row (the store alerts).
//
// Invariants (main thread): the table reads only the navigator's store,
// so sections and rows always match it at each reload; a month whose
// records all left keeps its header, without rows, until the next fetch.
#pragma once

#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "camera-app/screens/EventNavigator.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

class EventListView : public platform::ViewController,
                      public platform::TableViewDataSource,
                      public platform::TableViewDelegate {
 public:
  static constexpr double kRowHeight = 44;

  static std::shared_ptr<EventListView> create(std::weak_ptr<EventNavigator> navigator);
  explicit EventListView(std::weak_ptr<EventNavigator> navigator);
  ~EventListView() override;

  std::string kind() const override { return "EventListView"; }

  // Sent before each push: the waiting view covers the list again.
  void showWaiting();
  bool isWaiting() const;
  // kGotEventsList: the waiting view leaves and the list is read again.
  void gotEventsList();
  // kEventRemoved.
  void forceEventListReload();

  // "MMMM yyyy" of a month key ("16.01" -> "January 2016"); the key itself
  // when it is no month.
  static std::string monthTitle(const std::string& monthKey);

  const std::shared_ptr<platform::TableView>& tableView() const { return tableView_; }
  const std::shared_ptr<platform::View>& waitingView() const { return waitingView_; }
  const std::shared_ptr<platform::Label>& waitingLabel() const { return waitingLabel_; }
  const std::shared_ptr<platform::ActivityIndicator>& activityIndicator() const { return indicator_; }

  void loadView() override;
  void viewDidLoad() override;

  int numberOfSections(platform::TableView&) override;
  int numberOfRows(platform::TableView&, int section) override;
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, const platform::IndexPath& row) override;
  std::string titleForHeader(platform::TableView&, int section) override;
  void commitEditingStyle(platform::TableView&, platform::TableViewEditingStyle style,
                          const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView&, const platform::IndexPath& row) override;
  double heightForRow(platform::TableView&, const platform::IndexPath&) override { return kRowHeight; }

 private:
  // The record of a row, or null.
  std::shared_ptr<EventData> recordAt(const platform::IndexPath& row) const;
  void observe();

  const std::weak_ptr<EventNavigator> navigator_;
  std::shared_ptr<platform::NotificationCenter> center_;
  platform::NotificationCenter::Token gotListToken_ = 0;
  platform::NotificationCenter::Token removedToken_ = 0;
  std::shared_ptr<platform::TableView> tableView_;
  std::shared_ptr<platform::View> waitingView_;
  std::shared_ptr<platform::Label> waitingLabel_;
  std::shared_ptr<platform::ActivityIndicator> indicator_;
};
