// The panel's picture taken by the hand in Debian's Chromium (puppeteer-core): a finger's
// drag (touch events through the DevTools protocol) orbits the camera, two fingers zoom, a
// viewpoint chosen from the list moves the camera, and in Limb or Reach mode a drag takes
// the figure as the session's `drag` and `reach` do, with the same values.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startHost, waitFor, launchBrowser, bindir, robotWorld, pictureSum, frames, runHost } from "./lib.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const shots = process.env.MARIONETTE_WEB_SHOTS || path.join(bindir, "..", "web-shots");

// A page at 844 x 390, a phone held sideways (two device pixels a CSS pixel), its picture
// drawn at the size shown; every
// message the page sends is kept in window.sent.
async function openStage(host) {
  const page = await browser.newPage();
  await page.setViewport({ width: 844, height: 390, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
  await page.goto(host.url);
  await page.waitForFunction(() => document.getElementById("status").className === "live", { timeout: 30000 });
  await page.waitForSelector('section.module input[data-input="6"]');
  // Drawn at the size shown, and still so a few pictures later: the page has settled.
  for (let settled = 0; settled < 3;) {
    const seen = await frames(page);
    await page.waitForFunction((n) => {
      const img = document.querySelector("img.picture");
      return Number(img.dataset.frames || 0) > n && img.naturalWidth === Math.round(img.clientWidth * 2) &&
        img.naturalHeight === Math.round(img.clientHeight * 2);
    }, { timeout: 30000 }, seen);
    settled = (await pictureSize(page)).width === (await page.$eval("img.picture", (img) => Math.round(img.clientWidth * 2))) ? settled + 1 : 0;
  }
  await page.evaluate(() => {
    const panel = window.marionettePanel;
    const send = panel.send;
    window.sent = [];
    panel.send = (message) => { window.sent.push(message); send(message); };
  });
  const cdp = await page.createCDPSession();
  return { page, cdp };
}

// A picture's pixel (x, y of its natural size) as a place on the screen.
const screenAt = (page, x, y) => page.$eval("img.picture", async (img, x, y) => {
  while (!img.naturalWidth) await new Promise((r) => setTimeout(r, 5));  // a new picture loading
  const box = img.getBoundingClientRect();
  const scale = Math.min(box.width / img.naturalWidth, box.height / img.naturalHeight);
  return { x: box.left + (box.width - img.naturalWidth * scale) / 2 + x * scale,
    y: box.top + (box.height - img.naturalHeight * scale) / 2 + y * scale };
}, x, y);
const pictureSize = (page) => page.$eval("img.picture", async (img) => {
  while (!img.naturalWidth) await new Promise((r) => setTimeout(r, 5));
  return { width: img.naturalWidth, height: img.naturalHeight };
});

// Fingers down, moved in steps (one a frame or so) to their ends; up unless asked to hold.
async function touchDrag(cdp, starts, ends, { steps = 8, hold = false } = {}) {
  const points = (t) => starts.map((s, i) => ({ x: s.x + (ends[i].x - s.x) * t, y: s.y + (ends[i].y - s.y) * t, id: i }));
  await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: points(0) });
  for (let k = 1; k <= steps; ++k) {
    await cdp.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: points(k / steps) });
    await new Promise((r) => setTimeout(r, 20));
  }
  if (!hold) await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
}

// A picture drawn after now: what the camera shows since the last move.
async function nextPicture(page) {
  const seen = await frames(page);
  await page.waitForFunction((n) => Number(document.querySelector("img.picture").dataset.frames || 0) >= n + 2,
    { timeout: 30000 }, seen);
  return pictureSum(page);
}

// The last rotation each of nodes got, in a trace's lines.
const lastRotations = (trace, nodes) => Object.fromEntries(nodes.map((node) =>
  [node, (trace.match(new RegExp(`^set_rotation ${node} .*$`, "gm")) || []).pop()]));

