// The take's transport in the panel (live --play TAKE), in Debian's Chromium: it plays
// in time, loops, pauses and goes to the start by the keyboard, takes a range, and a
// scrub to t shows what the render's frame at t shows (the run's frames, byte for byte).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startHost, waitFor, launchBrowser, robotWorld, runHost } from "./lib.mjs";

let browser, dir;
before(async () => {
  browser = await launchBrowser();
  dir = mkdtempSync(path.join(tmpdir(), "marionette-transport-"));
});
after(async () => {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
});

// A take of the robot named name in folder, its lines after the preamble.
const takeOf = (folder, name, lines) => {
  const file = path.join(folder, name);
  writeFileSync(file, `take\nnew robot\nopen robot\npick robot ${robotWorld}\n` + lines);
  return file;
};
// 1.5 s of the robot: values at 0.35, 0.75 and 1.15 s (between the frames of 10 fps).
const take = (folder) => takeOf(folder, "take.session",
  "advance 0.35\nsend robot robot_body 40000\nadvance 0.4\nsend robot robot_neck 1000\n" +
  "advance 0.4\nsend robot robot_left_elbow 50000\nadvance 0.35\n");
const played = (host) => (host.err.match(/played take\.session to 0:01\.500 in [0-9.]+ s/g) || []).length;
const transport = (page) => page.$eval("#transport", (bar) => ({
  hidden: bar.hidden, state: bar.dataset.state, time: Number(bar.dataset.time),
  play: bar.querySelector("button.play").textContent, shown: bar.querySelector(".time").value }));
const state = async (host) => (await fetch(host.base + "/api/transport")).json();
// The take rendered at 10 fps, 96 x 72: its frame k.
const render = (file, folder) => {
  const rendered = runHost(
    ["run", file, "--frames", folder, "--sequence", "--fps", "10", "--size", "96", "72", "--quiet"], { encoding: "utf8" });
  assert.equal(rendered.status, 0, rendered.stderr);
  return (k) => readFileSync(path.join(folder, `robot-${String(k).padStart(6, "0")}.png`));
};
// The scrub bar set to t (seconds) on the page; then the run's next frames show the
// state there: the render's frame k.
const scrubShows = async (page, host, liveFrames, t, want, k) => {
  await page.$eval("#transport .scrub", (el, ms) => {
    el.value = String(ms);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  }, Math.round(t * 1000));
  await waitFor(async () => (await state(host)).time === t, 30);
  await waitFor(() => existsSync(path.join(liveFrames, "robot.png")) &&
    Buffer.compare(readFileSync(path.join(liveFrames, "robot.png")), want) === 0, 30,
    () => `no frame of the run is the render's frame ${k}`);
};

test("the transport plays the take in time, loops it, and space and Home work", async () => {
  const file = take(dir);
  const host = await startHost(["--play", file]);
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1000, height: 700 });
    await page.goto(host.url);
    await page.waitForFunction(() => !document.getElementById("transport").hidden, { timeout: 30000 });
    assert.equal(await page.$eval("#transport .take", (el) => el.textContent), "take.session");
    // Played from the run's start to its end, then paused there.
    await waitFor(() => played(host) === 1, 30, () => host.err);
    const [, wall] = /played take\.session to 0:01\.500 in ([0-9.]+) s/.exec(host.err);
    assert.ok(Number(wall) >= 1.5 && Number(wall) < 1.5 + 0.1, `played in ${wall} s: within a frame at 10 fps`);
    await page.waitForFunction(() => document.getElementById("transport").dataset.state === "paused", { timeout: 30000 });
    let shown = await transport(page);
    assert.equal(shown.shown, "0:01.500 / 0:01.500");
    assert.equal(shown.play, "▶ Play");

    // Loop on, and play: it plays twice (and goes on).
    await page.click("#transport button.loop");
    await waitFor(async () => (await state(host)).loop === true, 30);
    await page.click("#transport button.play");
    await waitFor(() => played(host) === 3, 30, () => host.err);
    shown = await transport(page);
    assert.equal(shown.state, "playing");
    assert.equal(shown.play, "❚❚ Pause");

    // Space pauses, wherever the focus is but in a field; Home goes to the start.
    await page.$eval("#transport button.loop", (b) => b.blur());
    await page.keyboard.press("Space");
    await waitFor(async () => (await state(host)).state === "paused", 30);
    const at = (await state(host)).time;
    await page.keyboard.press("Home");
    await waitFor(async () => (await state(host)).time === 0, 30);
    assert.ok(at > 0);
    assert.equal((await state(host)).state, "paused");
    await page.keyboard.press("Space");
    await waitFor(async () => (await state(host)).state === "playing", 30);
    await page.keyboard.press("Space");
    await waitFor(async () => (await state(host)).state === "paused", 30);
    await page.close();
  } finally {
    await host.stop();
  }
});

