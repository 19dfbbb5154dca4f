/*
 * Looks for controls in a live page by accessible name, by text or as a picture, and drives them
 * with mouse and key events sent through one BrowserClient. Each look runs a JavaScript function
 * in the page that answers with a point and its measurements, or with the reason the element
 * cannot be seen. The find methods repeat a look until it succeeds, the bound passes or the
 * browser stops; the click methods then use the point found. Failures are left in failure_, which
 * later steps overwrite, so a caller must read it straight after the step that failed.
 */
#include "platform/testing/PersonClient.h"

#include <json/json.h>

#include <thread>
#include <vector>

namespace platform {
namespace {

// Run with `this` the element or text node found: {x, y, what} where a
// person sees it (and, `toTouch`, could touch it), or {why} where not.
const char kSeen[] = R"JS(function (minContrast, toTouch) {
  const node = this;
  const el = node.nodeType === 1 ? node : node.parentElement;
  if (!el) return {why: 'not an element'};
  // Up the composed tree: out of a shadow root to its host.
  const up = (e) => e.parentElement || (e.getRootNode().host || null);
  const root = el.getRootNode();
  const own = root instanceof ShadowRoot;  // one of the browser's own controls (a player's)
  const target = el.closest('[data-view]') || el;
  const textOf = (e) => (e.textContent || '').trim().slice(0, 40);
  const what = target.tagName.toLowerCase() + (target.dataset.view ? '#' + target.dataset.view : '') +
      ' "' + textOf(el) + '"';
  const no = (why) => ({why: what + ': ' + why});

  const opacityOf = (e) => {
    let o = 1;
    for (; e; e = up(e)) o *= parseFloat(getComputedStyle(e).opacity);
    return o;
  };
  for (let e = el; e; e = up(e)) {
    const s = getComputedStyle(e);
    if (s.display === 'none') return no('not shown (display: none)');
    if (s.visibility === 'hidden') return no('not shown (hidden)');
  }
  if (opacityOf(el) < 0.01) return no('not shown (transparent)');
  // A greyed-out control takes no touch: a person waits for it to light up.
  if (toTouch && el.closest('[aria-disabled="true"]')) return no('greyed out (disabled)');

  // The part of it no box round it clips away, within the window.
  let r = target.getBoundingClientRect();
  let box = {l: r.left, t: r.top, r: r.right, b: r.bottom};
  const cut = (c) => ({l: Math.max(box.l, c.left), t: Math.max(box.t, c.top),
                       r: Math.min(box.r, c.right), b: Math.min(box.b, c.bottom)});
  const screen = document.querySelector('[data-screen]');
  // The window clips the page's own boxes (whose own height is 0 here).
  for (let e = up(target); e && e !== document.body; e = up(e)) {
    if (getComputedStyle(e).overflow === 'visible' && e !== screen) continue;
    box = cut(e.getBoundingClientRect());
    if (box.r - box.l < 1 || box.b - box.t < 1) {
      return no(e === screen ? 'outside the device\'s screen'
                             : 'clipped away by ' + (e.dataset.view ? 'view ' + e.dataset.view : e.tagName));
    }
  }
  box = cut({left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight});
  if (box.r - box.l < 1 || box.b - box.t < 1) return no('outside the window');
  const x = (box.l + box.r) / 2, y = (box.t + box.b) / 2;
  // Nothing of it cut away: a person can reach all of it.
  const whole = box.l <= r.left + 0.5 && box.t <= r.top + 0.5 && box.r >= r.right - 0.5 && box.b >= r.bottom - 0.5;

  // Above it at that point only views a person sees through (no colour,
  // picture or text of their own) and a touch passes through (taking none)
  // may lie, as a camera picture's overlay of hidden arrows does.
  const passes = (e) => {
    if (!e.closest('[data-untouchable]') || ['IMG', 'CANVAS', 'VIDEO', 'IFRAME'].includes(e.tagName)) return false;
    const s = getComputedStyle(e);
    if (s.backgroundImage !== 'none' || !/rgba\(.*, 0\)$/.test(s.backgroundColor)) return false;
    const picture = e.querySelector(':scope > img');
    const text = e.querySelector(':scope > .t > span');
    return !(picture && picture.naturalWidth > 0) && !(text && text.textContent.trim());
  };
  let top = null;
  for (const e of root.elementsFromPoint(x, y)) {
    if (e === target || target.contains(e) || e.contains(target) || !passes(e)) { top = e; break; }
  }
  if (!top || !(top === target || target.contains(top))) {
    return no('covered at ' + Math.round(x) + ',' + Math.round(y) + ' by ' +
              (top ? top.tagName.toLowerCase() + (top.dataset && top.dataset.view ? '#' + top.dataset.view : '') : 'nothing'));
  }