// The session's own `drag` or `reach` on a picture of the same size, its trace.
function sessionTouch(command, size, from, to) {
  const dir = mkdtempSync(path.join(tmpdir(), "marionette-stage-"));
  try {
    const script = path.join(dir, "touch.session");
    writeFileSync(script, ["new robot", "open robot", `pick robot ${robotWorld}`,
      `snapshot robot ${path.join(dir, "seen.png")} ${size.width} ${size.height}`,
      `${command} robot ${from.x} ${from.y} ${to.x} ${to.y} 1`, ""].join("\n"));
    const run = runHost(["run", script, "--trace"], { encoding: "utf8", timeout: 60000 });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The overlay's pixels drawn: not 0 while the figure is held.
const overlayInk = (page) => page.$eval("canvas.overlay", (canvas) => {
  const bytes = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  let ink = 0;
  for (let i = 3; i < bytes.length; i += 4) if (bytes[i]) ++ink;
  return ink;
});

for (const c of [
  { mode: "limb", command: "drag", at: [360, 237], by: [40, -22], nodes: ["l_elbow"], held: 6 },
  { mode: "reach", command: "reach", at: [362, 275], by: [-62, -25], nodes: ["l_shoulder", "l_elbow", "l_wrist"], held: 8 },
]) {
  test(`a finger's drag in ${c.mode} mode gives the values the session's ${c.command} gives, the joint held drawn`, async () => {
    const host = await startHost();
    try {
      const { page, cdp } = await openStage(host);
      const size = await pictureSize(page);
      // The robot's left forearm (or hand) where it is in a 640 x 480 picture, at this size:
      // the field of view is the picture's height, so about the middle it scales with it.
      const scale = size.height / 480;
      const from = { x: size.width / 2 + (c.at[0] - 320) * scale, y: size.height / 2 + (c.at[1] - 240) * scale };
      const to = { x: from.x + c.by[0] * scale, y: from.y + c.by[1] * scale };
      await page.tap(`.tools .mode[data-mode="${c.mode}"]`);
      assert.equal(await page.$eval(`.tools .mode[data-mode="${c.mode}"]`, (b) => b.getAttribute("aria-pressed")), "true");
      const rest = await page.$eval(`section.module input[data-input="${c.held}"]`, (el) => Number(el.value));
      // The joint's slider in sight: the picture stays on the screen beside it.
      await page.$eval(`section.module input[data-input="${c.held}"]`, (el) => el.scrollIntoView({ block: "center" }));

      await touchDrag(cdp, [await screenAt(page, from.x, from.y)], [await screenAt(page, to.x, to.y)], { hold: true });
      // While the finger is down: the joint held drawn over the picture, its slider marked.
      await page.waitForFunction((input) => document.querySelector("canvas.overlay").dataset.holding === String(input),
        { timeout: 30000 }, c.held);
      await waitFor(async () => (await overlayInk(page)) > 50, 30);
      assert.ok(await page.$eval(`section.module input[data-input="${c.held}"]`, (el) => el.closest(".joint").classList.contains("held")));
      if (c.mode === "limb") {
        await nextPicture(page);
        mkdirSync(shots, { recursive: true });
        await page.screenshot({ path: path.join(shots, "panel-touch.png") });
      }
      await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
      await page.waitForFunction(() => document.querySelector("canvas.overlay").dataset.holding === "", { timeout: 30000 });

      // At most one move a frame went out; the last one is where the finger let go.
      const sent = await page.evaluate(() => window.sent.filter((m) => m.type === "touch"));
      assert.equal(sent[0].do, "grab");
      assert.equal(sent[0].mode, c.mode);
      assert.equal(sent.at(-1).do, "release");
      const moves = sent.filter((m) => m.do === "move");
      assert.ok(moves.length >= 1 && moves.length <= 8, JSON.stringify(sent));
      const last = moves.at(-1);
      assert.ok(Math.abs(last.x - to.x) < 1 && Math.abs(last.y - to.y) < 1, JSON.stringify(last));

      // The same grab and the same last place in a session: the same rotations.
      await waitFor(() => lastRotations(host.out, c.nodes)[c.nodes.at(-1)], 30, () => host.out);
      const trace = sessionTouch(c.command, size, sent[0], last);
      const expected = lastRotations(trace, c.nodes), got = lastRotations(host.out, c.nodes);
      assert.ok(expected[c.nodes.at(-1)], trace);
      await waitFor(() => JSON.stringify(lastRotations(host.out, c.nodes)) === JSON.stringify(expected), 10,
        () => JSON.stringify({ got, expected }));
      // The joint's slider moved with it.
      await waitFor(async () => (await page.$eval(`section.module input[data-input="${c.held}"]`, (el) => Number(el.value))) !== rest, 30);
      await page.close();
    } finally {
      await host.stop();
    }
  });
}

test("with a mouse, Ctrl takes a limb and Ctrl+Shift reaches in Camera mode; a plain drag still turns the camera", async () => {
  const host = await startHost();
  try {
    const { page } = await openStage(host);
    const size = await pictureSize(page);
    const scale = size.height / 480;
    const at = (x, y) => screenAt(page, size.width / 2 + (x - 320) * scale, size.height / 2 + (y - 240) * scale);
    for (const [keys, mode, x, y] of [[["Control"], "limb", 360, 237], [["Control", "Shift"], "reach", 362, 275]]) {
      const from = await at(x, y);
      await page.mouse.move(from.x, from.y);
      for (const key of keys) await page.keyboard.down(key);
      await page.mouse.down();
      await page.mouse.move(from.x + 15, from.y - 8, { steps: 3 });
      await page.waitForFunction(() => document.querySelector("canvas.overlay").dataset.holding !== "", { timeout: 30000 });
      await page.mouse.up();
      for (const key of keys) await page.keyboard.up(key);
      await page.waitForFunction(() => document.querySelector("canvas.overlay").dataset.holding === "", { timeout: 30000 });
      const grab = await page.evaluate(() => window.sent.filter((m) => m.type === "touch" && m.do === "grab").at(-1));
      assert.equal(grab.mode, mode);
      // Rest, and a picture of it: the next grab finds the figure where it stands at rest.
      await page.evaluate(() => window.marionettePanel.send({ type: "rest", module: "robot" }));
      await nextPicture(page);
    }
    assert.equal(await page.$eval(".tools .mode.on", (b) => b.dataset.mode), "camera");
    const orbits = () => page.evaluate(() => window.sent.filter((m) => m.type === "camera" && m.do === "orbit").length);
    assert.equal(await orbits(), 0);
    const middle = await at(320, 100);
    await page.mouse.move(middle.x, middle.y);
    await page.mouse.down();
    await page.mouse.move(middle.x + 40, middle.y, { steps: 3 });
    await page.mouse.up();
    await waitFor(async () => (await orbits()) > 0, 10);
    await page.close();
  } finally {
    await host.stop();
  }
});

test("a finger's drag orbits the picture, two fingers zoom it, and a viewpoint from the list moves the camera", async () => {
  const host = await startHost();
  try {
    const { page, cdp } = await openStage(host);
    assert.deepEqual(await page.$$eval("select.viewpoints option:not([disabled])", (all) => all.map((o) => o.textContent)),
      ["Front", "Side"]);
    const home = await nextPicture(page);
    const size = await pictureSize(page);
    const middle = await screenAt(page, size.width / 2, size.height / 2);

    // Camera mode, the default: a drag across a third of the picture turns the camera.
    const shownWidth = await page.$eval("img.picture", (img) => img.getBoundingClientRect().width);
    await touchDrag(cdp, [middle], [{ x: middle.x + shownWidth / 3, y: middle.y }]);
    const orbited = await nextPicture(page);
    assert.notEqual(orbited, home);
    const turns = await page.evaluate(() => window.sent.filter((m) => m.type === "camera" && m.do === "orbit"));
    const yaw = turns.reduce((sum, m) => sum + m.yaw, 0);
    assert.ok(Math.abs(yaw + Math.PI / 3) < 0.01, `turned by ${yaw}`);  // to the left: half a turn a width
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: path.join(shots, "panel-orbit.png") });

    // Two fingers going apart: closer.
    await touchDrag(cdp, [{ x: middle.x - 20, y: middle.y }, { x: middle.x + 20, y: middle.y }],
      [{ x: middle.x - 80, y: middle.y }, { x: middle.x + 80, y: middle.y }]);
    const zoomed = await nextPicture(page);
    assert.notEqual(zoomed, orbited);
    const zooms = await page.evaluate(() => window.sent.filter((m) => m.type === "camera" && m.do === "zoom"));
    const factor = zooms.reduce((product, m) => product * m.factor, 1);
    assert.ok(Math.abs(factor - 0.25) < 0.02, `zoomed by ${factor}`);

    // The world's "Side", then its "Front": the first is where the world puts the camera.
    await page.select("select.viewpoints", "1");
    const side = await nextPicture(page);
    assert.notEqual(side, zoomed);
    await page.select("select.viewpoints", "0");
    await waitFor(async () => (await nextPicture(page)) === home, 30);
    await page.tap(".tools .home");
    assert.equal(await nextPicture(page), home);
    assert.equal(host.summary("panel messages rejected"), null);  // counted at the end
    await page.close();
    const stopped = await host.stop();
    assert.match(stopped.out, /^panel messages rejected: 0$/m);
  } finally {
    await host.stop();
  }
});

