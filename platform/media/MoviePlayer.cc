/*
 * Consumes a movie's bytes at a set rate as they download, or gives the movie to an installed
 * MovieScreen and relays its reports. prepareToPlay picks the route. On the download route onData
 * fills buffer_, and both onData and tick call grantElapsed and then playBuffered, which share
 * budget_ and the loop clock. A load that breaks off re-enters fetchFrom at loaded_. Each ending
 * runs stop before finish, and finished_ then turns later calls and reports away. Observer calls
 * can re-enter the player or drop its last reference, so state is tested again, or a shared
 * pointer held, around them.
 */
#include "platform/media/MoviePlayer.h"

#include <algorithm>

#include "platform/MainLoop.h"
#include "platform/Timer.h"
#include "platform/UrlConnection.h"
#include "platform/media/MovieScreen.h"
#include "platform/ui/Color.h"
#include "platform/ui/View.h"

namespace platform {

// The constructor is private, so make_shared cannot reach it; the shared owner is what lets
// fetchFrom call shared_from_this.
std::shared_ptr<MoviePlayer> MoviePlayer::create(Url contentUrl) {
  return std::shared_ptr<MoviePlayer>(new MoviePlayer(std::move(contentUrl)));
}

namespace {
std::shared_ptr<View> makeMovieView() {
  auto view = std::make_shared<View>(Rect(0, 0, 320, 480));
  view->setBackgroundColor(Color::black());
  view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  return view;
}
}  // namespace

namespace {
bool digestPlayed = false;

double loopNow() {
  auto loop = MainLoop::current();
  return loop ? loop->clock().now() : 0;
}
}  // namespace

void MoviePlayer::setDigestPlayedBytes(bool on) { digestPlayed = on; }

MoviePlayer::MoviePlayer(Url contentUrl) : url_(std::move(contentUrl)), view_(makeMovieView()) {
  if (digestPlayed) digest_ = std::make_unique<MediaDigest>();
}

bool MoviePlayer::isLoadingHeld() const { return connection_ && connection_->isSuspended(); }

MoviePlayer::~MoviePlayer() {
  // Weak pointers to the player have already expired here, so a connection handler that still runs
  // finds nothing to lock. Nothing called from here may use shared_from_this.
  hideFromScreen();
  if (connection_) connection_->cancel();
  if (ticker_) ticker_->invalidate();
}

void MoviePlayer::setPlaybackBytesPerSecond(double rate) {
  // Zero, negative and NaN rates leave the previous rate in place.
  if (rate > 0) bytesPerSecond_ = rate;
}

void MoviePlayer::prepareToPlay() {
  // started_ is never cleared, so play after stop does not load again.
  if (started_ || finished_) return;
  started_ = true;
  if (auto screen = MovieScreen::installed()) {
    // Set before show, because screenReported drops reports while screen_ is empty and show may
    // report at once.
    screen_ = screen;
    screen->show(*this);
    return;
  }
  fetchFrom(0);
}

void MoviePlayer::hideFromScreen() {
  auto screen = screen_.lock();
  // Emptied before hide is called, so a report made from inside hide is ignored and a second call
  // hides nothing.
  screen_.reset();
  if (screen) screen->hide(*this);
}

void MoviePlayer::screenReported(MovieScreenReport report) {
  if (finished_ || screen_.expired()) return;
  auto keep = shared_from_this();
  switch (report) {
    case MovieScreenReport::Playable:
      setLoadState(loadState_ | MovieLoadStatePlayable);
      return;
    case MovieScreenReport::Ended:
      loadedAll_ = true;
      setLoadState(MovieLoadStatePlayable | MovieLoadStatePlaythroughOK);
      if (auto o = observer_.lock()) o->preloadDidFinish(*this, std::nullopt);
      // The observer may have called stopByUser just now, and then the finish has already been
      // told.
      if (finished_) return;
      stop();
      finish(MovieFinishReason::Ended, std::nullopt);
      return;
    case MovieScreenReport::Failed:
      onFailed(MovieError{MovieError::Kind::Unplayable, 0, "the movie cannot be played here"});
      return;
  }
}

void MoviePlayer::fetchFrom(uint64_t offset) {
  // An offset of 5000 asks for "bytes=5000-", from there to the end; onResponse checks the answer
  // against this offset.
  resumeOffset_ = offset;
  skip_ = 0;
  UrlRequest request(url_);
  if (offset > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
  // Weak, so that the handlers given to the connection do not keep alive the player that owns it.
  std::weak_ptr<MoviePlayer> weak = shared_from_this();
  UrlConnectionHandlers h;
  h.response = [weak](const UrlResponse& r) {
    if (auto p = weak.lock()) p->onResponse(r);
  };
  h.data = [weak](std::string piece) {
    if (auto p = weak.lock()) p->onData(std::move(piece));
  };
  h.finish = [weak] {
    if (auto p = weak.lock()) p->onLoaded();
  };
  h.fail = [weak](const UrlError& e) {
    if (auto p = weak.lock()) p->onConnectionFailed(e);
  };
  connection_ = UrlConnection::start(std::move(request), std::move(h));
  if (!connection_) onFailed(MovieError{MovieError::Kind::Network, UrlError::kBadUrl, "no main loop"});
}

void MoviePlayer::onConnectionFailed(const UrlError& error) {
  connection_.reset();
  // A connection lost midway goes on from the bytes already here.
  const bool cut = error.code == UrlError::kConnectionLost || error.code == UrlError::kTimedOut;
  // resumes_ is not set back after a success, so the limit covers the whole load and not each
  // loss. With no byte received there is nothing to go on from, and the load fails.
  if (cut && loaded_ > 0 && resumes_ < kMaxResumes) {
    ++resumes_;
    fetchFrom(loaded_);
    return;
  }
  onFailed(MovieError{MovieError::Kind::Network, error.code, error.text});
}

void MoviePlayer::play() {
  if (finished_) return;
  prepareToPlay();
  // Tested again because prepareToPlay can fail, and so finish the player, before it returns.
  if (finished_ || playbackState_ == MoviePlaybackState::Playing) return;
  playbackState_ = MoviePlaybackState::Playing;
  // The grant starts afresh, so time spent paused earns no bytes.
  budget_ = 0;
  grantedUntil_ = loopNow();
  // A screen showing the movie plays it itself.
  if (!screen_.expired()) return;
  ticker_ = Timer::schedule(kTickSeconds, true, weak_from_this(), [this] { tick(); });
}

void MoviePlayer::pause() {
  // Only playing pauses; the download goes on until onData suspends it at the buffer limit.
  if (playbackState_ != MoviePlaybackState::Playing) return;
  playbackState_ = MoviePlaybackState::Paused;
  stopTicking();
}

// Leaves finished_ alone and calls no observer; callers that end the movie follow it with finish.
void MoviePlayer::stop() {
  hideFromScreen();
  if (connection_) connection_->cancel();
  connection_.reset();
  stopTicking();
  playbackState_ = MoviePlaybackState::Stopped;
}

void MoviePlayer::stopByUser() {
  if (finished_) return;
  stop();
  finish(MovieFinishReason::UserExited, std::nullopt);
}

void MoviePlayer::stopTicking() {
  if (ticker_) ticker_->invalidate();
  ticker_.reset();
}

void MoviePlayer::onResponse(const UrlResponse& response) {
  if (response.status != 200 && response.status != 206) {
    onFailed(MovieError{MovieError::Kind::HttpStatus, response.status,
                        "the server answered " + std::to_string(response.status)});
    return;
  }
  const auto type = response.header("Content-Type");
  // A prefix match, so "text/html; charset=utf-8" is refused too; an answer without a type is let
  // through.
  if (type && type->rfind("text/", 0) == 0) {
    onFailed(MovieError{MovieError::Kind::NotMedia, response.status, "not a movie: " + *type});
    return;
  }
  if (resumeOffset_ > 0) {
    // A server without ranges sends it all again: what is here is skipped.
    if (response.status == 200) {
      // With 5000 bytes here and a full answer in pieces of 3000, onData drops the first piece
      // whole and 2000 bytes of the second, and keeps its last 1000.
      skip_ = resumeOffset_;
    } else if (response.header("Content-Range").value_or("").rfind("bytes " + std::to_string(resumeOffset_) + "-", 0) != 0) {
      onFailed(MovieError{MovieError::Kind::HttpStatus, response.status, "the server resumed elsewhere"});
    }
    // expected_ keeps the length from the first answer, since a partial answer's length covers
    // only the rest.
    return;
  }
  if (auto length = response.expectedLength(); length && *length >= 0) expected_ = static_cast<uint64_t>(*length);
}

void MoviePlayer::onData(std::string piece) {
  const std::size_t skipped = static_cast<std::size_t>(std::min<uint64_t>(skip_, piece.size()));
  skip_ -= skipped;
  piece.erase(0, skipped);
  if (piece.empty()) return;
  // Kept as it came: a buffer grown in one block would move every byte
  // again at each growth.
  loaded_ += piece.size();
  buffer_.push_back(std::move(piece));
  // A stalled player goes on once a playable amount is buffered again.
  if (loaded_ - played_ >= kPlayableBytes) setLoadState((loadState_ | MovieLoadStatePlayable) & ~MovieLoadStateStalled);
  // What the time so far grants goes at once, so a player that keeps pace
  // holds little.
  if (playbackState_ == MoviePlaybackState::Playing && !(loadState_ & MovieLoadStateStalled)) {
    grantElapsed();
    playBuffered();
  }
  // connection_ is tested because an observer told of the load state may have stopped the player.
  // The hold starts at 4 MiB unplayed and playBuffered lifts it at 2 MiB, so it does not flip with
  // each piece.
  if (connection_ && loaded_ - played_ >= kMaxBufferedBytes) connection_->suspend();
}

void MoviePlayer::onLoaded() {
  connection_.reset();
  if (loaded_ == 0) {
    onFailed(MovieError{MovieError::Kind::NotMedia, 0, "the movie is empty"});
    return;
  }
  loadedAll_ = true;
  auto keep = shared_from_this();
  // Replaces all flags: a movie shorter than kPlayableBytes becomes playable here, and a stalled
  // one goes on.
  setLoadState(MovieLoadStatePlayable | MovieLoadStatePlaythroughOK);
  if (auto o = observer_.lock()) o->preloadDidFinish(*this, std::nullopt);
}

void MoviePlayer::onFailed(MovieError error) {
  if (finished_) return;
  auto keep = shared_from_this();
  // Stopped first, so the observer sees a player at rest. If it calls stopByUser from
  // preloadDidFinish, the finish below does nothing.
  stop();
  setLoadState(MovieLoadStateUnknown);
  if (auto o = observer_.lock()) o->preloadDidFinish(*this, error);
  finish(MovieFinishReason::PlaybackError, error);
}

void MoviePlayer::tick() {
  // grantedUntil_ stands still during a stall, but the next grant is still capped at one tick's
  // worth.
  if (playbackState_ != MoviePlaybackState::Playing || loadState_ & MovieLoadStateStalled) return;
  grantElapsed();
  playBuffered();
  // An empty buffer means the end only once everything has arrived; until then it is a stall.
  // Bytes played from onData also wait for a tick to end the movie.
  if (!buffer_.empty()) return;
  if (loadedAll_) {
    auto keep = shared_from_this();
    stop();
    finish(MovieFinishReason::Ended, std::nullopt);
  } else if (!(loadState_ & MovieLoadStateStalled)) {
    setLoadState((loadState_ | MovieLoadStateStalled) & ~MovieLoadStatePlayable);
  }
}

void MoviePlayer::grantElapsed() {
  const double now = loopNow();
  const double elapsed = now - grantedUntil_;
  // At the default 524288 bytes a second a tick is worth 52428 bytes; the floor of 1 keeps very
  // slow rates moving.
  const auto tick = std::max<std::size_t>(static_cast<std::size_t>(bytesPerSecond_ * kTickSeconds), 1);
  // A tick's time (within rounding) is a tick's worth, exactly.
  if (elapsed >= kTickSeconds * 0.999) {
    // Set and not added, so unused budget does not pile up over ticks.
    budget_ = tick;
    grantedUntil_ = now;
    return;
  }
  const auto earned = static_cast<std::size_t>(bytesPerSecond_ * elapsed);
  // At 100 bytes a second, 0.006 s earns nothing and grantedUntil_ stays; at 0.012 s the whole
  // span earns 1.
  if (earned == 0) return;  // the fraction stays for the next grant
  budget_ = std::min(tick, budget_ + earned);
  grantedUntil_ = now;
}

void MoviePlayer::playBuffered() {
  while (budget_ > 0 && !buffer_.empty()) {
    const std::string& piece = buffer_.front();
    // With 400 of a 1000-byte piece read and a budget of 700, this takes 600, drops the piece and
    // leaves 100 for the next.
    const std::size_t take = std::min(budget_, piece.size() - readAt_);
    if (digest_) digest_->add(piece.data() + readAt_, take);
    readAt_ += take;
    played_ += take;
    budget_ -= take;
    if (readAt_ == piece.size()) {
      buffer_.pop_front();
      readAt_ = 0;
    }
  }
  if (connection_ && connection_->isSuspended() && loaded_ - played_ <= kMaxBufferedBytes / 2) connection_->resume();
}

void MoviePlayer::setLoadState(unsigned state) {
  if (state == loadState_) return;
  // Stored before the call, so the observer reads the new state from loadState.
  loadState_ = state;
  if (auto o = observer_.lock()) o->loadStateDidChange(*this);
}

void MoviePlayer::finish(MovieFinishReason reason, const std::optional<MovieError>& error) {
  if (finished_) return;
  // Set before the observer is called, so play or stopByUser from inside the call returns at once.
  finished_ = true;
  if (auto o = observer_.lock()) o->playbackDidFinish(*this, reason, error);
}

}  // namespace platform
