"use strict";
// Layers over the take the transport plays: Record layer records, over the take, the joints
// ticked here (or, none ticked, every joint the hand moves) as the sliders and the picture's
// drags move them; Stop keeps the layer in the take's file. Undo and Redo write the take
// back. The program records and keeps it (as the desktop does); this page asks and shows.
(() => {
  const panel = window.marionettePanel;
  const bar = document.getElementById("transport");
  const modulesEl = document.getElementById("modules");
  if (!panel || !bar || !modulesEl) return;
  const el = (tag, props) => Object.assign(document.createElement(tag), props || {});
  const group = el("div", { className: "layers" });
  group.setAttribute("role", "group");
  group.setAttribute("aria-label", "Layers");
  const record = el("button", { type: "button", className: "layer", textContent: "● Record layer" });
  const state = el("output", { className: "layer-state" });
  state.setAttribute("aria-live", "polite");
  const undo = el("button", { type: "button", className: "undo", textContent: "↶ Undo layer", title: "The take as it was before the last layer" });
  const redo = el("button", { type: "button", className: "redo", textContent: "↷ Redo layer", title: "The last layer undone, again" });
  group.append(record, state, undo, redo);
  bar.append(group);

  let layer = null;   // the program's layer state as it last said it, with length
  let heardAt = 0;
  let playing = false;
  const clock = (s) => Math.floor(s / 60) + ":" + (s % 60).toFixed(1).padStart(4, "0");

  // A tick box on each joint's row: the joints ticked are the next layer's.
  const picks = () => [...modulesEl.querySelectorAll("input.layer-pick:checked")];
  function addPicks() {
    for (const row of modulesEl.querySelectorAll(".joint")) {
      if (row.querySelector("input.layer-pick")) continue;
      const slider = row.querySelector("input[type=range]");
      const section = row.closest("section.module");
      if (!slider || !section) continue;
      const label = row.querySelector("label");
      const pick = el("input", { type: "checkbox", className: "layer-pick", title: "Layer this joint" });
      pick.setAttribute("aria-label", "Layer " + (label ? label.textContent : "this joint"));
      pick.dataset.module = section.dataset.module;
      pick.dataset.joint = slider.dataset.input;  // not data-input: that names the sliders and buttons
      pick.addEventListener("change", showHint);
      row.prepend(pick);
    }
    showHint();
  }
  new MutationObserver(addPicks).observe(modulesEl, { childList: true, subtree: true });

  function showHint() {
    if (layer && layer.recording) return;
    const n = picks().length;
    record.title = n ? "Record a layer of the " + n + " joint" + (n > 1 ? "s" : "") + " ticked, over the take as it plays"
      : "Record a layer of every joint you move, over the take as it plays";
  }
  let drawing = false;  // one frame's draw asked for at a time
  function draw() {
    if (!layer) return;
    if (layer.recording) {
      const length = layer.length + (playing ? (performance.now() - heardAt) / 1000 : 0);
      const joints = layer.every && layer.joints.length === 0 ? "every joint you move"
        : layer.joints.map((j) => j.input).join(", ") || "every joint you move";
      state.textContent = "● layer " + clock(length) + " · " + joints + (layer.passes > 1 ? " · pass " + layer.passes : "");
      group.dataset.length = layer.length.toFixed(3);
      if (!drawing) {
        drawing = true;
        requestAnimationFrame(() => { drawing = false; draw(); });
      }
    }
  }
  panel.on("transport", (message) => {
    const t = message.transport;
    playing = t.state === "playing";
    layer = t.layer ? { ...t.layer, length: t.layerLength || 0 } : null;
    heardAt = performance.now();
    group.hidden = !layer;
    if (!layer) return;
    group.dataset.state = layer.recording ? "recording" : "";
    bar.dataset.layer = layer.recording ? "recording" : "";
    record.classList.toggle("on", layer.recording);
    record.setAttribute("aria-pressed", layer.recording ? "true" : "false");
    record.textContent = layer.recording ? "■ Stop layer" : "● Record layer";
    undo.disabled = layer.recording || !layer.undo;
    redo.disabled = layer.recording || !layer.redo;
    group.dataset.layers = String(layer.layers);
    // The joints being layered, marked where their sliders are.
    const on = new Set(layer.recording ? layer.joints.map((j) => j.module + "\n" + j.index) : []);
    for (const row of modulesEl.querySelectorAll(".joint")) {
      const slider = row.querySelector("input[type=range]"), section = row.closest("section.module");
      row.classList.toggle("layered", !!(slider && section && on.has(section.dataset.module + "\n" + slider.dataset.input)));
    }
    if (layer.recording) draw();
    else {
      state.textContent = layer.refused ? "not kept: " + layer.refused
        : layer.layers ? layer.layers + " layer" + (layer.layers > 1 ? "s" : "") + " kept" : "";
      showHint();
    }
    state.title = state.textContent;
  });
  record.addEventListener("click", () => {
    if (layer && layer.recording) return panel.send({ type: "layer", do: "stop" });
    panel.send({ type: "layer", do: "start", joints: picks().map((p) => ({ module: p.dataset.module, input: p.dataset.joint })) });
  });
  undo.addEventListener("click", () => panel.send({ type: "layer", do: "undo" }));
  redo.addEventListener("click", () => panel.send({ type: "layer", do: "redo" }));
  addPicks();
})();