test("a scrub to t shows the render's frame at t, and the range comes from the playhead", async () => {
  const file = take(dir);
  const frame = render(file, path.join(dir, "fast"));
  const liveFrames = path.join(dir, "live");
  const host = await startHost(["--play", file, "--frames", liveFrames], { fps: 10, size: [96, 72] });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1000, height: 700 });
    await page.goto(host.url);
    await page.waitForFunction(() => !document.getElementById("transport").hidden, { timeout: 30000 });
    await waitFor(() => played(host) === 1, 30, () => host.err);
    // The scrub bar dragged by the mouse to near 0.5 s, then exactly there by the keys it keeps.
    const scrub = await page.$("#transport .scrub");
    const box = await scrub.boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width - 2, y);
    await page.mouse.down();
    for (let step = 1; step <= 10; ++step) await page.mouse.move(box.x + box.width - 2 - step * (box.width * 0.6) / 10, y);
    await page.mouse.up();
    const seen = (await state(host)).time;
    assert.ok(seen > 0.2 && seen < 1.0, `the drag reached ${seen} s`);
    for (const [t, k] of [[0.5, 5], [1.2, 12], [0.1, 1], [0.8, 8]]) {
      await scrubShows(page, host, liveFrames, t, frame(k), k);
      assert.equal((await transport(page)).shown, `0:0${Math.floor(t)}.${String(Math.round(t * 1000) % 1000).padStart(3, "0")} / 0:01.500`);
    }
    // The range from the playhead: start at 0.8 s (where it is), end at 1.2 s.
    await page.click("#transport button.from");
    await waitFor(async () => (await state(host)).from === 0.8, 30);
    await page.$eval("#transport .scrub", (el) => { el.value = "1200"; el.dispatchEvent(new Event("input", { bubbles: true })); });
    await waitFor(async () => (await state(host)).time === 1.2, 30);
    await page.click("#transport button.to");
    await waitFor(async () => { const s = await state(host); return s.from === 0.8 && s.to === 1.2; }, 30);
    await page.click("#transport button.whole");
    await waitFor(async () => { const s = await state(host); return s.from === 0 && s.to === 1.5; }, 30);
    await page.close();
  } finally {
    await host.stop();
  }
});

// 2 s of the robot walking: the body at 0.3 s, the walk (a behaviour) on at 0.5 s, the
// neck at 1.0 s, every behaviour off at 1.6 s.
const walk = (folder) => takeOf(folder, "walk.session",
  "advance 0.3\nsend robot robot_body 40000\nadvance 0.2\nsend robot \"behavior 2\" 1\n" +
  "advance 0.5\nsend robot robot_neck 1000\nadvance 0.6\nsend robot freeze 0\nadvance 0.4\n");

test("a scrub into a walk shows the render's frame at t: the walk at the take's time, not the clock's", async () => {
  const file = walk(dir);
  const frame = render(file, path.join(dir, "walk-fast"));
  assert.notDeepEqual(frame(7), frame(13), "the walk moves the figure");
  const liveFrames = path.join(dir, "walk-live");
  const host = await startHost(["--play", file, "--frames", liveFrames], { fps: 10, size: [96, 72] });
  try {
    const page = await browser.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => !document.getElementById("transport").hidden, { timeout: 30000 });
    await waitFor(() => /played walk\.session to 0:02\.000/.test(host.err), 30, () => host.err);
    // In the walk, back in it, before it, after it froze, in it again.
    for (const [t, k] of [[1.3, 13], [0.7, 7], [0.2, 2], [1.8, 18], [1.1, 11]]) await scrubShows(page, host, liveFrames, t, frame(k), k);
    await page.close();
  } finally {
    await host.stop();
  }
});

test("without a take there is no transport, and a transport message is refused", async () => {
  const host = await startHost();
  try {
    const page = await browser.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => document.getElementById("status").className === "live", { timeout: 30000 });
    assert.equal(await page.$eval("#transport", (bar) => bar.hidden), true);
    assert.equal((await fetch(host.base + "/api/transport")).status, 404);
    await page.evaluate(() => window.marionettePanel.send({ type: "transport", do: "play" }));
    await page.evaluate(() => window.marionettePanel.send({ type: "transport", do: "seek" }));
    await waitFor(() => /no take is played/.test(host.err) && /a transport message that is not/.test(host.err), 30, () => host.err);
    await page.close();
  } finally {
    await host.stop();
  }
});
