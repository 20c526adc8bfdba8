"use strict";
// The panel: one socket to the program. It sends a slider's moves and a button's presses,
// and shows what the program says: the network's shape, every delivered value, pictures.
(() => {
  const token = new URLSearchParams(location.search).get("token");
  const socketUrl = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/socket" +
    (token ? "?token=" + encodeURIComponent(token) : "");
  const modulesEl = document.getElementById("modules");
  const statusEl = document.getElementById("status");
  let socket = null;
  let sliders = new Map();   // "module\n index" -> {input, output}
  let pictures = new Map();  // module -> {img, url}

  const key = (module, input) => module + "\n" + input;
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

  function build(network) {
    for (const p of pictures.values()) if (p.url) URL.revokeObjectURL(p.url);
    sliders = new Map();
    pictures = new Map();
    modulesEl.replaceChildren();
    const modules = (network && network.modules) || [];
    if (modules.length === 0) modulesEl.append(element("p", { className: "empty", textContent: "No modules." }));
    modules.forEach((module, m) => {
      const section = element("section", { className: "module" });
      section.dataset.module = module.name;
      const heading = element("h2", { id: "module-" + m, textContent: module.name });
      section.setAttribute("aria-labelledby", heading.id);
      const img = element("img", { className: "picture", alt: "The figure of " + module.name });
      pictures.set(module.name, { img, url: null });
      section.append(heading, img);
      const buttons = element("div", { className: "buttons" });
      const joints = element("div", { className: "joints" });
      for (const port of module.inputs || []) {
        const label = port.label == null ? "input " + port.index : port.label;
        if (port.index >= module.jointCount) {
          const button = element("button", { type: "button", textContent: label });
          button.dataset.input = port.index;
          button.addEventListener("click", () => {
            send({ type: "set", module: module.name, input: port.index, value: 1 });
            button.classList.add("sent");
            setTimeout(() => button.classList.remove("sent"), 200);
          });
          buttons.append(button);
          continue;
        }
        const id = "joint-" + m + "-" + port.index;
        const input = element("input", { type: "range", id, min: 0, max: 65535, step: 1, value: 32768 });
        input.dataset.input = port.index;
        const output = element("output", { textContent: "–" });
        output.htmlFor = id;
        input.addEventListener("input", () => {
          output.textContent = input.value;
          // The browser gives a drag's moves at most once a frame: each goes as it comes.
          send({ type: "set", module: module.name, input: port.index, value: Number(input.value) });
        });
        // While a finger or the mouse holds it, a slider follows only its holder.
        input.addEventListener("pointerdown", () => { input.dataset.held = "1"; });
        const release = () => { delete input.dataset.held; };
        input.addEventListener("pointerup", release);
        input.addEventListener("pointercancel", release);
        input.addEventListener("lostpointercapture", release);
        sliders.set(key(module.name, port.index), { input, output });
        joints.append(element("div", { className: "joint" }, element("label", { htmlFor: id, textContent: label }), output, input));
      }
      if (buttons.childElementCount) section.append(buttons);
      section.append(joints);
      modulesEl.append(section);
    });
    document.body.dataset.inputs = String(sliders.size + modulesEl.querySelectorAll(".buttons button").length);
  }

  function showValues(values) {
    for (const [module, index, value] of values) {
      const slider = sliders.get(key(module, index));
      if (!slider) continue;
      slider.output.textContent = String(value);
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
    socket.addEventListener("open", () => setStatus("live", "live"));
    socket.addEventListener("message", (event) => {
      if (typeof event.data !== "string") return showPicture(event.data);
      const message = JSON.parse(event.data);
      if (message.type === "network") build(message.network);
      else if (message.type === "values") showValues(message.values);
    });
    socket.addEventListener("close", () => {
      setStatus("not connected; trying again…", "down");
      setTimeout(connect, 1000);
    });
  }
  connect();
})();