test("camera and touch messages that are not right are refused and said once a kind", async () => {
  const host = await startHost();
  try {
    const { page } = await openStage(host);
    await page.evaluate(() => {
      const panel = window.marionettePanel;
      for (const m of [{ do: "orbit", yaw: 1 }, { do: "zoom", factor: 0 }, { do: "viewpoint", index: 1.5 }, { do: "spin" }])
        panel.send({ type: "camera", module: "robot", ...m });
      panel.send({ type: "camera", module: "robot", do: "viewpoint", index: 9 });  // the world has two
      panel.send({ type: "camera", module: "nobody", do: "home" });
      for (const m of [{ do: "grab", x: 1, y: 1 }, { do: "grab", x: 1, y: 1, width: 10, height: 10, mode: "kick" },
        { do: "move", x: 1e9, y: 1, width: 10, height: 10 }])
        panel.send({ type: "touch", module: "robot", ...m });
      panel.send({ type: "touch", module: "robot", do: "move", x: 5, y: 5, width: 10, height: 10 });  // nothing held
      panel.send({ type: "touch", module: "robot", do: "grab", x: 1, y: 1, width: 640, height: 480, mode: "limb" });  // the sky
    });
    await waitFor(() => /a touch message that is not/.test(host.err) && /no viewpoint 9/.test(host.err) &&
      /no module named 'nobody'/.test(host.err), 30, () => host.err);
    assert.equal((host.err.match(/a camera message that is not/g) || []).length, 1);
    await page.close();
    const stopped = await host.stop();
    assert.match(stopped.out, /^panel messages rejected: 9$/m);
    assert.doesNotMatch(stopped.out, /^set_rotation/m);
  } finally {
    await host.stop();
  }
});
