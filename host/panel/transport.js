"use strict";
// The take's transport (live --play TAKE): play and pause, stop, a loop of the whole take
// or of a range, and a scrub bar with the scene time. The program's player does it all;
// this page only asks and shows what the program says (ten times a second while playing,
// the time between drawn by the page's own clock).
(() => {
  const panel = window.marionettePanel;
  const bar = document.getElementById("transport");
  if (!panel || !bar) return;
  const el = (tag, props) => Object.assign(document.createElement(tag), props || {});
  const ask = (what, more) => panel.send({ type: "transport", do: what, ...(more || {}) });

  const play = el("button", { type: "button", className: "play", title: "Play or pause (space)" });
  const stop = el("button", { type: "button", className: "stop", textContent: "■ Stop", title: "Stop: back to the start" });
  const loop = el("button", { type: "button", className: "loop", textContent: "⟲ Loop", title: "Play the take, or its range, again and again" });
  const from = el("button", { type: "button", className: "from", textContent: "[ Start here", title: "The range starts at the time shown" });
  const to = el("button", { type: "button", className: "to", textContent: "End here ]", title: "The range ends at the time shown" });
  const whole = el("button", { type: "button", className: "whole", textContent: "Whole take", title: "The range is the whole take" });
  const scrub = el("input", { type: "range", className: "scrub", min: 0, max: 1, step: 1, value: 0 });
  scrub.setAttribute("aria-label", "scene time");
  const time = el("output", { className: "time" });
  const name = el("span", { className: "take" });
  bar.append(name, play, stop, loop, from, to, whole, scrub, time);

  let shown = null;     // the program's transport as it last said it
  let heardAt = 0;      // when, by this page's clock
  let dragging = false;

  const text = (seconds) => {
    const ms = Math.max(0, Math.round(seconds * 1000));
    return Math.floor(ms / 60000) + ":" + String(Math.floor(ms / 1000) % 60).padStart(2, "0") + "." +
      String(ms % 1000).padStart(3, "0");
  };
  // The time now: the program's, moved on by the page's clock while it plays.
  const now = () => {
    if (!shown) return 0;
    if (shown.state !== "playing") return shown.time;
    let t = shown.time + (performance.now() - heardAt) / 1000;
    if (t >= shown.to) t = shown.loop && shown.to > shown.from ? shown.from + (t - shown.to) % (shown.to - shown.from) : shown.to;
    return t;
  };
  function draw() {
    if (!shown) return;
    const t = now();
    if (!dragging) scrub.value = String(Math.round(t * 1000));
    time.value = text(dragging ? Number(scrub.value) / 1000 : t) + " / " + text(shown.length);
    bar.dataset.time = t.toFixed(3);
    if (shown.state === "playing") requestAnimationFrame(draw);
  }
  panel.on("transport", (message) => {
    shown = message.transport;
    heardAt = performance.now();
    bar.hidden = false;
    bar.dataset.state = shown.state;
    name.textContent = shown.take;
    play.textContent = shown.state === "playing" ? "❚❚ Pause" : "▶ Play";
    play.setAttribute("aria-pressed", shown.state === "playing" ? "true" : "false");
    loop.classList.toggle("on", shown.loop);
    loop.setAttribute("aria-pressed", shown.loop ? "true" : "false");
    const length = Math.max(1, Math.round(shown.length * 1000));
    scrub.max = String(length);
    // The range on the bar: the part outside it dimmed.
    const a = (shown.from * 1000 / length) * 100, b = (shown.to * 1000 / length) * 100;
    scrub.style.setProperty("--from", a + "%");
    scrub.style.setProperty("--to", b + "%");
    draw();
  });

  play.addEventListener("click", () => ask("toggle"));
  stop.addEventListener("click", () => ask("stop"));
  loop.addEventListener("click", () => ask("loop", { loop: !(shown && shown.loop) }));
  from.addEventListener("click", () => shown && now() < shown.to && ask("range", { from: now(), to: shown.to }));
  to.addEventListener("click", () => shown && now() > shown.from && ask("range", { from: shown.from, to: now() }));
  whole.addEventListener("click", () => ask("whole"));
  // A scrub gives the state at each time it passes: each move asks for it.
  scrub.addEventListener("pointerdown", () => { dragging = true; });
  const release = () => { dragging = false; draw(); };
  scrub.addEventListener("pointerup", release);
  scrub.addEventListener("pointercancel", release);
  scrub.addEventListener("input", () => {
    ask("seek", { time: Number(scrub.value) / 1000 });
    time.value = text(Number(scrub.value) / 1000) + " / " + text(shown ? shown.length : 0);
  });
  // Space plays or pauses and Home goes to the start, wherever the focus is but in a
  // field or a joint's slider (which keep their own keys).
  document.addEventListener("keydown", (event) => {
    if (!shown || event.ctrlKey || event.metaKey || event.altKey) return;
    const target = event.target;
    const own = target instanceof HTMLInputElement && target !== scrub &&
      (target.type !== "range" || event.key === "Home");
    if (own || target instanceof HTMLTextAreaElement || (target && target.isContentEditable)) return;
    if (event.key === " ") {
      event.preventDefault();
      ask("toggle");
    } else if (event.key === "Home") {
      event.preventDefault();
      ask("seek", { time: shown.from });
    }
  });
})();
