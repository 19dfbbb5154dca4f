// The device's screen in a browser: draws the model's view tree as the
// mirror sends it, and sends the user's fingers, keys and the device's
// buttons back. Model text is only ever set with textContent.
"use strict";

(function () {
  const token = new URLSearchParams(location.search).get("t") || "";
  const withToken = (path) => path + (path.indexOf("?") < 0 ? "?" : "&") + "t=" + encodeURIComponent(token);
  // A device's movies and documents come from another origin, with a token
  // of their own: nothing they hold can reach this page or its token.
  const resources = document.body.dataset.resources;
  const resourceToken = document.body.dataset.resourceToken;
  const fromResources = (path) => resources + path + "?t=" + encodeURIComponent(resourceToken);

  const device = document.getElementById("device");
  const screen = document.getElementById("screen");
  const status = document.getElementById("status");

  // Views by id: {el, rec, text, img, deco, frame, keys, shownGen, wantedGen, loading, waitsForPage}.
  const views = new Map();
  let last = 0;  // number of the last message applied
  let chrome = { device: "phone", screen: [320, 480], orientation: 1 };

  // ---- fonts: the same files the model measures with -------------------
  function loadFonts() {
    const faces = [
      new FontFace("Liberation Sans", "url(" + withToken("/fonts/LiberationSans-Regular.ttf") + ")", { weight: "400" }),
      new FontFace("Liberation Sans", "url(" + withToken("/fonts/LiberationSans-Bold.ttf") + ")", { weight: "700" }),
    ];
    for (const face of faces) {
      document.fonts.add(face);
      face.load().catch(() => {});
    }
  }

  // ---- drawing ----------------------------------------------------------
  const rgba = (c) => "rgba(" + Math.round(c[0] * 255) + "," + Math.round(c[1] * 255) + "," +
      Math.round(c[2] * 255) + "," + c[3] + ")";
  const cssProperty = {
    position: "left, top",
    bounds: "width, height, left, top",
    "bounds.size": "width, height, left, top",
    transform: "transform",
    "transform.rotation.z": "transform",
    opacity: "opacity",
    backgroundColor: "background-color",
    contents: "opacity",
  };

  function viewOf(id) {
    let v = views.get(id);
    if (!v) {
      const el = document.createElement("div");
      el.dataset.view = String(id);
      v = { el: el, rec: null, text: null, img: null, deco: null, frame: null, keys: null, media: null, mediaKey: "",
            doc: null, docKey: "", picker: null, shownGen: 0, wantedGen: 0, loading: false };
      views.set(id, v);
    }
    return v;
  }

  // Where a view's box goes in its parent: the parent's bounds origin shifts
  // what the parent shows.
  function place(v) {
    const r = v.rec;
    const parent = views.get(r.parent);
    const ox = parent && parent.rec ? parent.rec.origin[0] : 0;
    const oy = parent && parent.rec ? parent.rec.origin[1] : 0;
    const s = v.el.style;
    s.left = (r.center[0] - r.size[0] / 2 - ox) + "px";
    s.top = (r.center[1] - r.size[1] / 2 - oy) + "px";
  }

  function transitionsOf(rec) {
    if (!rec.animations) return "";
    const parts = [];
    for (const a of rec.animations) {
      const props = cssProperty[a.property];
      if (!props) continue;
      for (const p of props.split(", ")) {
        parts.push(p + " " + a.duration + "s " + a.curve + " " + (a.delay || 0) + "s");
      }
    }
    return parts.join(", ");
  }

  function drawText(v, r) {
    const hasText = r.text !== undefined;
    if (!hasText) {
      if (v.text) { v.text.remove(); v.text = null; }
      return;
    }
    if (!v.text) {
      v.text = document.createElement("div");
      v.text.className = "t";
      const span = document.createElement("span");
      // A name from a device keeps its own direction, apart from the rest.
      span.dir = "auto";
      v.text.appendChild(span);
      v.el.insertBefore(v.text, v.img ? v.img.nextSibling : (v.deco ? v.deco.nextSibling : v.el.firstChild));
    }
    const showPlaceholder = r.text === "" && r.placeholder;
    const span = v.text.firstChild;
    span.textContent = visible(showPlaceholder ? r.placeholder : r.text);
    v.text.classList.toggle("placeholder", !!showPlaceholder);
    v.text.classList.toggle("wrap", r.lines !== 1);
    const s = v.text.style;
    s.fontSize = r.font.size + "px";
    s.fontWeight = r.font.bold ? "700" : "400";
    s.color = rgba(r.color);
    span.style.textAlign = r.align;
  }

  function drawImage(v, r) {
    if (!r.image) {
      if (v.img) { v.img.remove(); v.img = null; }
      v.wantedGen = 0;
      return;
    }
    if (!v.img) {
      // Empty until the first picture has loaded and takes its place.
      v.img = pictureElement("");
      v.el.insertBefore(v.img, v.text ? v.text : v.el.firstChild);
    }
    v.wantedGen = r.image.generation;
    v.el.dataset.wanted = String(v.wantedGen);
    loadNextPicture(v);
  }

  function pictureElement(alt) {
    const img = document.createElement("img");
    img.alt = alt;
    img.draggable = false;
    return img;
  }

  // One picture in flight per view: the next is asked for once the last
  // one has loaded, and the server answers with its newest. It loads off
  // screen and takes the shown one's place only once it has loaded, so a
  // streaming view never shows an empty frame between two pictures.
  function loadNextPicture(v) {
    if (v.loading || !v.img || v.wantedGen <= v.shownGen || !v.rec) return;
    // Every picture load holds the page's load event back, and a view that
    // is always behind (a slow machine) would chain loads for ever: until
    // the page has loaded, a view loads its first picture only.
    if (v.shownGen > 0 && document.readyState !== "complete") {
      if (!v.waitsForPage) {
        v.waitsForPage = true;
        window.addEventListener("load", () => { v.waitsForPage = false; loadNextPicture(v); }, { once: true });
      }
      return;
    }
    v.loading = true;
    const gen = v.wantedGen;
    const next = pictureElement(v.img.alt);
    next.addEventListener("load", () => {
      v.loading = false;
      if (!v.img) return;  // the view lost its picture meanwhile
      next.alt = v.img.alt;
      v.img.replaceWith(next);
      v.img = next;
      v.shownGen = gen;
      v.el.dataset.gen = String(gen);
      loadNextPicture(v);
    });
    next.addEventListener("error", () => { v.loading = false; });
    next.src = withToken("/img/" + v.rec.id + "/" + gen);
  }

  // A web view's page in a frame that runs no scripts; its link clicks go
  // to the model, which decides whether to follow them.
  function drawWeb(v, r) {
    if (!r.web) {
      if (v.frame) { v.frame.remove(); v.frame = null; }
      return;
    }
    if (!v.frame) {
      v.frame = document.createElement("iframe");
      v.frame.setAttribute("sandbox", "allow-same-origin");
      v.frame.className = "web";
      v.frame.addEventListener("load", () => {
        const doc = v.frame.contentDocument;
        if (!doc) return;
        doc.addEventListener("click", (e) => {
          const link = e.target.closest ? e.target.closest("a[href]") : null;
          if (!link) return;
          e.preventDefault();
          queue({ type: "link", view: v.rec.id, url: link.getAttribute("href") });
        });
        v.el.dataset.webLoaded = v.frame.dataset.generation;
      });
      v.el.insertBefore(v.frame, v.text ? v.text.nextSibling : (v.img ? v.img.nextSibling : v.el.firstChild));
    }
    const generation = String(r.web.generation);
    if (v.frame.dataset.generation !== generation) {
      v.frame.dataset.generation = generation;
      v.frame.src = withToken("/web/" + r.id) + "&g=" + generation;
    }
  }

  // A movie or a sound the app plays, fetched through the app, with the
  // browser's own controls (play and pause, position, sound) for a person.
  // It starts muted, as browsers let a page start media only so; the
  // person's first click or key on the page turns the sound on. What the
  // browser cannot play is the model's error, like a failed load.
  function drawMedia(v, r) {
    const key = r.media ? r.media.id + "\n" + r.media.type : "";
    if (v.mediaKey === key) return;
    v.mediaKey = key;
    if (v.media) {
      const old = v.media;
      v.media = null;
      old.removeAttribute("src");
      old.load();
      old.remove();
    }
    if (!r.media) return;
    const id = r.media.id;
    const type = r.media.type || "";
    const m = document.createElement(type.indexOf("audio/") === 0 ? "audio" : "video");
    m.className = "media";
    m.muted = !soundOn;
    m.autoplay = true;
    m.controls = true;
    m.playsInline = true;
    m.preload = "auto";
    // The controls are the person's, not touches on the screen beneath.
    for (const t of ["pointerdown", "pointermove", "pointerup", "pointercancel", "touchstart", "touchmove", "wheel"]) {
      m.addEventListener(t, (e) => e.stopPropagation());
    }
    v.media = m;
    let playable = false;
    const tell = (event) => {
      if (v.media !== m) return;
      m.dataset.state = event;
      queue({ type: "media", id: id, event: event });
    };
    const onPlayable = () => {
      if (playable) return;
      playable = true;
      tell("playable");
    };
    m.addEventListener("loadedmetadata", onPlayable);
    m.addEventListener("canplay", onPlayable);
    for (const t of ["pause", "seeking", "volumechange"]) m.addEventListener(t, byPerson);
    m.addEventListener("ended", () => tell("ended"));
    m.addEventListener("error", () => tell("error"));
    v.el.insertBefore(m, v.el.firstChild);
    if (type && m.canPlayType(type) === "") {
      tell("error");
      return;
    }
    m.src = fromResources("/media/" + encodeURIComponent(id));
  }

  // Sound is on from a person's first gesture on the page: media shown
  // until then is unmuted where it is, playing or paused.
  let soundOn = false;
  function turnSoundOn() {
    if (soundOn) return;
    soundOn = true;
    document.body.dataset.sound = "on";
    for (const v of views.values()) {
      if (v.media) v.media.muted = false;
    }
  }
  for (const t of ["pointerdown", "mousedown", "click", "keydown"]) {
    document.addEventListener(t, turnSoundOn, { capture: true });
  }
  // The player's own controls may keep their clicks to themselves; what
  // they do at a person's hand is a gesture all the same.
  // (Starting by itself is not one; neither is the page muting it.)
  function byPerson(e) {
    if (e.type === "volumechange" && e.target.muted) return;
    if (navigator.userActivation && navigator.userActivation.isActive) turnSoundOn();
  }

  // A previewed file in a frame of its own: the browser draws PDFs,
  // pictures and text as it draws them anywhere. Anything but a PDF (whose
  // viewer refuses it) is sandboxed as well: no script runs in it.
  function drawDocument(v, r) {
    const key = r.document ? r.document.id : "";
    if (v.docKey === key) return;
    v.docKey = key;
    if (v.doc) { v.doc.remove(); v.doc = null; }
    if (!r.document) return;
    const f = document.createElement("iframe");
    f.className = "doc";
    if ((r.document.type || "").split(";")[0].trim().toLowerCase() !== "application/pdf") f.setAttribute("sandbox", "");
    f.addEventListener("load", () => { f.dataset.loaded = "1"; });
    f.src = fromResources("/doc/" + encodeURIComponent(key));
    v.doc = f;
    v.el.insertBefore(f, v.el.firstChild);
  }

  // A file the app hands to another application is saved by the browser;
  // the server names it.
  function saveDownload(id) {
    const a = document.createElement("a");
    a.href = withToken("/download/" + encodeURIComponent(id));
    a.download = "";
    a.hidden = true;
    document.body.appendChild(a);
    a.click();
    a.remove();
  }

  // An image picker: the browser's own file chooser, its file uploaded and
  // handed to the picker.
  function drawPicker(v, r) {
    if (!r.picker) {
      if (v.picker) { v.picker.remove(); v.picker = null; }
      return;
    }
    if (!v.picker) {
      const input = document.createElement("input");
      input.type = "file";
      input.className = "picker";
      // The browser's chooser, not a touch on the screen beneath.
      for (const type of ["pointerdown", "pointermove", "pointerup", "touchstart", "touchmove"]) {
        input.addEventListener(type, (e) => e.stopPropagation());
      }
      input.addEventListener("change", () => {
        const file = input.files[0];
        input.value = "";
        if (!file) return;
        // A refused upload (over the server's cap, say) is the picker's
        // cancel: the app is not left waiting.
        upload(file).then((answer) => queue({ type: "picked", view: v.rec.id, file: answer.file, name: file.name }))
            .catch((why) => {
              status.textContent = "upload failed: " + why;
              queue({ type: "picked", view: v.rec.id, error: typeof why === "number" ? why : 0 });
            });
      });
      v.picker = input;
      v.el.appendChild(input);
    }
    v.picker.accept = r.picker.accept;
  }

  // ---- what each kind draws beyond its box ------------------------------
  // Bidirectional controls in a device's text are shown, not obeyed, so a
  // name cannot read as something it is not ("evil<RLO>txt.exe").
  const kBidiControls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
  function visible(text) {
    return String(text).replace(kBidiControls,
        (c) => "\u27E8U+" + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, "0") + "\u27E9");
  }

  const propOf = (r, name) => {
    for (const p of r.props || []) {
      if (p[0] === name) return p[1];
    }
    return undefined;
  };
  const lookOf = (r, name) => (r.look && r.look[name] !== undefined ? r.look[name] : undefined);
  // The platform kind a subclass of it is drawn as.
  const drawnKind = (r) => lookOf(r, "as") || r.kind;
  const colorOf = (text) => text.split(" ").map(Number);

  // An asset's name in words: "settings-icon.png" is "settings icon".
  function wordsOf(name) {
    return name.replace(/\.[A-Za-z0-9]+$/, "").replace(/@\dx$/, "").replace(/([a-z])([A-Z])/g, "$1 $2")
        .replace(/[-_.]+/g, " ").trim().toLowerCase();
  }

  // The words a person hears for a system item's glyph.
  const systemWords = {
    add: "Add", compose: "Compose", reply: "Reply", action: "Share", organize: "Organize",
    bookmarks: "Bookmarks", search: "Search", refresh: "Refresh", stop: "Stop", camera: "Camera",
    trash: "Trash", play: "Play", pause: "Pause", rewind: "Rewind", "fast-forward": "Fast forward",
  };
  // Glyphs of the system items in a 20 x 20 box, drawn with the text's colour.
  const systemGlyphs = {
    add: "M9 3h2v6h6v2h-6v6H9v-6H3V9h6z",
    compose: "M3 15l9-9 2 2-9 9H3zM13 5l2-2 2 2-2 2z",
    reply: "M8 5v3c5 0 9 2 10 8-2-3-5-4-10-4v3L2 10z",
    action: "M9 3h2v9H9zM6 6l4-4 4 4zM4 9h3v2H6v6h8v-6h-1V9h3v10H4z",
    organize: "M2 6h6l2 2h8v9H2z",
    bookmarks: "M4 2h12v16l-6-4-6 4z",
    search: "M8 2a6 6 0 1 1 0 12A6 6 0 0 1 8 2zm0 2a4 4 0 1 0 0 8 4 4 0 0 0 0-8zm4 9l2-2 5 5-2 2z",
    refresh: "M10 3a7 7 0 1 0 7 7h-2a5 5 0 1 1-5-5v3l4-4-4-4z",
    stop: "M4 5.5L5.5 4 10 8.5 14.5 4 16 5.5 11.5 10 16 14.5 14.5 16 10 11.5 5.5 16 4 14.5 8.5 10z",
    camera: "M2 6h4l2-2h4l2 2h4v11H2zm8 2a4 4 0 1 0 0 8 4 4 0 0 0 0-8z",
    trash: "M3 4h14v2H3zM8 2h4v2H8zM5 7h10l-1 11H6z",
    play: "M5 3l12 7-12 7z",
    pause: "M4 3h4v14H4zM12 3h4v14h-4z",
    rewind: "M10 4v12L2 10zM18 4v12l-8-6z",
    "fast-forward": "M2 4l8 6-8 6zM10 4l8 6-8 6z",
  };
  const svgNs = "http://www.w3.org/2000/svg";
  function glyph(path, cls) {
    const svg = document.createElementNS(svgNs, "svg");
    svg.setAttribute("viewBox", "0 0 20 20");
    svg.setAttribute("class", cls);
    const shape = document.createElementNS(svgNs, "path");
    shape.setAttribute("d", path);
    svg.appendChild(shape);
    return svg;
  }
  function part(cls, text) {
    const e = document.createElement("div");
    e.className = cls;
    if (text !== undefined) e.textContent = visible(text);
    return e;
  }

  // The text a kind shows from its description where the record carries
  // none of its own: a bar button's title, a section's title, the delete
  // button's word.
  const white = [1, 1, 1, 1];
  function shownText(r) {
    if (r.text !== undefined) return r;
    const titled = (text, size, bold, color) =>
      Object.assign({}, r, { text: text, font: { size: size, bold: bold }, color: color, align: "center", lines: 1 });
    const title = propOf(r, "title");
    if (r.kind === "BarButton" && title) return titled(title, 12, true, white);
    if (r.kind === "TableHeader") {
      return Object.assign(titled(propOf(r, "text") || "", 17, true, [0.2, 0.23, 0.27, 1]), { align: "left" });
    }
    if (r.kind === "DeleteButton") return titled(propOf(r, "text") || "Delete", 14, true, white);
    return r;
  }

  // A bar's colour: its tint, else the model's background, else its style's.
  const barColors = { default: "#5a7394", black: "#000", translucent: "rgba(0,0,0,0.65)" };
  function barBackground(r) {
    const tint = lookOf(r, "tint");
    if (tint) return rgba(colorOf(tint));
    if (r.background[3] > 0) return rgba(r.background);
    return barColors[lookOf(r, "style")] || barColors.default;
  }

  // The label beside a switch or a field on its line, which names it for a
  // person who cannot see the line: the nearest, left or right.
  function labelBeside(r) {
    const top = r.center[1] - r.size[1] / 2;
    const bottom = top + r.size[1];
    let best = null;
    let distance = Infinity;
    for (const other of views.values()) {
      const o = other.rec;
      if (!o || o.parent !== r.parent || o.kind !== "Label" || o.hidden || !o.text) continue;
      const oy = o.center[1];
      if (oy < top || oy > bottom) continue;
      const d = Math.abs(o.center[0] - r.center[0]);
      if (d < distance) { best = other; distance = d; }
    }
    if (!best) return "";
    best.el.id = "view-" + best.rec.id;
    return best.el.id;
  }

  // Role, name and state for assistive technology and for tests that find
  // a control by what a person would be told.
  function describe(v, r) {
    const el = v.el;
    let role = "";
    let name = "";
    let labelledBy = "";
    const states = {};
    const title = propOf(r, "title");
    const pictureName = r.image && r.image.name ? wordsOf(r.image.name) : "";
    // The view's own label says what a picture means better than its
    // file's name does.
    const label = propOf(r, "label") || "";
    switch (drawnKind(r)) {
      case "Button":
      case "AlertButton":
        role = "button";
        name = r.text || title || label || pictureName;
        break;
      case "BarButton":
        role = "button";
        name = title || systemWords[lookOf(r, "system")] || label || pictureName;
        break;
      case "DeleteButton":
        role = "button";
        name = propOf(r, "text") || "Delete";
        break;
      case "EditingControl": {
        const mark = lookOf(r, "mark");
        if (mark === "check") {
          role = "checkbox";
          name = "Select";
          states["aria-checked"] = lookOf(r, "checked") === "yes" ? "true" : "false";
        } else {
          role = "button";
          name = mark === "insert" ? "Insert" : "Delete";
        }
        break;
      }
      case "Switch":
        role = "switch";
        labelledBy = labelBeside(r);
        states["aria-checked"] = propOf(r, "on") === "yes" ? "true" : "false";
        break;
      case "TextField":
        role = "textbox";
        name = r.placeholder || "";
        if (!name) labelledBy = labelBeside(r);
        break;
      case "ProgressBar":
        role = "progressbar";
        states["aria-valuemin"] = "0";
        states["aria-valuemax"] = "100";
        states["aria-valuenow"] = String(Math.round(Number(lookOf(r, "progress") || 0) * 100));
        break;
      case "ActivityIndicator":
        role = "progressbar";
        name = "In progress";
        break;
      case "PageControl": {
        const dots = Number(lookOf(r, "dots") || 0);
        const current = Number(lookOf(r, "current") || 0);
        role = "slider";
        name = "Page";
        states["aria-valuemin"] = "1";
        states["aria-valuemax"] = String(Math.max(1, dots));
        states["aria-valuenow"] = String(current + 1);
        states["aria-valuetext"] = "page " + (current + 1) + " of " + dots;
        break;
      }
      case "Picker":
        role = "listbox";
        name = propOf(r, "selected") || "";
        break;
      case "TableHeader":
        role = "heading";
        break;
      case "TableIndex":
        role = "navigation";
        name = "Section index";
        break;
      case "AlertOverlay":
        role = "alertdialog";
        name = propOf(r, "title") || propOf(r, "message") || "";
        break;
      case "PopoverDimming":
        role = "dialog";
        break;
      case "ImageView":
        if (label || pictureName) {
          role = "img";
          name = label || pictureName;
        }
        break;
    }
    if (v.img) v.img.alt = label || pictureName;
    const set = (attr, value) => {
      if (value) {
        if (el.getAttribute(attr) !== value) el.setAttribute(attr, value);
      } else if (el.hasAttribute(attr)) {
        el.removeAttribute(attr);
      }
    };
    set("role", role);
    set("aria-label", name ? visible(name) : "");
    set("aria-labelledby", labelledBy);
    for (const attr of ["aria-checked", "aria-valuemin", "aria-valuemax", "aria-valuenow", "aria-valuetext"]) {
      set(attr, states[attr]);
    }
    set("aria-disabled", r.enabled === false ? "true" : "");
    set("aria-selected", drawnKind(r) === "TableViewCell" && propOf(r, "selected") === "yes" ? "true" : "");
  }

  // The drawing of the kind, behind the view's text, picture and subviews;
  // rebuilt from the record each time.
  const kindDrawings = {
    NavigationBar: drawBar,
    Toolbar: drawBar,
    BarButton: drawBarButton,
    Switch: drawSwitch,
    ProgressBar: drawProgress,
    ActivityIndicator: drawSpinner,
    PageControl: drawDots,
    Picker: drawPickerRows,
    TableIndex: drawIndex,
    TableViewCell: drawCell,
    EditingControl: drawEditingMark,
    TableHeader: drawSectionTitle,
  };

  function drawLook(v, r) {
    const drawing = kindDrawings[drawnKind(r)];
    const parts = drawing ? drawing(v, r) : [];
    if (parts.length === 0) {
      if (v.deco) { v.deco.remove(); v.deco = null; }
      return;
    }
    if (!v.deco) {
      v.deco = document.createElement("div");
      v.deco.className = "d";
      v.el.insertBefore(v.deco, v.el.firstChild);
    }
    v.deco.replaceChildren(...parts);
  }

  function drawBar(v, r) {
    v.el.style.background = barBackground(r);
    v.el.style.setProperty("--bar", barBackground(r));
    return [part("bar-edge")];
  }

  function drawBarButton(v, r) {
    const style = lookOf(r, "style") || "plain";
    v.el.classList.add(style);
    if (lookOf(r, "back") === "yes") v.el.classList.add("back");
    const system = lookOf(r, "system");
    if (!propOf(r, "title") && !r.image && systemGlyphs[system]) return [glyph(systemGlyphs[system], "glyph")];
    return [];
  }

  function drawSwitch(v, r) {
    const on = propOf(r, "on") === "yes";
    v.el.classList.toggle("on", on);
    const track = part("track");
    track.appendChild(part("word", on ? "ON" : "OFF"));
    track.appendChild(part("knob"));
    return [track];
  }

  function drawProgress(v, r) {
    const fill = part("fill");
    fill.style.width = (Math.max(0, Math.min(1, Number(lookOf(r, "progress") || 0))) * 100) + "%";
    const track = part("track " + (lookOf(r, "style") || "default"));
    track.appendChild(fill);
    return [track];
  }

  // Twelve spokes, fading round the circle.
  // Its spokes turn for as long as the model says it animates; stopped,
  // it stands still (or is hidden, when the model hides it).
  function drawSpinner(v, r) {
    const wheel = part("wheel " + (lookOf(r, "style") || "white") + (propOf(r, "animating") === "yes" ? " turning" : ""));
    for (let i = 0; i < 12; i++) {
      const spoke = part("spoke");
      spoke.style.transform = "rotate(" + (i * 30) + "deg)";
      spoke.style.opacity = String(0.25 + 0.75 * i / 11);
      wheel.appendChild(spoke);
    }
    return [wheel];
  }

  function drawDots(v, r) {
    const row = part("dots");
    const dots = Number(lookOf(r, "dots") || 0);
    const current = Number(lookOf(r, "current") || 0);
    for (let i = 0; i < dots; i++) row.appendChild(part("dot" + (i === current ? " lit" : "")));
    return dots > 0 ? [row] : [];
  }

  // The column as it rests: the selected row under the bar across the
  // middle, its neighbours above and below.
  const kPickerRow = 44;
  function drawPickerRows(v, r) {
    const rows = (lookOf(r, "rows") || "").split("\n").filter((t, i, all) => all.length > 1 || t !== "");
    const selected = Number(lookOf(r, "selected") || -1);
    const column = part("column");
    const middle = r.size[1] / 2 - kPickerRow / 2;
    rows.forEach((title, i) => {
      const row = part("row" + (i === selected ? " chosen" : ""), title);
      row.setAttribute("role", "option");
      row.setAttribute("aria-selected", i === selected ? "true" : "false");
      row.style.top = (middle + (i - selected) * kPickerRow) + "px";
      column.appendChild(row);
    });
    return [column, part("selection-bar")];
  }

  function drawIndex(v, r) {
    const titles = (lookOf(r, "titles") || "").split("\n").filter((t) => t !== "");
    const column = part("entries");
    for (const title of titles) column.appendChild(part("entry", title));
    return titles.length ? [column] : [];
  }

  // A plain table's section titles sit on a band; a grouped table's on
  // its background. An untitled one only keeps the space.
  function drawSectionTitle(v, r) {
    const table = views.get(r.parent);
    v.el.classList.toggle("grouped", !!table && !!table.rec && propOf(table.rec, "style") === "grouped");
    v.el.classList.toggle("untitled", !propOf(r, "text"));
    return [];
  }

  // Accessories at the row's right end; a chosen row's colour.
  const accessoryGlyphs = {
    disclosure: { path: "M7 4l2-2 8 8-8 8-2-2 6-6z", words: "More" },
    detail: { path: "M10 1a9 9 0 1 1 0 18 9 9 0 0 1 0-18zm-2 4l-1.5 1.5L10 10l-3.5 3.5L8 15l5-5z", words: "Details" },
    checkmark: { path: "M2 10l2-2 4 4 8-9 2 2-10 11z", words: "Checked" },
  };
  function drawCell(v, r) {
    const chosen = propOf(r, "selected") === "yes" || propOf(r, "highlighted") === "yes";
    const selection = propOf(r, "selectionStyle") || "blue";
    v.el.classList.toggle("chosen", chosen && selection !== "none");
    v.el.classList.toggle("gray", selection === "gray");
    const accessory = accessoryGlyphs[propOf(r, "accessory")];
    if (!accessory) return [];
    const mark = glyph(accessory.path, "accessory " + propOf(r, "accessory"));
    mark.setAttribute("role", "img");
    mark.setAttribute("aria-label", accessory.words);
    return [mark];
  }

  // Delete, insert or the multiple choice circle, in the model's colour.
  function drawEditingMark(v, r) {
    const mark = lookOf(r, "mark");
    const circle = part("circle " + (mark || ""));
    if (mark === "check") {
      circle.classList.toggle("checked", lookOf(r, "checked") === "yes");
      if (lookOf(r, "checked") === "yes") circle.appendChild(glyph(accessoryGlyphs.checkmark.path, "tick"));
    } else {
      circle.style.backgroundColor = rgba(r.background);
      circle.appendChild(part("stroke"));
      if (mark === "insert") circle.appendChild(part("stroke upright"));
    }
    v.el.style.backgroundColor = "transparent";
    return [circle];
  }

  function drawKeys(v, r) {
    const focused = r.kind === "TextField" && r.first && r.editing !== false;
    if (!focused) {
      if (v.keys) { v.keys.remove(); v.keys = null; }
      return;
    }
    if (!v.keys) {
      v.keys = document.createElement("input");
      v.keys.type = "text";
      v.keys.className = "keys";
      v.keys.autocomplete = "off";
      v.keys.addEventListener("input", () => {
        const typed = v.keys.value;
        v.keys.value = "";
        if (typed) queue({ type: "text", view: r.id, edit: { insert: typed } });
      });
      v.keys.addEventListener("keydown", (e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          queue({ type: "key", view: v.rec.id, key: "Return" });
        } else if (e.key === "Backspace" && v.keys.value === "") {
          e.preventDefault();
          queue({ type: "text", view: v.rec.id, edit: { delete: "backward" } });
        }
      });
      v.el.appendChild(v.keys);
    }
    if (document.activeElement !== v.keys) v.keys.focus({ preventScroll: true });
  }

  function draw(v) {
    const r = v.rec;
    const el = v.el;
    const s = el.style;
    el.className = "v " + r.kind + (drawnKind(r) !== r.kind ? " " + drawnKind(r) : "") + (r.clip ? " clip" : "") +
        (r.enabled === false ? " disabled" : "");
    s.transition = transitionsOf(r);
    s.width = r.size[0] + "px";
    s.height = r.size[1] + "px";
    const t = r.transform;
    s.transform = "matrix(" + t.join(",") + ")";
    s.opacity = String(r.alpha);
    s.display = r.hidden ? "none" : "";
    // Touches pass through a view that takes none (and all inside it).
    if (r.interactive === false) el.dataset.untouchable = "";
    else delete el.dataset.untouchable;
    // A clear view leaves its kind's own look (page.css) showing.
    s.background = "";
    s.backgroundColor = r.background[3] > 0 ? rgba(r.background) : "";
    if (r.parent === 0) s.backgroundColor = r.background[3] > 0 ? rgba(r.background) : "#fff";
    place(v);
    drawLook(v, r);
    drawText(v, shownText(r));
    drawImage(v, r);
    describe(v, r);
    drawWeb(v, r);
    drawMedia(v, r);
    drawDocument(v, r);
    drawPicker(v, r);
    drawKeys(v, r);
  }

  // Subviews after the view's own text and picture, back to front.
  function order(parentId) {
    const parent = views.get(parentId);
    const host = parentId === 0 ? screen : parent && parent.el;
    if (!host) return;
    const kids = [];
    for (const v of views.values()) {
      if (v.rec && v.rec.parent === parentId) kids.push(v);
    }
    kids.sort((a, b) => a.rec.index - b.rec.index);
    let next = parentId === 0 ? null : keysOf(parentId);
    for (let i = kids.length - 1; i >= 0; i--) {
      const el = kids[i].el;
      if (el.parentNode !== host || el.nextSibling !== next) host.insertBefore(el, next);
      next = el;
    }
  }

  // The hidden input of a focused field stays last.
  function keysOf(id) {
    const v = views.get(id);
    return v && v.keys ? v.keys : null;
  }

  function remove(id) {
    const v = views.get(id);
    if (!v) return;
    if (v.media) drawMedia(v, { media: null });
    v.el.remove();
    views.delete(id);
  }

  function applyChrome(c) {
    chrome = c;
    const w = c.screen[0];
    const h = c.screen[1];
    screen.style.width = w + "px";
    screen.style.height = h + "px";
    device.className = c.device;
    device.dataset.orientation = String(c.orientation);
    // The host may offer the other kind of device.
    const other = document.querySelector('#chrome button[data-action="device"]');
    other.hidden = !c.switchable;
    other.textContent = c.device === "phone" ? "Tablet" : "Phone";
    fitDevice();
  }

  // The whole device turns so the interface stays upright; the model's
  // screen never turns (its root view does). It shrinks to fit the window
  // with the chrome's column beside it; below kMinScale the page scrolls.
  const turns = { 1: 0, 2: 180, 3: 90, 4: -90 };
  const kChromeRoom = 166;  // the column's width and the gaps round it
  const kMinScale = 0.25;
  let scale = 1;
  function fitDevice() {
    const w = chrome.screen[0];
    const h = chrome.screen[1];
    const angle = turns[chrome.orientation] || 0;
    const sideways = angle === 90 || angle === -90;
    const boxW = sideways ? h : w;
    const boxH = sideways ? w : h;
    const fit = Math.min(1, (window.innerWidth - kChromeRoom) / boxW, window.innerHeight / boxH);
    scale = Math.max(kMinScale, fit);
    document.documentElement.classList.toggle("overflows", fit < kMinScale);
    // Turned about the screen's centre, then moved to the top-left corner.
    device.style.transform = "scale(" + scale + ") translate(" + (boxW / 2) + "px," + (boxH / 2) + "px) rotate(" +
        angle + "deg) translate(" + (-w / 2) + "px," + (-h / 2) + "px)";
    device.dataset.scale = String(scale);
    document.getElementById("chrome").style.left = (boxW * scale + 8) + "px";
  }
  window.addEventListener("resize", fitDevice);

  function applyMessage(m) {
    if (m.snapshot) {
      const keep = new Set(m.views.map((r) => r.id));
      for (const id of Array.from(views.keys())) {
        if (!keep.has(id)) remove(id);
      }
    } else if (m.n !== last + 1) {
      reconnect();  // a gap: the server sends what was missed or a snapshot
      return;
    }
    if (m.chrome) applyChrome(m.chrome);
    for (const id of m.removed || []) remove(id);
    const parents = new Set();
    const moved = new Set();
    for (const r of m.views) {
      const v = viewOf(r.id);
      const old = v.rec;
      if (!old || old.parent !== r.parent || old.index !== r.index) parents.add(r.parent);
      if (old && (old.origin[0] !== r.origin[0] || old.origin[1] !== r.origin[1])) moved.add(r.id);
      v.rec = r;
    }
    for (const p of parents) order(p);
    for (const r of m.views) draw(views.get(r.id));
    // A scrolled view's subviews move by its new origin.
    for (const id of moved) {
      for (const v of views.values()) {
        if (v.rec && v.rec.parent === id) place(v);
      }
    }
    for (const id of m.downloads || []) saveDownload(String(id));
    last = m.n;
    screen.dataset.last = String(last);
  }

  // ---- the stream -------------------------------------------------------
  let source = null;
  let retry = null;
  function connect() {
    const path = "/events" + (last > 0 ? "?last=" + last : "");
    source = new EventSource(withToken(path));
    source.onmessage = (e) => {
      let m;
      try { m = JSON.parse(e.data); } catch (err) { return; }
      applyMessage(m);
    };
    source.onopen = () => { status.textContent = ""; };
    source.onerror = () => {
      status.textContent = "reconnecting";
      reconnect();
    };
  }
  function reconnect() {
    if (source) { source.close(); source = null; }
    if (retry) return;
    retry = setTimeout(() => { retry = null; connect(); }, 500);
  }

  // ---- input ------------------------------------------------------------
  let seq = Math.floor(performance.timeOrigin * 1000);
  let pending = [];
  let posting = false;
  function queue(event) {
    pending.push(event);
    send();
  }
  // One batch in flight at a time, so batches arrive in order. The screen's
  // data-input reads "sent" once nothing waits or is on its way: the server
  // hands a batch to the app before it answers, so a driver that sees
  // "sent" knows the app has every input the page took.
  function send() {
    if (!posting && pending.length > 0) {
      const events = pending;
      pending = [];
      posting = true;
      seq += 1;
      fetch(withToken("/input"), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ seq: seq, events: events }),
      }).catch(() => {}).finally(() => {
        posting = false;
        send();
      });
    }
    screen.dataset.input = posting ? "sending" : "sent";
  }

  // Page coordinates to device points: undoes the device's turn and scale.
  function devicePoint(clientX, clientY) {
    const box = screen.getBoundingClientRect();
    const cx = box.left + box.width / 2;
    const cy = box.top + box.height / 2;
    const angle = -(turns[chrome.orientation] || 0) * Math.PI / 180;
    const dx = (clientX - cx) / scale;
    const dy = (clientY - cy) / scale;
    return {
      x: dx * Math.cos(angle) - dy * Math.sin(angle) + chrome.screen[0] / 2,
      y: dx * Math.sin(angle) + dy * Math.cos(angle) + chrome.screen[1] / 2,
    };
  }
  const wallTime = (e) => performance.timeOrigin + e.timeStamp;
  const phaseOf = { pointerdown: "began", pointermove: "moved", pointerup: "ended", pointercancel: "cancelled" };
  const down = new Set();
  // An Alt-drag with a mouse pinches: two fingers mirrored about where the
  // drag started, kPinchSpread points either side of it at the start (a
  // test's person counts on it: PersonClient::kPinchStart).
  let pinchFrom = null;
  const kPinchFingers = [1000, 1001];
  const kPinchSpread = 20;

  function onPointer(e) {
    const phase = phaseOf[e.type];
    if (e.type === "pointermove" && !down.has(e.pointerId)) return;
    e.preventDefault();
    const p = devicePoint(e.clientX, e.clientY);
    if (e.type === "pointerdown") {
      down.add(e.pointerId);
      screen.setPointerCapture(e.pointerId);
      pinchFrom = e.pointerType === "mouse" && e.altKey ? p : null;
    }
    let touches;
    if (pinchFrom && e.pointerType === "mouse") {
      const vx = p.x - pinchFrom.x + kPinchSpread;
      const vy = p.y - pinchFrom.y;
      touches = [
        { id: kPinchFingers[0], x: pinchFrom.x + vx, y: pinchFrom.y + vy },
        { id: kPinchFingers[1], x: pinchFrom.x - vx, y: pinchFrom.y - vy },
      ];
    } else {
      touches = [{ id: e.pointerId, x: p.x, y: p.y }];
    }
    queue({ type: "touch", phase: phase, touches: touches, t: wallTime(e) });
    if (e.type === "pointerup" || e.type === "pointercancel") {
      down.delete(e.pointerId);
      if (e.pointerType === "mouse") pinchFrom = null;
    }
  }
  for (const type of Object.keys(phaseOf)) screen.addEventListener(type, onPointer, { passive: false });

  // A mouse wheel or a trackpad scrolls the scroll view under the pointer:
  // the move in device points, summed with a move still waiting to be sent.
  const kLinePixels = 16;
  function onWheel(e) {
    e.preventDefault();
    if (e.ctrlKey) return;  // a trackpad's pinch: not the browser's zoom either
    const unit = e.deltaMode === 1 ? kLinePixels : e.deltaMode === 2 ? chrome.screen[1] * scale : 1;
    const p = devicePoint(e.clientX, e.clientY);
    const q = devicePoint(e.clientX + e.deltaX * unit, e.clientY + e.deltaY * unit);
    const dx = q.x - p.x;
    const dy = q.y - p.y;
    const before = pending[pending.length - 1];
    if (before && before.type === "wheel" && before.x === p.x && before.y === p.y) {
      before.dx += dx;
      before.dy += dy;
      return;
    }
    queue({ type: "wheel", x: p.x, y: p.y, dx: dx, dy: dy });
  }
  screen.addEventListener("wheel", onWheel, { passive: false });
  // No browser gestures, menus or drags over the screen. A lifted finger
  // left to the browser becomes its tap, and the page's tasks (the next
  // message of the stream among them) then wait for the next frame.
  for (const type of ["touchstart", "touchmove", "touchend", "touchcancel", "contextmenu", "dragstart"]) {
    screen.addEventListener(type, (e) => e.preventDefault(), { passive: false });
  }

  // ---- the device's buttons ---------------------------------------------
  function chromeAction(action, extra) {
    const event = { type: "chrome", action: action };
    Object.assign(event, extra || {});
    queue(event);
  }
  const nextTurn = { left: { 1: 3, 3: 2, 2: 4, 4: 1 }, right: { 1: 4, 4: 2, 2: 3, 3: 1 } };
  document.getElementById("chrome").addEventListener("click", (e) => {
    const button = e.target.closest("button[data-action]");
    if (!button) return;
    const action = button.dataset.action;
    if (action === "rotate-left" || action === "rotate-right") {
      const way = action === "rotate-left" ? "left" : "right";
      chromeAction("rotate", { orientation: nextTurn[way][chrome.orientation] || 1 });
    } else if (action === "device") {
      chromeAction("device", { kind: chrome.device === "phone" ? "tablet" : "phone" });
    } else if (action === "push") {
      let payload;
      try { payload = JSON.parse(document.getElementById("push-payload").value || "{}"); } catch (err) {
        status.textContent = "push: not JSON";
        return;
      }
      chromeAction("push", { payload: payload });
    } else {
      chromeAction(action);
    }
  });

  // The server's cap on an upload: a larger file is refused here as it
  // would be there (413), without sending it.
  const uploadCap = Number(document.body.dataset.uploadCap);
  function upload(file) {
    if (file.size > uploadCap) return Promise.reject(413);
    return fetch(withToken("/upload"), {
      method: "POST",
      headers: { "Content-Type": file.type || "application/octet-stream", "X-File-Name": encodeURIComponent(file.name) },
      body: file,
    }).then((r) => (r.ok ? r.json() : Promise.reject(r.status)));
  }
  document.getElementById("open-file").addEventListener("change", (e) => {
    const file = e.target.files[0];
    e.target.value = "";
    if (!file) return;
    // A refused one is told to the app, which says why to the person.
    upload(file).then((answer) => chromeAction("open-file", { file: answer.file }))
        .catch((why) => {
          status.textContent = "upload failed: " + why;
          chromeAction("open-file", { error: typeof why === "number" ? why : 0 });
        });
  });

  // ---- start --------------------------------------------------------------
  loadFonts();
  applyChrome(chrome);
  connect();
})();