  // The browser draws its own controls with colours no style tells.
  if (own) return {x: x, y: y, whole: whole, contrast: 0, opaque: -1, what: what + ' (the browser\'s own control)'};

  // What is behind it: the backgrounds at that point, from the bottom up to
  // the control's own.
  const rgba = (text) => {
    const m = /rgba?\(([^)]*)\)/.exec(text);
    if (!m) return [0, 0, 0, 0];
    const p = m[1].split(/[ ,\/]+/).filter((s) => s).map(parseFloat);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (c, below) => [0, 1, 2].map((i) => c[i] * c[3] + below[i] * (1 - c[3]));
  const stack = document.elementsFromPoint(x, y);
  let from = stack.findIndex((e) => e === target || target.contains(e));
  let behind = [255, 255, 255];
  // A gradient counts as the mean of its colours, over the plain colour.
  const gradientOf = (text) => {
    if (text.indexOf('gradient(') < 0) return null;
    const stops = text.match(/rgba?\([^)]*\)/g) || [];
    if (!stops.length) return null;
    const sum = [0, 0, 0, 0];
    for (const stop of stops) rgba(stop).forEach((v, i) => { sum[i] += v / stops.length; });
    return sum;
  };
  const paint = (e) => {
    const style = getComputedStyle(e);
    for (const bg of [rgba(style.backgroundColor), gradientOf(style.backgroundImage)]) {
      if (!bg) continue;
      bg[3] *= opacityOf(e);
      behind = over(bg, behind);
    }
  };
  for (let i = stack.length - 1; i >= from; i--) paint(stack[i]);
  const lum = (c) => {
    const l = c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
  };
  const ratio = (a, b) => { const la = lum(a), lb = lum(b); return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05); };

  let shown = null, kind = '', opaque = -1;
  const walker = document.createTreeWalker(node.nodeType === 3 ? el : node, NodeFilter.SHOW_TEXT);
  let textNode = node.nodeType === 3 && node.data.trim() ? node : null;
  while (!textNode && walker.nextNode()) if (walker.currentNode.data.trim()) textNode = walker.currentNode;
  if (textNode) {
    const holder = textNode.parentElement;
    // Boxes between the control and its text that take no pointer (a
    // switch's track) are missing from the stack: their backgrounds too.
    const between = [];
    for (let e = holder; e && e !== target && target.contains(e); e = e.parentElement) {
      if (!stack.includes(e)) between.unshift(e);
    }
    between.forEach(paint);
    const c = rgba(getComputedStyle(holder).color);
    c[3] *= opacityOf(holder);
    shown = over(c, behind);
    kind = 'text';
  } else if (!(target.tagName === 'IMG' || target.querySelector('img')) && target.querySelector('svg path')) {
    // A glyph drawn in its fill colour (a bar's system item).
    const shape = target.querySelector('svg path');
    const c = rgba(getComputedStyle(shape).fill);
    c[3] *= opacityOf(shape);
    shown = over(c, behind);
    kind = 'glyph';
  } else {
    const img = target.tagName === 'IMG' ? target : target.querySelector('img');
    if (!img || !img.complete || !img.naturalWidth) return no('shows neither text nor a loaded picture');
    const canvas = document.createElement('canvas');
    canvas.width = Math.min(64, img.naturalWidth);
    canvas.height = Math.min(64, img.naturalHeight);
    const g = canvas.getContext('2d');
    g.filter = getComputedStyle(img).filter;  // its pixels as drawn
    g.drawImage(img, 0, 0, canvas.width, canvas.height);
    let px;
    try { px = g.getImageData(0, 0, canvas.width, canvas.height).data; } catch (e) { return no('its picture cannot be read'); }
    const sum = [0, 0, 0];
    let n = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (px[i + 3] < 128) continue;
      sum[0] += px[i]; sum[1] += px[i + 1]; sum[2] += px[i + 2]; n++;
    }
    if (n === 0) return no('its picture is transparent');
    opaque = n / (px.length / 4);
    shown = over([sum[0] / n, sum[1] / n, sum[2] / n, opacityOf(img)], behind);
    kind = 'picture';
  }
  const contrast = ratio(shown, behind);
  if (contrast < minContrast) {
    return no('its ' + kind + ' has a contrast of ' + contrast.toFixed(2) + ':1 against what is behind it (rgb(' +
              behind.map(Math.round).join(',') + '))');
  }
  return {x: x, y: y, whole: whole, contrast: contrast, opaque: opaque, what: what};
})JS";

