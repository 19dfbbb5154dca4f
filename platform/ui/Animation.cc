/*
 * Ties animations to their views, to the timer that ends them and to the block that recorded them.
 * While a block is open, recordChange leads through Animation::record to addAnimation, which
 * starts the animation. Completion, replacement and removal all end in stop, whose callback counts
 * down the block's running animations. The open blocks form one shared stack, so each begin needs
 * its commit.
 */
#include "platform/ui/Animation.h"

#include <utility>

#include "platform/MainLoop.h"
#include "platform/Timer.h"
#include "platform/ui/View.h"

namespace platform {

const char* toString(AnimationCurve curve) {
  switch (curve) {
    case AnimationCurve::EaseInOut: return "easeInOut";
    case AnimationCurve::EaseIn: return "easeIn";
    case AnimationCurve::EaseOut: return "easeOut";
    case AnimationCurve::Linear: return "linear";
  }
  return "?";
}

LayerAnimation::LayerAnimation(Type type, std::string keyPath, std::vector<double> from, std::vector<double> to,
                               double duration, AnimationCurve curve)
    : type_(type), keyPath_(std::move(keyPath)), from_(std::move(from)), to_(std::move(to)),
      duration_(duration < 0 ? 0 : duration), curve_(curve) {}

LayerAnimation::~LayerAnimation() {
  if (auto timer = timer_.lock()) timer->invalidate();
}

std::shared_ptr<LayerAnimation> LayerAnimation::property(std::string keyPath, std::vector<double> from,
                                                         std::vector<double> to, double duration,
                                                         AnimationCurve curve) {
  return std::shared_ptr<LayerAnimation>(
      new LayerAnimation(Type::Property, std::move(keyPath), std::move(from), std::move(to), duration, curve));
}

std::shared_ptr<LayerAnimation> LayerAnimation::fade(double duration, AnimationCurve curve) {
  return std::shared_ptr<LayerAnimation>(new LayerAnimation(Type::Fade, "fade", {}, {}, duration, curve));
}

void LayerAnimation::start(View& view, const std::string& key) {
  started_ = true;
  // The view and key are set before anything else because complete, which may run right below,
  // uses them to take the animation off the view.
  view_ = view.weak_from_this();
  key_ = key;
  auto loop = MainLoop::current();
  if (!loop || loop->isStopped()) {
    complete();
    return;
  }
  beginTime_ = loop->clock().now();
  if (repeatCount_ == kForever) return;
  // A delay of 0.5 and a duration of 0.2 played 3 times give 0.5 + 0.6 = 1.1 seconds. Counts of 1
  // or less are timed as one play.
  const double length = delay_ + duration_ * (repeatCount_ > 1 ? repeatCount_ : 1);
  // The timer holds the animation until it fires or the animation stops;
  // the main loop holds the timer, so a loop that ends first frees both.
  auto self = shared_from_this();
  timer_ = Timer::scheduleUnowned(length, false, [self] { self->complete(); });
}

void LayerAnimation::complete() {
  if (stopped_) return;
  // Erasing the map entry below may drop a last reference, and stop still has to run on this
  // object.
  auto keep = shared_from_this();
  if (auto view = view_.lock()) {
    auto it = view->animations_.find(key_);
    // Compares the object as well as the key, so another animation that has taken the key stays.
    if (it != view->animations_.end() && it->second.get() == this) {
      view->animations_.erase(it);
      view->markChanged(ViewChangeAnimation);
    }
  }
  stop(true);
}

void LayerAnimation::stop(bool finished) {
  if (stopped_) return;
  // Set before the callback runs, so a stop called again from inside it returns at once.
  stopped_ = true;
  finished_ = finished;
  if (auto timer = timer_.lock()) timer->invalidate();
  timer_.reset();
  // Moved into a local, so whatever the callback captured is released once this call ends.
  auto didStop = std::move(didStop_);
  didStop_ = nullptr;
  if (didStop) didStop(finished);
}

void View::addAnimation(const std::string& key, std::shared_ptr<LayerAnimation> animation) {
  if (!animation || animation->started_) return;
  // Keeps the view alive while did-stop callbacks run. For a view that no shared_ptr owns, lock
  // gives null, where shared_from_this would throw.
  auto keep = weak_from_this().lock();
  std::shared_ptr<LayerAnimation> old;
  auto it = animations_.find(key);
  if (it != animations_.end()) old = it->second;
  animations_[key] = animation;
  markChanged(ViewChangeAnimation);
  // Started before the old one's did-stop runs, which may add again.
  animation->start(*this, key);
  if (old) old->stop(false);
}

void View::removeAnimation(const std::string& key) {
  auto it = animations_.find(key);
  if (it == animations_.end()) return;
  auto old = it->second;
  // Erased before stop, so did-stop finds the key free and may add a new animation under it.
  animations_.erase(it);
  markChanged(ViewChangeAnimation);
  old->stop(false);
}

void View::removeAllAnimations() {
  // The whole map is moved out first: animations that a did-stop adds go into the emptied map,
  // neither disturbing the loop nor being stopped by it.
  auto all = std::move(animations_);
  animations_.clear();
  if (all.empty()) return;
  markChanged(ViewChangeAnimation);
  for (auto& kv : all) kv.second->stop(false);
}

std::shared_ptr<LayerAnimation> View::animationForKey(const std::string& key) const {
  auto it = animations_.find(key);
  return it == animations_.end() ? nullptr : it->second;
}

std::vector<std::string> View::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& kv : animations_) keys.push_back(kv.first);
  return keys;
}

