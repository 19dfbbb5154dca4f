#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/media/MovieScreen.h"

namespace platform {
class Url;
}  // namespace platform

namespace platform::renderer {

class InputDispatch;
class Mirror;
class RendererServer;

// The page as the device's movie screen: a movie player prepared while it
// is installed shows its movie as a <video> (an <audio> for a sound) in the
// player's view, its bytes fetched through the app's UrlConnection on
// /media/<id> (so the app's cookies and local ports stay inside it), and
// the page's media events come back as the player's reports.
//
// Invariants:
// - Main thread only; the server, mirror and input outlive it.
// - A shown movie has its fetch, its resource on the view and its event
//   handler; hide (or the screen's end) takes all three away.
// - The type tells the page what it is by the URL's extension, so what the
//   browser refuses outright (.mov) fails before any byte is fetched.
class PageMovieScreen : public MovieScreen {
 public:
  PageMovieScreen(RendererServer& server, Mirror& mirror, InputDispatch& input);
  ~PageMovieScreen() override;
  PageMovieScreen(const PageMovieScreen&) = delete;
  PageMovieScreen& operator=(const PageMovieScreen&) = delete;

  void show(MoviePlayer& player) override;
  void hide(MoviePlayer& player) override;

  // The /media id of a player's movie.
  static std::string mediaId(const MoviePlayer& player);
  // The MIME type of a movie at `url` by its extension, "" when unknown.
  static std::string typeOf(const Url& url);

 private:
  void takeAway(const std::string& id, std::uint64_t viewId);

  RendererServer& server_;
  Mirror& mirror_;
  InputDispatch& input_;
  std::map<std::string, std::uint64_t> shown_;  // media id -> view id
};

}  // namespace platform::renderer