// Every text node whose whole text is the one wanted, in the page's order.
std::string textNodesExpression(const std::string& text) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  // JSON quoting turns the text into a JavaScript string literal, so a quote or backslash in it
  // cannot end the literal early: a"b becomes "a\"b". The page's text is trimmed before the
  // comparison but the wanted text is not, so it must come without outer spaces to match.
  return "(() => { const wanted = " + Json::writeString(writer, Json::Value(text)) +
         "; const out = []; const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
         " while (w.nextNode()) if (w.currentNode.data.trim() === wanted) out.push(w.currentNode); return out; })()";
}

// Turns the answer of kSeen into a Found. Callers must rule out an answer with `why` first: it has
// no coordinates, and jsoncpp reads a missing member as 0, so the point would become the window's
// corner.
PersonClient::Found foundFrom(const Json::Value& seen) {
  PersonClient::Found found;
  // The point is the centre of the part left after clipping, not of the whole element: one
  // reaching from 100 to 300 in a window 200 wide keeps 100 to 200, so x is 150.
  found.x = seen["x"].asDouble();
  found.y = seen["y"].asDouble();
  // The script allows half a pixel of clipping on each side, so rounding in the layout does not
  // make a fully visible control count as cut off.
  found.whole = seen["whole"].asBool();
  // Translucent colours are blended with what lies behind them before they are compared.
  // Half-transparent black on white becomes grey 127.5 with a luminance of about 0.214, which
  // gives 1.05 / 0.264, or about 3.98.
  found.contrast = seen["contrast"].asDouble();
  // Measured on a copy of the picture scaled to at most 64 by 64, where a pixel counts as opaque
  // from alpha 128 up: 1024 such pixels out of 4096 give 0.25.
  found.opaqueShare = seen["opaque"].asDouble();
  found.what = seen["what"].asString();
  return found;
}

}  // namespace

// Returns false so that a bool method can fail in one statement; the look methods ignore the
// result and return no value themselves. Success does not clear failure_, so its text means
// something only after a step has failed.
bool PersonClient::fail(const std::string& why) {
  failure_ = why;
  return false;
}

