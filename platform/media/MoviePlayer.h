#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/Url.h"
#include "platform/media/MediaDigest.h"

namespace platform {

class MoviePlayer;
class MovieScreen;
class Timer;
class View;
class UrlConnection;
struct UrlError;
struct UrlResponse;

enum MovieLoadState : unsigned {
  MovieLoadStateUnknown = 0,
  MovieLoadStatePlayable = 1 << 0,
  MovieLoadStatePlaythroughOK = 1 << 1,  // the rest arrives before it is needed
  MovieLoadStateStalled = 1 << 2,        // playing caught up with the download
};

enum class MoviePlaybackState { Stopped, Playing, Paused };
enum class MovieFinishReason { Ended, UserExited, PlaybackError };
// What the screen showing a player's movie saw of it.
enum class MovieScreenReport { Playable, Ended, Failed };

// Why a movie could not be loaded.
struct MovieError {
  enum class Kind {
    Network,     // the connection failed: code is the UrlError's
    HttpStatus,  // the server answered with code, not 200 or 206
    NotMedia,    // the server sent text, not a movie
    Unplayable,  // the screen showing it cannot play it (a format it refuses)
  };
  Kind kind = Kind::Network;
  int code = 0;
  std::string text;
};

class MoviePlayerObserver {
 public:
  virtual ~MoviePlayerObserver() = default;
  virtual void loadStateDidChange(MoviePlayer&) {}
  // The whole movie arrived, or loading failed (with the error).
  virtual void preloadDidFinish(MoviePlayer&, const std::optional<MovieError>&) {}
  virtual void playbackDidFinish(MoviePlayer&, MovieFinishReason, const std::optional<MovieError>&) {}
};

// Plays the movie at a content URL: the bytes come through UrlConnection
// (a connection lost midway is taken up with a Range request, up to
// kMaxResumes times) and "playing" consumes them at playbackBytesPerSecond on the main loop's
// clock (nothing is decoded; the renderer shows the movie's frames): the
// time since play grants bytes as it passes, never more than a tick's worth
// unplayed, taken from the buffer at each tick and as bytes arrive, so
// nothing waits for the first tick. At most kMaxBufferedBytes wait to be
// played: beyond that the connection is held (and reads no further) until
// playing took half of them. When digestPlayedBytes is on (tests), the
// SHA-256 of the bytes played so far tells what reached the player.
//
// When a MovieScreen is installed at prepare, the screen loads and plays
// the movie in the player's view instead, and its reports become the
// player's notifications: Playable the load state, Ended the whole movie
// preloaded and played, Failed an Unplayable error.
//
// Load state: Unknown, then Playable once kPlayableBytes (or the whole
// movie) arrived, then PlaythroughOK with the whole movie; Stalled while
// playing waits for bytes.
//
// Invariants:
// - preload-finished comes once per load, playback-finished once per
//   player: Ended when every byte was played, UserExited from
//   stopByUser, PlaybackError (with the error) when loading failed. A
//   finished player ignores play.
// - stop from code ends loading and playing and tells nobody.
// - Main thread with a current loop; the player may be let go of in any
//   of its observer's calls.
class MoviePlayer : public std::enable_shared_from_this<MoviePlayer> {
 public:
  static constexpr std::size_t kPlayableBytes = 64 * 1024;
  static constexpr double kTickSeconds = 0.1;
  // Times a lost connection is taken up again from the bytes received.
  static constexpr int kMaxResumes = 3;
  // Received and not yet played beyond which loading waits: seconds of a
  // movie at any rate it plays, and no more of a long one in memory.
  static constexpr std::size_t kMaxBufferedBytes = 4 * 1024 * 1024;

  // Whether players made from now on keep the digest of what they played.
  // Off by default: hashing every byte is the main thread's biggest cost.
  static void setDigestPlayedBytes(bool on);

  static std::shared_ptr<MoviePlayer> create(Url contentUrl);
  ~MoviePlayer();
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  const Url& contentUrl() const { return url_; }
  // Where the movie is drawn; the owner adds it to its views.
  const std::shared_ptr<View>& view() const { return view_; }
  void setObserver(std::weak_ptr<MoviePlayerObserver> observer) { observer_ = std::move(observer); }
  double playbackBytesPerSecond() const { return bytesPerSecond_; }
  void setPlaybackBytesPerSecond(double rate);

  // Starts loading (once).
  void prepareToPlay();
  // Starts loading if needed and plays as the bytes allow.
  void play();
  void pause();
  void stop();
  // The user left the movie (the Done button): stops and finishes.
  void stopByUser();

  unsigned loadState() const { return loadState_; }
  MoviePlaybackState playbackState() const { return playbackState_; }
  bool isFinished() const { return finished_; }
  // Bytes received, and the movie's length once known.
  uint64_t loadedBytes() const { return loaded_; }
  std::optional<uint64_t> expectedBytes() const { return expected_; }
  uint64_t playedBytes() const { return played_; }
  // Empty unless the player was made with digestPlayedBytes on.
  std::string playedSha256() const { return digest_ ? digest_->hex() : std::string(); }
  // Loading waits for playing to make room.
  bool isLoadingHeld() const;

  // From the installed screen showing this player's movie.
  void screenReported(MovieScreenReport report);

 private:
  explicit MoviePlayer(Url contentUrl);

  // Loads from byte `offset` on (a Range request past 0).
  void fetchFrom(uint64_t offset);
  void onConnectionFailed(const UrlError& error);
  void onResponse(const UrlResponse& response);
  void onData(std::string piece);
  void onLoaded();
  void onFailed(MovieError error);
  void tick();
  // Adds what the time since the last grant is worth to the budget.
  void grantElapsed();
  // Plays buffered bytes while this tick's budget lasts.
  void playBuffered();
  void setLoadState(unsigned state);
  void finish(MovieFinishReason reason, const std::optional<MovieError>& error);
  void stopTicking();
  void hideFromScreen();

  const Url url_;
  const std::shared_ptr<View> view_;
  std::weak_ptr<MovieScreen> screen_;  // set while a screen shows the movie
  std::weak_ptr<MoviePlayerObserver> observer_;
  double bytesPerSecond_ = 512 * 1024;
  std::shared_ptr<UrlConnection> connection_;
  std::shared_ptr<Timer> ticker_;
  bool started_ = false;
  int resumes_ = 0;
  uint64_t resumeOffset_ = 0;
  uint64_t skip_ = 0;  // bytes of a repeated answer already received
  bool loadedAll_ = false;
  bool finished_ = false;
  unsigned loadState_ = MovieLoadStateUnknown;
  MoviePlaybackState playbackState_ = MoviePlaybackState::Stopped;
  // Received and not yet played, in the pieces that came; the front's
  // first readAt_ bytes are played (readAt_ < its size).
  std::deque<std::string> buffer_;
  std::size_t readAt_ = 0;
  std::size_t budget_ = 0;  // bytes this tick may still play
  double grantedUntil_ = 0;  // loop time the budget covers
  uint64_t loaded_ = 0;
  uint64_t played_ = 0;
  std::optional<uint64_t> expected_;
  std::unique_ptr<MediaDigest> digest_;
};

}  // namespace platform
