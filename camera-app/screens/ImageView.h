// The event viewer: one event's picture, the event's time and camera in the
// title, its kind icon at the right, and a toolbar to play the clip, step to
// the previous or next event of the list, and delete the event.
//
// Shown with neighbours (from the list), previous and next are the records
// before and after it in the store's flat list, and their pictures are
// fetched ahead; shown alone (from a push) it has none. Once the service
// confirmed the deletion of the shown event, the viewer moves to the next
// event, else the previous one, else back to the list.
//
// The pictures are drawn by two plain image views, the seam where the camera
// picture view can take over: the portrait one in the viewer's view, and,
// while the device is turned, the landscape one in the window over the
// whole screen, bars included (turn back to step or delete).
//
// Invariants (main thread): neighbours are recomputed at every showEvent
// and after every removal; previous and next are enabled exactly when the
// neighbour exists; play is enabled only for a video event; at most one
// movie player is presented.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "camera-app/screens/CustomMoviePlayerViewController.h"
#include "camera-app/screens/EventNavigator.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"

class ImageView : public platform::ViewController, public platform::ActionSheetDelegate {
 public:
  static constexpr const char* kVideoIconName = "films.png";
  static constexpr const char* kImageIconName = "fotos.png";
  // The fade of the window as the device turns.
  static constexpr double kTransitionSeconds = 0.5;

  static std::shared_ptr<ImageView> create(std::weak_ptr<EventNavigator> navigator);
  explicit ImageView(std::weak_ptr<EventNavigator> navigator);
  ~ImageView() override;

  std::string kind() const override { return "EventImageView"; }

  void showEvent(const std::shared_ptr<EventData>& event, bool singleView);
  void goToNext();
  void goToPrev();
  // Asks first (an action sheet with "Delete").
  void deleteEvent();
  void playCurrent();
  void loadMoviePlayerForURL(const std::string& url);
  // Closes the movie player without animation (the application is
  // suspended).
  void hide();

  const std::shared_ptr<EventData>& eventData() const { return eventData_; }
  const std::shared_ptr<EventData>& prevEventData() const { return prevEventData_; }
  const std::shared_ptr<EventData>& nextEventData() const { return nextEventData_; }
  bool singleView() const { return singleView_; }
  // The last player presented; isPlaying while it has not closed.
  const std::shared_ptr<CustomMoviePlayerViewController>& moviePlayer() const { return moviePlayer_; }
  bool isPlaying() const;

  const std::shared_ptr<platform::ImageView>& portraitView() const { return portraitView_; }
  const std::shared_ptr<platform::ImageView>& landscapeView() const { return landscapeView_; }
  const std::shared_ptr<platform::Label>& eventNameLabel() const { return eventNameLabel_; }
  const std::shared_ptr<platform::Label>& cameraNameLabel() const { return cameraNameLabel_; }
  const std::shared_ptr<platform::Toolbar>& toolbar() const { return toolbar_; }
  const std::shared_ptr<platform::BarButtonItem>& playButtonItem() const { return playButtonItem_; }
  const std::shared_ptr<platform::BarButtonItem>& prevButtonItem() const { return prevButtonItem_; }
  const std::shared_ptr<platform::BarButtonItem>& nextButtonItem() const { return nextButtonItem_; }
  const std::shared_ptr<platform::BarButtonItem>& deleteButtonItem() const { return deleteButtonItem_; }
  // The kind icon's name of the event shown ("" before one).
  const std::string& iconName() const { return iconName_; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }
  void willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double duration) override;
  void orientationDidChange(platform::InterfaceOrientation orientation);

  void sheetClickedButtonAtIndex(platform::ActionSheet& sheet, int index) override;

 private:
  // Puts the portrait picture back; false when it was not turned.
  bool leaveLandscape();
  void gotPreviewImage(const platform::Notification& note);
  void removedEvent(const platform::Notification& note);
  void showPicture(const std::optional<platform::Image>& image);
  // Previous and next of the event shown, from the store.
  void findNeighbours();

  const std::weak_ptr<EventNavigator> navigator_;
  std::shared_ptr<platform::NotificationCenter> center_;
  std::vector<platform::NotificationCenter::Token> tokens_;
  std::shared_ptr<EventData> eventData_;
  std::shared_ptr<EventData> prevEventData_;
  std::shared_ptr<EventData> nextEventData_;
  bool singleView_ = false;
  std::string iconName_;
  std::shared_ptr<platform::ImageView> portraitView_;
  std::shared_ptr<platform::ImageView> landscapeView_;
  std::shared_ptr<platform::Label> eventNameLabel_;
  std::shared_ptr<platform::Label> cameraNameLabel_;
  std::shared_ptr<platform::ImageView> rightBarButtonView_;
  std::shared_ptr<platform::Toolbar> toolbar_;
  std::shared_ptr<platform::BarButtonItem> playButtonItem_;
  std::shared_ptr<platform::BarButtonItem> prevButtonItem_;
  std::shared_ptr<platform::BarButtonItem> nextButtonItem_;
  std::shared_ptr<platform::BarButtonItem> deleteButtonItem_;
  std::shared_ptr<CustomMoviePlayerViewController> moviePlayer_;
};