void View::recordChange(const char* key, const std::vector<double>& from, const std::vector<double>& to) {
  // record takes the innermost block without checking that there is one, so this test must come
  // first.
  if (Animation::isRecording()) Animation::record(*this, key, from, to);
}

namespace {

// An open or committed block: its settings and how many of its animations
// are still running.
struct Block {
  double duration = 0.2;
  double delay = 0;
  AnimationCurve curve = AnimationCurve::EaseInOut;
  LayerAnimation::DidStop didStop;
  int running = 0;
  // One interrupted animation turns this false for the rest of the block's life.
  bool allFinished = true;
  // Until this is set, a count of zero does not end the block, since more changes may follow.
  bool committed = false;
};

std::vector<std::shared_ptr<Block>>& openBlocks() {
  static std::vector<std::shared_ptr<Block>> blocks;
  return blocks;
}

void finishBlock(Block& block) {
  // Moved out so that the callback runs once; a later call finds it empty.
  auto didStop = std::move(block.didStop);
  block.didStop = nullptr;
  if (didStop) didStop(block.allFinished);
}

}  // namespace

void Animation::animate(double duration, const std::function<void()>& changes, LayerAnimation::DidStop didStop,
                        AnimationCurve curve, double delay) {
  begin();
  // Duration, curve and delay are copied into each animation as it is recorded, so they have to be
  // set before changes runs.
  setDuration(duration);
  setCurve(curve);
  setDelay(delay);
  setDidStop(std::move(didStop));
  if (changes) changes();
  commit();
}

void Animation::begin() { openBlocks().push_back(std::make_shared<Block>()); }

void Animation::setDuration(double seconds) {
  if (!openBlocks().empty()) openBlocks().back()->duration = seconds < 0 ? 0 : seconds;
}

void Animation::setCurve(AnimationCurve curve) {
  if (!openBlocks().empty()) openBlocks().back()->curve = curve;
}

void Animation::setDelay(double seconds) {
  if (!openBlocks().empty()) openBlocks().back()->delay = seconds < 0 ? 0 : seconds;
}

void Animation::setDidStop(LayerAnimation::DidStop didStop) {
  if (!openBlocks().empty()) openBlocks().back()->didStop = std::move(didStop);
}

bool Animation::isRecording() { return !openBlocks().empty(); }

void Animation::commit() {
  auto& blocks = openBlocks();
  if (blocks.empty()) return;
  auto block = blocks.back();
  // Popped before did-stop can run, so changes made in that callback are not recorded into this
  // block.
  blocks.pop_back();
  block->committed = true;
  // The last running animation to stop will finish the block.
  if (block->running > 0) return;
  // Nothing to wait for: did-stop on the next pass, as if at once.
  auto loop = MainLoop::current();
  // The posted function shares ownership of the block, which has already left the stack. Without a
  // loop, or if it refuses the post, did-stop runs right here.
  if (!loop || !loop->post([block] { finishBlock(*block); })) finishBlock(*block);
}

void Animation::record(View& view, const char* key, const std::vector<double>& from,
                       const std::vector<double>& to) {
  auto block = openBlocks().back();
  auto existing = view.animationForKey(key);
  if (existing && existing->block_ == block && existing->isRunning()) {
    // The first start value stays: a property going from 1 to 0.5 and then from 0.5 to 0 in one
    // block gives one animation from 1 to 0.
    existing->setTo(to);
    return;
  }
  auto animation = LayerAnimation::property(key, from, to, block->duration, block->curve);
  animation->setDelay(block->delay);
  animation->block_ = block;
  // Counted before addAnimation, because without a main loop the animation stops inside that call
  // and its callback counts down immediately.
  ++block->running;
  animation->setDidStop([block](bool finished) {
    block->allFinished = block->allFinished && finished;
    if (--block->running == 0 && block->committed) finishBlock(*block);
  });
  // If an earlier block's animation holds this key, it stops unfinished here, and that block's
  // did-stop will report false.
  view.addAnimation(key, animation);
}

void Animation::fadeTo(View& view, double alpha, double duration, LayerAnimation::DidStop didStop) {
  // Capturing by reference works because animate calls the function before it returns.
  animate(duration, [&] { view.setAlpha(alpha); }, std::move(didStop), AnimationCurve::EaseInOut);
}

}  // namespace platform
