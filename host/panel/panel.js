"use strict";
// The panel: one socket to the program. It sends a slider's moves, a button's presses and
// the size its pictures are shown at, and shows what the program says: the network's
// shape, every delivered value, pictures.
(() => {
  const token = new URLSearchParams(location.search).get("token");
  const socketUrl = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/socket" +
    (token ? "?token=" + encodeURIComponent(token) : "");
  const modulesEl = document.getElementById("modules");
  const statusEl = document.getElementById("status");
  const headerEl = document.querySelector("header");
  const takesEl = document.getElementById("takes");
  const recordEl = document.getElementById("record");
  const lengthEl = document.getElementById("take-length");
  let recording = null;  // {take, length, since}: the take being recorded, its length when told
  let socket = null;
  let sliders = new Map();   // "module\n index" -> {input, output, binding}
  let pictures = new Map();  // module -> {img, url, asked}
  let marks = new Map();     // module -> behaviour buttons, by input
  let missed = new Map();    // module -> where its missed frame slots are shown
  let structure = "";        // the network's shape but for what only marks show

  const key = (module, input) => module + "\n" + input;
  // Other parts of the page (transport.js) send through the one socket and hear the
  // messages of their types.
  const heard = new Map();  // type -> [handler]
  window.marionettePanel = {
    send: (message) => send(message),
    on: (type, handler) => heard.set(type, [...(heard.get(type) || []), handler]),
  };
  const setStatus = (text, state) => { statusEl.textContent = text; statusEl.className = state || ""; };

  function send(message) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  }
  function element(tag, props, ...children) {
    const el = document.createElement(tag);
    Object.assign(el, props || {});
    for (const child of children) el.append(child);
    return el;
  }

  // A value's angle as the figure's window turns it: (value - offset) / divisor radians,
  // in single precision as the window computes it.
  function degrees(binding, value) {
    const radians = Math.fround((value - binding.offset) / Math.fround(binding.divisor));
    return radians * 180 / Math.PI;
  }
  function showValue(slider, value) {
    slider.output.textContent = slider.binding
      ? value + " · " + degrees(slider.binding, value).toFixed(1) + "°"
      : value + " · unbound";
  }

  // Pictures are drawn at the size they are shown, in device pixels: each picture's box
  // is told to the program whenever it changes.
  function askSizes() {
    document.documentElement.style.setProperty("--header", headerEl.offsetHeight + "px");
    const ratio = window.devicePixelRatio || 1;
    for (const [name, picture] of pictures) {
      const width = Math.round(picture.img.clientWidth * ratio), height = Math.round(picture.img.clientHeight * ratio);
      if (width < 16 || height < 16) continue;
      const asked = width + "x" + height;
      if (picture.asked === asked) continue;
      picture.asked = asked;
      send({ type: "view", module: name, width, height });
    }
  }
  let sizing = 0;
  const askSizesSoon = () => { cancelAnimationFrame(sizing); sizing = requestAnimationFrame(askSizes); };
  new ResizeObserver(askSizesSoon).observe(document.documentElement);

  function markBehaviours(modules) {
    for (const module of modules) {
      for (const [input, button] of marks.get(module.name) || []) {
        const on = input === module.active;
        button.classList.toggle("on", on);
        button.setAttribute("aria-pressed", on ? "true" : "false");
      }
    }
  }

  // The frame slots a viewer missed, as the run's summary counts them (a run that writes
  // its frames says them); the count changes, the page stays.
  function showMissed(modules) {
    for (const module of modules) {
      const el = missed.get(module.name);
      if (!el) continue;
      el.hidden = typeof module.missed !== "number";
      el.textContent = "frame slots missed: " + module.missed;
      el.classList.toggle("some", module.missed > 0);
    }
  }

  function shapeOf(modules) {
    return JSON.stringify(modules.map((m) => ({ ...m, active: undefined, missed: undefined })));
  }

  // The Record button: the program names the take by the time and says its length each
  // second; the page counts on between.
  const clock = (seconds) => Math.floor(seconds / 60) + ":" + (seconds % 60).toFixed(1).padStart(4, "0");
  function showTake() {
    if (!recording) return;
    lengthEl.textContent = clock(recording.length + (performance.now() - recording.since) / 1000) + " · " + recording.take;
  }
  function showTakes(network) {
    takesEl.hidden = !network.takes;
    const now = network.recording || null;
    if (now && (!recording || recording.take !== now.take || recording.length !== now.length))
      recording = { take: now.take, length: now.length, since: performance.now() };
    if (!now) recording = null;
    recordEl.classList.toggle("on", !!recording);
    recordEl.setAttribute("aria-pressed", recording ? "true" : "false");
    recordEl.textContent = recording ? "■ Stop" : "● Record";
    recordEl.title = recording ? "Stop the take" : "Record a take (named by the time it starts)";
    takesEl.dataset.recording = recording ? recording.take : "";
    // Why the last Record was refused (another take being recorded, a folder that can't be written).
    if (!recording) lengthEl.textContent = network.recordRefused ? "not recorded: " + network.recordRefused : "";
    lengthEl.title = lengthEl.textContent;
    showTake();
  }
  recordEl.addEventListener("click", () => send({ type: recording ? "stop" : "record" }));
  setInterval(showTake, 100);

  function build(network) {
    showTakes(network || {});
    const modules = (network && network.modules) || [];
    const shape = shapeOf(modules);
    if (shape === structure) {  // the same page; only a behaviour or a count changed
      markBehaviours(modules);
      return showMissed(modules);
    }
    structure = shape;
    for (const p of pictures.values()) if (p.url) URL.revokeObjectURL(p.url);
    sliders = new Map();
    pictures = new Map();
    marks = new Map();
    missed = new Map();
    modulesEl.replaceChildren();
    const worlds = modules.map((m) => m.world).filter((w) => w);
    document.title = (worlds.length ? [...new Set(worlds)].join(", ") : modules.map((m) => m.name).join(", ") || "No modules") +
      " – Marionette panel";
    if (modules.length === 0) modulesEl.append(element("p", { className: "empty", textContent: "No modules." }));
    modules.forEach((module, m) => {
      const section = element("section", { className: "module" });
      section.dataset.module = module.name;
      const heading = element("h2", { id: "module-" + m, textContent: module.name + (module.world ? "  (" + module.world + ")" : "") });
      section.setAttribute("aria-labelledby", heading.id);
      const img = element("img", { className: "picture", alt: "The figure of " + module.name });
      pictures.set(module.name, { img, url: null, asked: "" });
      const stage = element("div", { className: "stage" }, img);
      const controls = element("div", { className: "controls" }, heading);
      const slots = element("p", { className: "missed", hidden: true });
      missed.set(module.name, slots);
      controls.append(slots);
      section.append(stage, controls);
      if (module.why) controls.append(element("p", { className: "why", textContent: "No joints: " + module.why + "." }));
      // The picture's own hands (stage.js): camera, touch, viewpoints.
      for (const handler of heard.get("stage") || []) handler({ module, img, stage, controls });
      const buttons = element("div", { className: "buttons" });
      const joints = element("div", { className: "joints" });
      const behaviours = new Map();
      for (const port of module.inputs || []) {
        const label = port.label == null ? "input " + port.index : port.label;
        if (port.index >= module.jointCount) {
          const button = element("button", { type: "button", textContent: label });
          button.dataset.input = port.index;
          if (port.index > module.jointCount) behaviours.set(port.index, button);  // not freeze
          button.addEventListener("click", () => {
            send({ type: "set", module: module.name, input: port.index, value: 1 });
            button.classList.add("sent");
            setTimeout(() => button.classList.remove("sent"), 200);
          });
          buttons.append(button);
          continue;
        }
        const binding = (module.bindings || [])[port.index] || null;
        const id = "joint-" + m + "-" + port.index;
        // Before any value a slider stands at the joint's rest, where the figure stands.
        const rest = binding ? binding.offset : 32768;
        const input = element("input", { type: "range", id, min: 0, max: 65535, step: 1, value: rest });
        input.dataset.input = port.index;
        const output = element("output");
        output.htmlFor = id;
        const slider = { input, output, binding };
        showValue(slider, rest);
        input.addEventListener("input", () => {
          showValue(slider, Number(input.value));
          // The browser gives a drag's moves at most once a frame: each goes as it comes.
          send({ type: "set", module: module.name, input: port.index, value: Number(input.value) });
        });
        // While a finger or the mouse holds it, a slider follows only its holder.
        input.addEventListener("pointerdown", () => { input.dataset.held = "1"; });
        const release = () => { delete input.dataset.held; };
        input.addEventListener("pointerup", release);
        input.addEventListener("pointercancel", release);
        input.addEventListener("lostpointercapture", release);
        sliders.set(key(module.name, port.index), slider);
        joints.append(element("div", { className: "joint" }, element("label", { htmlFor: id, textContent: label }), output, input));
      }
      const poses = element("div", { className: "buttons poses" });
      const over = element("input", { type: "number", className: "over", min: 0, max: 60, step: 0.5, value: 0,
        title: "Move to a pose over this many seconds (0: at once)" });
      over.setAttribute("aria-label", "seconds to move to a pose over");
      if ((module.poses || []).length) poses.append(over);
      for (const pose of module.poses || []) {
        const button = element("button", { type: "button", className: "pose", textContent: pose,
          title: "Move to the pose " + pose });
        button.dataset.pose = pose;
        button.addEventListener("click", () => send({ type: "pose", module: module.name, pose,
          seconds: Math.min(60, Math.max(0, Number(over.value) || 0)) }));
        poses.append(button);
      }
      if (module.jointCount > 0) {
        const keep = element("button", { type: "button", className: "keep", textContent: "Keep pose…",
          title: "Keep where every joint stands now as a pose" });
        keep.addEventListener("click", () => {
          const pose = (prompt("Name of the pose:") || "").trim();
          if (pose) send({ type: "keep", module: module.name, pose });
        });
        poses.append(keep);
      }
      if (module.jointCount > 0) {
        const restButton = element("button", { type: "button", className: "rest", textContent: "Rest",
          title: "Stop the behaviours and stand every joint at its rest" });
        restButton.addEventListener("click", () => send({ type: "rest", module: module.name }));
        buttons.append(restButton);
      }
      marks.set(module.name, behaviours);
      if (buttons.childElementCount) controls.append(buttons);
      if (poses.childElementCount) controls.append(poses);
      controls.append(joints);
      modulesEl.append(section);
    });
    markBehaviours(modules);
    showMissed(modules);
    document.body.dataset.inputs = String(sliders.size + modulesEl.querySelectorAll(".buttons:not(.poses) button:not(.rest)").length);
    askSizesSoon();
  }

  function showValues(values) {
    for (const [module, index, value] of values) {
      const slider = sliders.get(key(module, index));
      if (!slider) continue;
      showValue(slider, value);
      if (!slider.input.dataset.held) slider.input.value = String(value);
    }
  }

  function showPicture(bytes) {
    const view = new DataView(bytes);
    const length = view.getUint16(0);
    const name = new TextDecoder().decode(new Uint8Array(bytes, 2, length));
    const picture = pictures.get(name);
    if (!picture) return;
    const url = URL.createObjectURL(new Blob([new Uint8Array(bytes, 2 + length)], { type: "image/jpeg" }));
    const old = picture.url;
    picture.url = url;
    picture.img.src = url;
    if (old) URL.revokeObjectURL(old);
    picture.img.dataset.frames = String(Number(picture.img.dataset.frames || 0) + 1);
  }

  function connect() {
    setStatus("connecting…");
    socket = new WebSocket(socketUrl, "marionette-panel");
    socket.binaryType = "arraybuffer";
    socket.addEventListener("open", () => {
      setStatus("live", "live");
      for (const picture of pictures.values()) picture.asked = "";  // a new program asks anew
      askSizesSoon();
    });
    socket.addEventListener("message", (event) => {
      if (typeof event.data !== "string") return showPicture(event.data);
      const message = JSON.parse(event.data);
      if (message.type === "network") build(message.network);
      else if (message.type === "values") showValues(message.values);
      else for (const handler of heard.get(message.type) || []) handler(message);
    });
    socket.addEventListener("close", () => {
      setStatus("not connected; trying again…", "down");
      structure = "";
      setTimeout(connect, 1000);
    });
  }
  connect();
})();