// Repeats `look`, a callable that returns a Found or leaves its reason in failure_. The reason of
// the last look is still there when the wait gives up, and the seek methods quote it in their own
// message.
template <typename Look>
std::optional<PersonClient::Found> PersonClient::waitToSee(Look look) {
  // Set once, so the looks and the pauses between them share a single bound. The steady clock
  // keeps the wait unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + bound_;
  for (;;) {
    if (auto found = look()) return found;
    // Checked after the look, so the page is looked at at least once even with a bound of 0. A
    // stopped browser ends the wait early, since no later look could succeed.
    if (!browser_.running() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Pages change as the app answers: look again soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Also accepts a greyed-out control, as a test may want to see one without pressing it; clickName
// asks for one that takes a touch.
std::optional<PersonClient::Found> PersonClient::findByName(const std::string& name, const std::string& role) {
  return seekByName(name, role, false);
}

std::optional<PersonClient::Found> PersonClient::seekByName(const std::string& name, const std::string& role,
                                                            bool toTouch) {
  auto found = waitToSee([&] { return lookByName(name, role, toTouch); });
  // The argument is built in full before fail() overwrites failure_, so the last look's reason
  // survives at its end. With the default bound: no button named "OK" seen within 10000 ms: none
  // on the page.
  if (!found) fail("no " + (role.empty() ? std::string("control") : role) + " named \"" + name + "\" seen within " +
                   std::to_string(bound_.count()) + " ms: " + failure_);
  return found;
}

std::optional<PersonClient::Found> PersonClient::findText(const std::string& text) { return seekText(text, false); }

std::optional<PersonClient::Found> PersonClient::seekText(const std::string& text, bool toTouch) {
  auto found = waitToSee([&] { return lookForText(text, toTouch); });
  if (!found) fail("no text \"" + text + "\" seen within " + std::to_string(bound_.count()) + " ms: " + failure_);
  return found;
}

std::optional<PersonClient::Found> PersonClient::findPicture() {
  auto found = waitToSee([&] { return lookForPicture(); });
  if (!found) fail("no picture seen within " + std::to_string(bound_.count()) + " ms: " + failure_);
  return found;
}

// One look in three stages: the browser's accessibility tree gives the nodes with that name, each
// node is resolved to a JavaScript object, and kSeen runs on that object. The first node that
// passes is the answer. Asking the tree also finds controls whose name is not in their text, such
// as a labelled icon.
std::optional<PersonClient::Found> PersonClient::lookByName(const std::string& name, const std::string& role,
                                                            bool toTouch) {
  // Asked again on every look, because a page load replaces the document and makes its earlier
  // node ids useless.
  auto document = browser_.call("DOM.getDocument");
  if (!document) {
    fail(browser_.lastFailure());
    return std::nullopt;
  }
  Json::Value query(Json::objectValue);
  query["nodeId"] = (*document)["root"]["nodeId"];
  query["accessibleName"] = name;
  // The role is left out of the query when it is empty, so that controls of whatever role can
  // match the name.
  if (!role.empty()) query["role"] = role;
  auto nodes = browser_.call("Accessibility.queryAXTree", query);
  if (!nodes) {
    fail(browser_.lastFailure());
    return std::nullopt;
  }
  // Set before the loop as the reason to report if no node gets as far as the visibility check. It
  // also stays in failure_ when a control is found.
  fail("none on the page");
  std::string firstWhy;
  for (const Json::Value& node : (*nodes)["nodes"]) {
    // Ignored nodes are not exposed to assistive technology, and a node without a DOM node behind
    // it has no element to measure.
    if (node["ignored"].asBool() || !node.isMember("backendDOMNodeId")) continue;
    Json::Value resolve(Json::objectValue);
    resolve["backendNodeId"] = node["backendDOMNodeId"];
    auto object = browser_.call("DOM.resolveNode", resolve);
    // The page may have dropped the node since the tree was read; the remaining matches are still
    // worth trying.
    if (!object) continue;
    Json::Value call(Json::objectValue);
    call["objectId"] = (*object)["object"]["objectId"];
    // Runs with the node as `this` and checks hiding styles, the disabled state, clipping, cover
    // and contrast in that order, so `why` names the first obstacle. Opacity is multiplied up the
    // tree: 0.1 inside 0.05 gives 0.005, which is below the 0.01 limit and counts as transparent.
    call["functionDeclaration"] = kSeen;
    // The ratio runs from 1 for equal colours to 21 for black on white, (1 + 0.05) / (0 + 0.05).
    call["arguments"][0]["value"] = kMinContrast;
    call["arguments"][1]["value"] = toTouch;
    // Without this the browser would answer with a handle to the object instead of its members,
    // and there would be no `why` or point to read below.
    call["returnByValue"] = true;
    auto seen = browser_.call("Runtime.callFunctionOn", call);
    // A call that fails gives no value, while a script that throws still gives an answer, with
    // exceptionDetails in it. Either one ends this look, but the wait loop may look again.
    if (!seen || seen->isMember("exceptionDetails")) {
      fail(seen ? "the check threw: " + (*seen)["exceptionDetails"]["exception"]["description"].asString()
                : browser_.lastFailure());
      return std::nullopt;
    }
    const Json::Value& value = (*seen)["result"]["value"];
    if (value.isMember("why")) {
      // With several unseen controls of the same name, the first one's reason is kept, so the
      // message does not depend on how many follow it.
      if (firstWhy.empty()) firstWhy = value["why"].asString();
      continue;
    }
    return foundFrom(value);
  }
  // If each node was skipped before the check, there is no reason here and "none on the page"
  // stands.
  if (!firstWhy.empty()) fail(firstWhy);
  return std::nullopt;
}

// Hands over text nodes rather than elements, so kSeen measures the contrast of the very text that
// matched, even when its control holds other texts.
std::optional<PersonClient::Found> PersonClient::lookForText(const std::string& text, bool toTouch) {
  return lookWith(textNodesExpression(text), "none on the page", toTouch);
}

std::optional<std::vector<std::string>> PersonClient::textsShown(const std::vector<std::string>& texts) {
  return textsOnScreen(texts, false);
}

std::optional<std::vector<std::string>> PersonClient::textsInSight(const std::vector<std::string>& texts) {
  return textsOnScreen(texts, true);
}

// Both public variants end here and differ only in the last condition. For the sight test an rgb()
// background has three parts and counts as opaque, while rgba(0, 0, 0, 0.5) has a fourth part
// below 0.99 and lets the text behind it count.
std::optional<std::vector<std::string>> PersonClient::textsOnScreen(const std::vector<std::string>& texts,
                                                                     bool inSight) {
  Json::Value wanted(Json::arrayValue);
  for (const std::string& t : texts) wanted.append(t);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  // In sight: walking down from the topmost element at the text's middle,
  // nothing opaque comes before the element holding the text.
  const std::string sight =
      " const opaque = (e) => { const s = getComputedStyle(e);"
      " if (['IMG', 'CANVAS', 'VIDEO', 'IFRAME'].includes(e.tagName) || s.backgroundImage !== 'none') return true;"
      " const m = s.backgroundColor.match(/rgba?\\(([^)]*)\\)/); if (!m) return false;"
      " const parts = m[1].split(',').map(Number); return parts.length < 4 || parts[3] >= 0.99; };"
      " const inSight = (e, r) => { const x = r.left + r.width / 2, y = r.top + r.height / 2;"
      " if (r.width <= 0 || x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return false;"
      " for (const above of document.elementsFromPoint(x, y)) {"
      " if (above === e || above.contains(e) || e.contains(above)) return true;"
      " if (opaque(above)) return false; } return false; };";
  // Pasted into `take` in the script below, whose parameters are named e and r; renaming them
  // there would break this call.
  const std::string check = inSight ? "inSight(e, r)" : "true";
  // Walks each screen twice: first its text nodes, then the elements with a placeholder or an
  // aria-label, whose words are in no text node. A text node has no box of its own, so a Range
  // around it supplies the rectangle, while an attribute uses its element's box.
  const std::string expression =
      "(() => { const wanted = new Set(" + Json::writeString(writer, wanted) + "); const out = new Set();"
      " const shown = (e) => !!e && e.checkVisibility({checkOpacity: true, checkVisibilityCSS: true});" +
      sight +
      " const box = (n) => { const range = document.createRange(); range.selectNodeContents(n);"
      " return range.getBoundingClientRect(); };"
      " const take = (t, e, r) => { if (wanted.has(t) && shown(e) && " + check + ") out.add(t); };"
      " for (const screen of document.querySelectorAll('[data-screen]')) {"
      " const w = document.createTreeWalker(screen, NodeFilter.SHOW_TEXT);"
      " while (w.nextNode()) { const n = w.currentNode; take(n.data.trim(), n.parentElement, box(n)); }"
      " for (const e of screen.querySelectorAll('[placeholder], [aria-label]'))"
      " for (const a of ['placeholder', 'aria-label']) take((e.getAttribute(a) || '').trim(), e,"
      " e.getBoundingClientRect()); }"
      " return Array.from(out).sort(); })()";
  const auto value = browser_.evaluate(expression);
  // An empty list is a normal answer, meaning that none of the texts is shown; only a missing
  // value or something other than an array is a failure.
  if (!value || !value->isArray()) {
    fail(value ? "the page gave no list of texts" : browser_.lastFailure());
    return std::nullopt;
  }
  std::vector<std::string> shown;
  // The script collects into a Set and sorts, so the result has no duplicates and does not follow
  // the order of `texts`. Compare it with a sorted list.
  for (const Json::Value& t : *value) shown.push_back(t.asString());
  return shown;
}

namespace {

// The loaded pictures on the device's screen, largest first. A picture
// whose next one is on its way (a camera's stream) is not complete, yet
// shows the last one loaded: its natural size tells it has one.
const char kPicturesBySize[] =
    "Array.from(document.querySelectorAll('[data-screen] img'))"
    ".filter((i) => i.naturalWidth > 0)"
    ".map((i) => [i, i.getBoundingClientRect()]).sort((a, b) =>"
    " b[1].width * b[1].height - a[1].width * a[1].height).map((p) => p[0])";

}  // namespace

// Takes the first seen in order of size, which need not be the largest on the page: if a 300 by
// 200 picture is covered, an uncovered 100 by 100 one is returned.
std::optional<PersonClient::Found> PersonClient::lookForPicture() {
  return lookWith(kPicturesBySize, "no picture on the screen");
}

std::optional<std::vector<PersonClient::Found>> PersonClient::picturesSeen() {
  // All the pictures are measured in a single script run, so their positions belong to the same
  // moment. The second argument of kSeen is left out and reads as false, so a picture in a
  // disabled control is still listed. Unseen pictures are dropped without a reason.
  const std::string expression = "(() => { const seen = " + std::string(kSeen) + "; const out = [];"
                                 " for (const n of " + kPicturesBySize + ") {"
                                 " const r = seen.call(n, " + std::to_string(kMinContrast) + ");"
                                 " if (!r.why) out.push(r); }"
                                 " return out; })()";
  const auto value = browser_.evaluate(expression);
  if (!value || !value->isArray()) {
    fail(value ? "the page gave no list of pictures" : browser_.lastFailure());
    return std::nullopt;
  }
  std::vector<Found> seen;
  for (const Json::Value& v : *value) seen.push_back(foundFrom(v));
  return seen;
}

// The first of the nodes `nodes` (a page expression, in order) a person
// sees; else why the first one is not seen.
std::optional<PersonClient::Found> PersonClient::lookWith(const std::string& nodes, const std::string& none,
                                                          bool toTouch) {
  // `nodes` is pasted in as code and must be an expression that yields something iterable, whereas
  // `none` is quoted into a string literal. The loop stops at the first node seen; with no nodes
  // at all `first` stays null and `none` becomes the reason.
  const std::string expression = "(() => { const seen = " + std::string(kSeen) + "; let first = null;"
                                 " for (const n of " + nodes + ") {"
                                 " const r = seen.call(n, " + std::to_string(kMinContrast) + ", " +
                                 (toTouch ? "true" : "false") + ");"
                                 " if (!r.why) return r; if (!first) first = r; }"
                                 " return first || {why: " + Json::valueToQuotedString(none.c_str()) + "}; })()";
  auto value = browser_.evaluate(expression);
  if (!value) {
    fail(browser_.lastFailure());
    return std::nullopt;
  }
  // A reason and a point come back through the same successful evaluation, so the presence of
  // `why` is what tells them apart.
  if (value->isMember("why")) {
    fail((*value)["why"].asString());
    return std::nullopt;
  }
  return foundFrom(*value);
}

// Uses the stored point without looking at the page again. A Found is a snapshot: after a scroll
// or a change of layout, find the control again before clicking.
bool PersonClient::click(const Found& found) {
  using Mouse = BrowserClient::MousePhase;
  if (!browser_.mouse(Mouse::kMoved, found.x, found.y) || !browser_.click(found.x, found.y)) {
    return fail("clicking " + found.what + ": " + browser_.lastFailure());
  }
  return true;
}

// Sends the movement as ten moves between press and release, so the page can follow it as a
// gesture rather than see one jump. A dx of 100 gives offsets of 10, 20 and so on up to 100, where
// the button is released.
bool PersonClient::drag(const Found& from, double dx, double dy) {
  using Mouse = BrowserClient::MousePhase;
  constexpr int kSteps = 10;
  bool ok = browser_.mouse(Mouse::kMoved, from.x, from.y) && browser_.mouse(Mouse::kPressed, from.x, from.y);
  // The loop stops at the first failed move and nothing more is sent, so lastFailure() below still
  // describes that move.
  for (int i = 1; i <= kSteps && ok; ++i) ok = browser_.mouse(Mouse::kMoved, from.x + dx * i / kSteps, from.y + dy * i / kSteps);
  if (!ok || !browser_.mouse(Mouse::kReleased, from.x + dx, from.y + dy)) {
    return fail("dragging " + from.what + ": " + browser_.lastFailure());
  }
  return true;
}

// Drags horizontally with Alt held. The pointer stands for one of the two fingers, and the page
// moves the other to mirror it about the starting point.
bool PersonClient::pinch(const Found& at, double spread) {
  using Mouse = BrowserClient::MousePhase;
  constexpr int kSteps = 10;
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(spread > 0)) return fail("pinching " + at.what + ": a spread must be above 0");
  // Device points to page pixels.
  const auto scale = browser_.evaluate("Number(document.getElementById('device').dataset.scale)");
  // A missing data-scale becomes NaN in the page, which fails this test as zero does. Without a
  // positive scale the distance below could not be converted to page pixels.
  if (!scale || !scale->isNumeric() || !(scale->asDouble() > 0)) {
    return fail("pinching " + at.what + ": the page tells no scale; " + browser_.lastFailure());
  }
  // Each finger starts kPinchStart from the centre and must end `spread` times as far out, so it
  // travels the difference. A spread of 2 at scale 0.5 gives 20 * 1 * 0.5 = 10 pixels outwards; a
  // spread of 0.5 gives -5, moving the fingers together.
  const double dx = kPinchStart * (spread - 1) * scale->asDouble();
  const int alt = BrowserClient::kAlt;
  // Alt goes with each event, the release included, as each one carries its own modifier state.
  bool ok = browser_.mouse(Mouse::kMoved, at.x, at.y, alt) && browser_.mouse(Mouse::kPressed, at.x, at.y, alt);
  for (int i = 1; i <= kSteps && ok; ++i) ok = browser_.mouse(Mouse::kMoved, at.x + dx * i / kSteps, at.y, alt);
  if (!ok || !browser_.mouse(Mouse::kReleased, at.x + dx, at.y, alt)) {
    return fail("pinching " + at.what + ": " + browser_.lastFailure());
  }
  return true;
}

// Waits for a control that is both seen and enabled. When none is found click() is not called, so
// lastFailure() tells of the search; otherwise it tells of the click.
bool PersonClient::clickName(const std::string& name, const std::string& role) {
  auto found = seekByName(name, role, true);
  return found && click(*found);
}

bool PersonClient::clickText(const std::string& text) {
  auto found = seekText(text, true);
  return found && click(*found);
}

// Sends a key down and a key up for each code point, so an accent or emoji made of several code
// points arrives as several keys. It stops at the first failure, and what was typed before stays
// in the field.
bool PersonClient::type(const std::string& text) {
  // One key per character (a UTF-8 sequence).
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The first byte tells the length, tested from the highest range down: "é" starts with 0xC3
    // and takes 2 bytes, "€" starts with 0xE2 and takes 3. ASCII falls through and keeps 1.
    if (lead >= 0xf0) n = 4;
    else if (lead >= 0xe0) n = 3;
    else if (lead >= 0xc0) n = 2;
    const std::string character = text.substr(i, n);
    i += n;
    Json::Value down(Json::objectValue);
    down["type"] = "keyDown";
    // `text` is what puts the character into the field; `key` only tells the page's handlers which
    // key it was. The key up therefore carries no text.
    down["text"] = character;
    down["unmodifiedText"] = character;
    down["key"] = character;
    Json::Value up(Json::objectValue);
    up["type"] = "keyUp";
    up["key"] = character;
    if (!browser_.call("Input.dispatchKeyEvent", down) || !browser_.call("Input.dispatchKeyEvent", up)) {
      return fail("typing \"" + character + "\": " + browser_.lastFailure());
    }
  }
  return true;
}

bool PersonClient::pressEnter() {
  Json::Value key(Json::objectValue);
  key["type"] = "keyDown";
  key["key"] = "Enter";
  key["code"] = "Enter";
  key["windowsVirtualKeyCode"] = 13;
  // The carriage return makes this key down act as typed input, so a form is submitted or a line
  // broken; without it the page would only see the key event.
  key["text"] = "\r";
  if (!browser_.call("Input.dispatchKeyEvent", key)) return fail("pressing Enter: " + browser_.lastFailure());
  key["type"] = "keyUp";
  // The same object is reused for the release, which enters nothing, so the text has to go.
  key.removeMember("text");
  if (!browser_.call("Input.dispatchKeyEvent", key)) return fail("releasing Enter: " + browser_.lastFailure());
  return true;
}

bool PersonClient::moveMouse(double x, double y) {
  if (!browser_.mouse(BrowserClient::MousePhase::kMoved, x, y)) return fail("moving the mouse: " + browser_.lastFailure());
  return true;
}

bool PersonClient::wheel(double x, double y, double dx, double dy) {
  // The pointer is put there first, so the page has its hover state in place before the wheel
  // turns. A failed move has already left its reason.
  if (!moveMouse(x, y)) return false;
  Json::Value params(Json::objectValue);
  params["type"] = "mouseWheel";
  params["x"] = x;
  params["y"] = y;
  params["deltaX"] = dx;
  params["deltaY"] = dy;
  if (!browser_.call("Input.dispatchMouseEvent", params)) return fail("turning the wheel: " + browser_.lastFailure());
  return true;
}

}  // namespace platform
