"use strict";
// The picture's own hands: a drag turns the camera round the figure, a pinch (or the wheel)
// comes closer, and in Limb or Reach mode (or with Ctrl, Ctrl+Shift on a mouse) a drag takes
// the figure by the hand, as the desktop's viewer does. The program does the work: the page
// sends what the pointer did, at most once a frame, and draws what the program says is held.
(() => {
  const panel = window.marionettePanel;
  if (!panel) return;
  const el = (tag, props, ...children) => {
    const made = Object.assign(document.createElement(tag), props || {});
    for (const child of children) made.append(child);
    return made;
  };
  const stages = new Map();  // module -> its stage's parts

  // Where the picture stands in its box (object-fit: contain), in CSS pixels, and its own size.
  // While a new picture loads the element has no size of its own: the last one shown counts.
  const sizes = new WeakMap();  // img -> {width, height} of the last picture shown
  function placeOf(img) {
    const box = img.getBoundingClientRect();
    const last = sizes.get(img) || { width: img.naturalWidth || 1, height: img.naturalHeight || 1 };
    const width = img.naturalWidth || last.width, height = img.naturalHeight || last.height;
    const scale = Math.min(box.width / width, box.height / height);
    return { left: box.left + (box.width - width * scale) / 2, top: box.top + (box.height - height * scale) / 2,
      scale, width, height, box };
  }
  // A pointer's place in the picture's own pixels.
  function pixelOf(img, event) {
    const place = placeOf(img);
    return { x: (event.clientX - place.left) / place.scale, y: (event.clientY - place.top) / place.scale,
      width: place.width, height: place.height };
  }

  function build({ module, img, stage, controls }) {
    const name = module.name;
    const canJoint = module.jointCount > 0;
    const overlay = el("canvas", { className: "overlay" });
    overlay.setAttribute("aria-hidden", "true");
    const frame = el("div", { className: "frame" });
    img.replaceWith(frame);
    frame.append(img, overlay);
    img.draggable = false;
    img.addEventListener("load", () => sizes.set(img, { width: img.naturalWidth, height: img.naturalHeight }));

    // The mode a finger's drag has: the camera, a limb, a reach.
    const modes = el("div", { className: "modes", role: "group" });
    modes.setAttribute("aria-label", "What a drag on the picture does");
    let mode = "camera";
    const modeButtons = new Map();
    for (const [which, label, title] of [
      ["camera", "Camera", "A drag turns the camera round the figure; two fingers or the wheel come closer"],
      ["limb", "Limb", "A drag on a limb turns its joint (Ctrl with a mouse)"],
      ["reach", "Reach", "A drag on a hand or a foot draws it there; the arm or leg follows (Ctrl+Shift with a mouse)"],
    ]) {
      if (which !== "camera" && !canJoint) continue;
      const button = el("button", { type: "button", className: "mode", textContent: label, title });
      button.dataset.mode = which;
      button.addEventListener("click", () => setMode(which));
      modeButtons.set(which, button);
      modes.append(button);
    }
    function setMode(which) {
      mode = which;
      for (const [key, button] of modeButtons) {
        button.classList.toggle("on", key === which);
        button.setAttribute("aria-pressed", key === which ? "true" : "false");
      }
      frame.dataset.mode = which;
    }
    setMode("camera");

    const views = el("select", { className: "viewpoints", title: "The world's own viewpoints" });
    views.setAttribute("aria-label", "viewpoint");
    views.append(el("option", { value: "", textContent: "Viewpoint…", disabled: true, selected: true }));
    (module.viewpoints || []).forEach((view, index) => views.append(el("option", { value: String(index), textContent: view })));
    views.hidden = !(module.viewpoints || []).length;
    views.addEventListener("change", () => {
      if (views.value === "") return;
      panel.send({ type: "camera", module: name, do: "viewpoint", index: Number(views.value) });
      views.value = "";
    });
    const home = el("button", { type: "button", className: "home", textContent: "⌂", title: "Back to the world's own camera" });
    home.setAttribute("aria-label", "home camera");
    home.addEventListener("click", () => panel.send({ type: "camera", module: name, do: "home" }));
    stage.append(el("div", { className: "tools" }, modes, views, home));

    // What the pointers do, sent once a frame: an orbit's turns and a zoom's factor add up
    // meanwhile, a touch's move is only its last place.
    const pointers = new Map();  // id -> {x, y} in CSS pixels
    let orbit = { yaw: 0, pitch: 0 }, pan = { x: 0, y: 0 }, zoom = 1, touchAt = null, sending = 0;
    let holding = null;  // "limb" or "reach" while the figure is held
    let spread = 0;      // two fingers' distance apart
    function flush() {
      sending = 0;
      if (orbit.yaw || orbit.pitch) panel.send({ type: "camera", module: name, do: "orbit", yaw: orbit.yaw, pitch: orbit.pitch });
      if (pan.x || pan.y) panel.send({ type: "camera", module: name, do: "pan", x: pan.x, y: pan.y });
      if (zoom !== 1) panel.send({ type: "camera", module: name, do: "zoom", factor: Math.min(100, Math.max(0.01, zoom)) });
      if (touchAt) panel.send({ type: "touch", module: name, do: "move", ...touchAt });
      orbit = { yaw: 0, pitch: 0 };
      pan = { x: 0, y: 0 };
      zoom = 1;
      touchAt = null;
    }
    const soon = () => { if (!sending) sending = requestAnimationFrame(flush); };
    const distance = () => {
      const [a, b] = [...pointers.values()];
      return Math.hypot(a.x - b.x, a.y - b.y);
    };

    frame.addEventListener("pointerdown", (event) => {
      if (event.pointerType === "mouse" && event.button !== 0 && event.button !== 1) return;
      frame.setPointerCapture(event.pointerId);
      pointers.set(event.pointerId, { x: event.clientX, y: event.clientY, pan: event.button === 1 || event.shiftKey && !event.ctrlKey });
      event.preventDefault();
      const hand = event.ctrlKey && canJoint ? (event.shiftKey ? "reach" : "limb") : mode;
      if (pointers.size === 1 && hand !== "camera") {
        holding = hand;
        panel.send({ type: "touch", module: name, do: "grab", mode: hand, ...pixelOf(img, event) });
      } else if (pointers.size === 2) {
        if (holding) release();
        spread = distance();
      }
    });
    frame.addEventListener("pointermove", (event) => {
      const was = pointers.get(event.pointerId);
      if (!was) return;
      const now = { x: event.clientX, y: event.clientY, pan: was.pan };
      pointers.set(event.pointerId, now);
      if (holding) {
        touchAt = pixelOf(img, event);
      } else if (pointers.size === 2) {
        const apart = distance();
        if (spread > 0 && apart > 0) zoom *= spread / apart;  // fingers apart: closer
        spread = apart;
      } else if (pointers.size === 1) {
        const box = img.getBoundingClientRect();
        const dx = now.x - was.x, dy = now.y - was.y;
        // As the viewer's own drag: half a turn across the picture's width.
        if (now.pan) {
          pan.x -= dx / Math.max(1, box.height);
          pan.y += dy / Math.max(1, box.height);
        } else {
          orbit.yaw -= dx * Math.PI / Math.max(1, box.width);
          orbit.pitch += dy * Math.PI / Math.max(1, box.height);
        }
      }
      soon();
    });
    function release() {
      flush();
      panel.send({ type: "touch", module: name, do: "release" });
      holding = null;
    }
    const up = (event) => {
      if (!pointers.delete(event.pointerId)) return;
      if (holding) release();
      else flush();
      spread = 0;
    };
    frame.addEventListener("pointerup", up);
    frame.addEventListener("pointercancel", up);
    frame.addEventListener("wheel", (event) => {
      event.preventDefault();
      zoom *= Math.pow(0.85, -Math.sign(event.deltaY));  // a notch away comes 15 % closer
      soon();
    }, { passive: false });

    stages.set(name, { img, overlay, controls, held: null });
  }

  // What the program says is held: the joint (a ring at its centre), its axis (yellow) and
  // the point held (cyan), in the pixels of the picture the program drew last.
  function draw(message) {
    const stage = stages.get(message.module);
    if (!stage) return;
    const { img, overlay, controls } = stage;
    const place = placeOf(img);
    const ratio = window.devicePixelRatio || 1;
    overlay.width = Math.round(place.box.width * ratio);
    overlay.height = Math.round(place.box.height * ratio);
    const g = overlay.getContext("2d");
    g.clearRect(0, 0, overlay.width, overlay.height);
    if (stage.held != null) {
      const row = controls.querySelector(`input[data-input="${stage.held}"]`);
      if (row) row.closest(".joint").classList.remove("held");
    }
    stage.held = message.holding ? message.input : null;
    overlay.dataset.holding = message.holding ? String(message.input) : "";
    if (!message.holding) return;
    const row = controls.querySelector(`input[data-input="${message.input}"]`);
    if (row) row.closest(".joint").classList.add("held");
    if (!message.centre || !message.width) return;
    // The program's picture may be of another size than the one shown: the field of view
    // spans the height, so about the middle a pixel scales with it.
    const shown = place.height / message.height;
    const at = ([x, y]) => [(place.left - place.box.left + (place.width / 2 + (x - message.width / 2) * shown) * place.scale) * ratio,
      (place.top - place.box.top + (place.height / 2 + (y - message.height / 2) * shown) * place.scale) * ratio];
    const [cx, cy] = at(message.centre), [ax, ay] = at(message.axisEnd), [hx, hy] = at(message.held);
    g.lineCap = "round";
    g.lineWidth = 3 * ratio;
    g.strokeStyle = "#ffd42a";
    g.beginPath(); g.moveTo(cx, cy); g.lineTo(ax, ay); g.stroke();
    g.strokeStyle = "#2ad4ff";
    g.beginPath(); g.moveTo(cx, cy); g.lineTo(hx, hy); g.stroke();
    g.strokeStyle = "#ffffff";
    g.beginPath(); g.arc(cx, cy, 9 * ratio, 0, 2 * Math.PI); g.stroke();
    g.fillStyle = "#2ad4ff";
    g.beginPath(); g.arc(hx, hy, 4 * ratio, 0, 2 * Math.PI); g.fill();
  }

  panel.on("stage", build);
  panel.on("touch", draw);
})();
