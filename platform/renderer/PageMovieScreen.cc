/*
 * Plays a player's movie on the page by joining three parts under one media id: the server's
 * fetch, the input's event handler and the mirror's resource on the view. Events from the page
 * travel back through the handler to the player as reports. Each movie shown is kept in shown_,
 * and both hide and the destructor undo it through takeAway.
 */
#include "platform/renderer/PageMovieScreen.h"

#include "platform/AsciiLower.h"
#include "platform/Url.h"
#include "platform/UrlRequest.h"
#include "platform/media/MoviePlayer.h"
#include "platform/renderer/InputDispatch.h"
#include "platform/renderer/Mirror.h"
#include "platform/renderer/RendererServer.h"
#include "platform/ui/View.h"

namespace platform::renderer {

PageMovieScreen::PageMovieScreen(RendererServer& server, Mirror& mirror, InputDispatch& input)
    : server_(server), mirror_(mirror), input_(input) {}

PageMovieScreen::~PageMovieScreen() {
  MovieScreen::uninstall(this);
  while (!shown_.empty()) takeAway(shown_.begin()->first, shown_.begin()->second);
}

std::string PageMovieScreen::mediaId(const MoviePlayer& player) {
  return "movie-" + std::to_string(player.view()->id());
}

std::string PageMovieScreen::typeOf(const Url& url) {
  static const std::map<std::string, std::string> kTypes = {
      {"mp4", "video/mp4"},  {"m4v", "video/mp4"},  {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"m4a", "audio/mp4"},  {"mp3", "audio/mpeg"}, {"aac", "audio/aac"},       {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},  {"flac", "audio/flac"}};
  // The extension is lowered first, so "MOV" also gives "video/quicktime".
  auto found = kTypes.find(asciiLower(url.extension()));
  return found != kTypes.end() ? found->second : "";
}

void PageMovieScreen::show(MoviePlayer& player) {
  const std::string id = mediaId(player);
  const std::uint64_t viewId = player.view()->id();
  shown_[id] = viewId;
  server_.registerFetch(RendererServer::ResourceKind::kMedia, id, UrlRequest(player.contentUrl()));
  // The handler outlives this call, so it holds the player weakly: it does not keep the player
  // alive, and an event that comes after the player is gone is dropped.
  std::weak_ptr<MoviePlayer> weak = player.weak_from_this();
  input_.setMediaHandler(id, [weak](const std::string& event) {
    auto target = weak.lock();
    if (!target) return;
    if (event == "playable") {
      target->screenReported(MovieScreenReport::Playable);
    } else if (event == "ended") {
      target->screenReported(MovieScreenReport::Ended);
    } else {
      // Any event other than "playable" and "ended" counts as a failure.
      target->screenReported(MovieScreenReport::Failed);
    }
  });
  // Last, so that the fetch and the handler are in place before the page learns of the movie.
  mirror_.showResource(viewId, RendererServer::ResourceKind::kMedia, id, typeOf(player.contentUrl()));
}

void PageMovieScreen::hide(MoviePlayer& player) {
  const std::string id = mediaId(player);
  auto found = shown_.find(id);
  // A player that is not shown is left alone, so a second hide does nothing.
  if (found != shown_.end()) takeAway(found->first, found->second);
}

void PageMovieScreen::takeAway(const std::string& id, std::uint64_t viewId) {
  const std::string kept = id;  // `id` may live in the entry erased below
  shown_.erase(kept);
  input_.removeMediaHandler(kept);
  server_.unregister(RendererServer::ResourceKind::kMedia, kept);
  mirror_.removeResource(viewId);
}

}  // namespace platform::renderer
