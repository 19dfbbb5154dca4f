// Whether the page draws what a person must see. A view needs a drawing
// when it shows on screen (not hidden or too faint on its way up, some of
// its box inside the screen and its clipping ancestors) and it is a
// control a person touches, shows text or a picture, or is of a kind other
// than the plain containers (so a new kind without a drawing is caught).
// Its element must be at its box (to 1 point), shown and drawn: a colour,
// a border, a picture that loaded, text, or the kind's drawing. A picture
// must have loaded with a size; text must be there as the page shows a
// device's text (direction controls made visible); a control must carry a
// role and a name.
//
// Header only, for any browser test showing a window through a Renderer
// (the renderer's own and the applications').
#pragma once

#include <json/json.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::renderer {

struct ViewToDraw {
  uint64_t id = 0;
  std::string kind;
  Rect box;          // in window points
  std::string text;  // "" when it shows none
  bool picture = false;
  bool control = false;
};

struct UndrawnView {
  std::string kind;
  uint64_t id = 0;
  std::string why;
};

// A device's text as the page draws it: each bidirectional control shown
// as a marker ("⟨U+202E⟩") instead of obeyed.
inline std::string visibleText(const std::string& text) {
  static const std::map<std::string, std::string> controls = [] {
    std::map<std::string, std::string> out;
    auto add = [&](unsigned code) {
      std::string utf8;
      if (code < 0x800) {
        utf8 += char(0xC0 | (code >> 6));
      } else {
        utf8 += char(0xE0 | (code >> 12));
        utf8 += char(0x80 | ((code >> 6) & 0x3F));
      }
      utf8 += char(0x80 | (code & 0x3F));
      char marker[32];
      std::snprintf(marker, sizeof marker, "\u27E8U+%04X\u27E9", code);
      out[utf8] = marker;
    };
    for (unsigned code : {0x061Cu, 0x200Eu, 0x200Fu}) add(code);
    for (unsigned code = 0x202A; code <= 0x202E; ++code) add(code);
    for (unsigned code = 0x2066; code <= 0x2069; ++code) add(code);
    return out;
  }();
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [bytes, marker] : controls) {
      if (text.compare(i, bytes.size(), bytes) == 0) {
        out += marker;
        i += bytes.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The text a view shows, as the model has it.
inline std::string shownTextOf(const View& view) {
  if (const auto* label = dynamic_cast<const Label*>(&view)) return label->text();
  if (const auto* button = dynamic_cast<const Button*>(&view)) return button->currentTitle();
  if (const auto* field = dynamic_cast<const TextField*>(&view))
    return field->text().empty() ? field->placeholder() : field->displayText();
  // An editing control's text names its mark, which is drawn as a glyph.
  if (view.kind() == "EditingControl") return "";
  for (const auto& [name, value] : view.properties())
    if (name == "title" || name == "text") return value;
  return "";
}

// The views of `window` that must be drawn, front to back order aside.
inline std::vector<ViewToDraw> viewsToDraw(const Window& window) {
  static const std::set<std::string> containers = {"View", "Window", "ScrollView", "TableView"};
  std::vector<ViewToDraw> out;
  std::function<void(const View&, Rect)> walk = [&](const View& view, Rect visible) {
    if (view.isHidden() || view.alpha() < 0.01) return;
    const Rect box = view.convertRectTo(view.bounds(), nullptr);
    const Rect seen = visible.intersection(box);
    if (!seen.isEmpty() && box.size.width >= 1 && box.size.height >= 1) {
      ViewToDraw entry;
      entry.id = view.id();
      entry.kind = view.kind();
      entry.box = box;
      entry.text = shownTextOf(view);
      entry.picture = view.picture().has_value();
      const auto* control = dynamic_cast<const Control*>(&view);
      entry.control = control != nullptr && view.isUserInteractionEnabled();
      // Kinds that show only their content: an untitled section header
      // keeps its space and draws nothing.
      const bool contentKind = entry.kind == "Label" || entry.kind == "ImageView" || entry.kind == "TableHeader";
      const bool needed = entry.control || !entry.text.empty() || entry.picture ||
                          (!containers.count(entry.kind) && !contentKind);
      if (needed) out.push_back(entry);
    }
    const Rect inner = view.clipsToBounds() ? seen : visible;
    for (const auto& sub : view.subviews()) walk(*sub, inner);
  };
  walk(window, window.bounds());
  return out;
}

// Page script: the screen element and back(x, y), which takes a point of
// the page to device points (the device's turn undone).
inline const char kDevicePoints[] = R"JS(
  const screen = document.querySelector('[data-screen]');
  const sbox = screen.getBoundingClientRect();
  const turn = {1: 0, 2: 180, 3: 90, 4: -90}[document.getElementById('device').dataset.orientation] || 0;
  const a = -turn * Math.PI / 180;
  const w = parseFloat(screen.style.width), h = parseFloat(screen.style.height);
  const cx = sbox.left + sbox.width / 2, cy = sbox.top + sbox.height / 2;
  const back = (x, y) => [(x - cx) * Math.cos(a) - (y - cy) * Math.sin(a) + w / 2,
                          (x - cx) * Math.sin(a) + (y - cy) * Math.cos(a) + h / 2];
)JS";

// Evaluated on the page: for each [id, x, y, w, h, text, picture, control]
// the reasons its element fails, by id (absent when it is drawn).
inline std::string drawnCheckScript(const std::vector<ViewToDraw>& views) {
  Json::Value list(Json::arrayValue);
  for (const ViewToDraw& v : views) {
    Json::Value entry(Json::arrayValue);
    entry.append(Json::UInt64(v.id));
    entry.append(v.box.origin.x);
    entry.append(v.box.origin.y);
    entry.append(v.box.size.width);
    entry.append(v.box.size.height);
    entry.append(visibleText(v.text));
    entry.append(v.picture);
    entry.append(v.control);
    list.append(entry);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return std::string("((views) => {\n") + kDevicePoints + R"JS(
  const painted = (c) => { const m = /rgba?\(([^)]*)\)/.exec(c || '');
                           if (!m) return false; const p = m[1].split(',').map(Number);
                           return p.length < 4 || p[3] > 0; };
  const out = {};
  for (const [id, x, y, bw, bh, text, picture, control] of views) {
    const why = [];
    const el = screen.querySelector('[data-view="' + id + '"]');
    if (!el) { out[id] = ['no element']; continue; }
    const r = el.getBoundingClientRect();
    const corners = [back(r.left, r.top), back(r.right, r.top), back(r.left, r.bottom), back(r.right, r.bottom)];
    const xs = corners.map(c => c[0]), ys = corners.map(c => c[1]);
    const at = [Math.min(...xs), Math.min(...ys), Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys)];
    if ([x, y, bw, bh].some((want, i) => Math.abs(want - at[i]) > 1))
      why.push('at ' + at.map(n => n.toFixed(1)).join(',') + ' not ' + [x, y, bw, bh].join(','));
    for (let e = el; e !== screen; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.display === 'none' || s.visibility === 'hidden' || parseFloat(s.opacity) < 0.01) { why.push('not shown'); break; }
    }
    const s = getComputedStyle(el);
    const img = el.querySelector(':scope > img');
    const loaded = !!img && img.complete && img.naturalWidth > 0 && img.naturalHeight > 0 &&
                   el.dataset.gen === el.dataset.wanted;
    const span = el.querySelector(':scope > .t > span');
    const deco = el.querySelector(':scope > .d');
    const drawn = painted(s.backgroundColor) || s.backgroundImage !== 'none' ||
        (parseFloat(s.borderTopWidth) > 0 && painted(s.borderTopColor)) ||
        (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) ||
        (!!deco && deco.childElementCount > 0) || loaded || (!!span && span.textContent !== '') ||
        !!el.querySelector(':scope > iframe, :scope > video, :scope > audio');
    if (!drawn) why.push('draws nothing');
    if (picture && !loaded) why.push('picture not loaded');
    if (text && !el.textContent.includes(text)) why.push('text ' + JSON.stringify(text) + ' missing');
    if (control) {
      const by = el.getAttribute('aria-labelledby');
      const label = by ? document.getElementById(by) : null;
      const name = el.getAttribute('aria-label') || (label ? label.textContent : '') || (span ? span.textContent : '');
      if (!el.getAttribute('role') || !name.trim()) why.push('no role or name for assistive technology');
    }
    if (why.length) out[id] = why;
  }
  return out;
}))JS" + std::string("(") +
         Json::writeString(builder, list) + ")";
}

// The views whose elements fail, from the script's answer.
inline std::vector<UndrawnView> undrawnFrom(const std::vector<ViewToDraw>& views, const Json::Value& answer) {
  std::vector<UndrawnView> out;
  for (const ViewToDraw& v : views) {
    const Json::Value& reasons = answer[std::to_string(v.id)];
    if (!reasons.isArray()) continue;
    std::string why;
    for (const Json::Value& reason : reasons) why += (why.empty() ? "" : "; ") + reason.asString();
    out.push_back({v.kind, v.id, why});
  }
  return out;
}

// "Switch (#12: draws nothing), ..." with each kind that failed once.
inline std::string describeUndrawn(const std::vector<UndrawnView>& undrawn) {
  std::map<std::string, std::string> byKind;
  for (const UndrawnView& u : undrawn) {
    if (!byKind.count(u.kind)) byKind[u.kind] = "#" + std::to_string(u.id) + ": " + u.why;
  }
  std::string out;
  for (const auto& [kind, first] : byKind) out += (out.empty() ? "" : ", ") + kind + " (" + first + ")";
  return out;
}

}  // namespace platform::renderer
