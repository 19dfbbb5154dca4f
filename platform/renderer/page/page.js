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

  // Views by id: {el, rec, text, img, frame, keys, shownGen, wantedGen, loading}.
  const views = new Map();
  let last = 0;  // number of the last message applied
  let chrome = { device: "phone", screen: [320, 480], orientation: 1 };

  // ---- fonts: the same files the model measures with -------------------
  function loadFonts() {
    const faces = [
      new FontFace("DejaVu Sans", "url(" + withToken("/fonts/DejaVuSans.ttf") + ")", { weight: "400" }),
      new FontFace("DejaVu Sans", "url(" + withToken("/fonts/DejaVuSans-Bold.ttf") + ")", { weight: "700" }),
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
      v = { el: el, rec: null, text: null, img: null, frame: null, keys: null, media: null, mediaKey: "",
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
      v.text.appendChild(document.createElement("span"));
      v.el.insertBefore(v.text, v.img ? v.img.nextSibling : v.el.firstChild);
    }
    const showPlaceholder = r.text === "" && r.placeholder;
    const span = v.text.firstChild;
    span.textContent = showPlaceholder ? r.placeholder : r.text;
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
      v.img = document.createElement("img");
      v.img.alt = "";
      v.img.draggable = false;
      v.img.addEventListener("load", () => {
        v.loading = false;
        v.shownGen = Number(v.img.dataset.requested);
        v.el.dataset.gen = String(v.shownGen);
        loadNextPicture(v);
      });
      v.img.addEventListener("error", () => { v.loading = false; });
      v.el.insertBefore(v.img, v.text ? v.text : v.el.firstChild);
    }
    v.wantedGen = r.image.generation;
    v.el.dataset.wanted = String(v.wantedGen);
    loadNextPicture(v);
  }

  // One picture in flight per view: the next is asked for once the last
  // one has loaded, and the server answers with its newest.
  function loadNextPicture(v) {
    if (v.loading || !v.img || v.wantedGen <= v.shownGen || !v.rec) return;
    v.loading = true;
    v.img.dataset.requested = String(v.wantedGen);
    v.img.src = withToken("/img/" + v.rec.id + "/" + v.wantedGen);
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
        upload(file).then((answer) => queue({ type: "picked", view: v.rec.id, file: answer.file }))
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
    el.className = "v " + r.kind + (r.clip ? " clip" : "");
    s.transition = transitionsOf(r);
    s.width = r.size[0] + "px";
    s.height = r.size[1] + "px";
    const t = r.transform;
    s.transform = "matrix(" + t.join(",") + ")";
    s.opacity = String(r.alpha);
    s.display = r.hidden ? "none" : "";
    s.backgroundColor = rgba(r.background);
    if (r.parent === 0) s.backgroundColor = r.background[3] > 0 ? rgba(r.background) : "#fff";
    place(v);
    drawText(v, r);
    drawImage(v, r);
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
  // One batch in flight at a time, so batches arrive in order.
  function send() {
    if (posting || pending.length === 0) return;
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
  // drag started, kPinchSpread points either side of it at the start.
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
  // No browser gestures, menus or drags over the screen.
  for (const type of ["touchstart", "touchmove", "contextmenu", "dragstart"]) {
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

  function upload(file) {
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
    upload(file).then((answer) => chromeAction("open-file", { file: answer.file }))
        .catch((why) => { status.textContent = "upload failed: " + why; });
  });

  // ---- start --------------------------------------------------------------
  loadFonts();
  applyChrome(chrome);
  connect();
})();
