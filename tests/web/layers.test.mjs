// Layers on the panel, in Debian's Chromium: over a walk the transport plays, Record layer
// with the left shoulder ticked and a drag of its slider, then Stop: the take's file keeps
// every other line byte for byte at its time, the shoulder follows the hand over the span
// and the walk elsewhere; Undo gives the walk back byte for byte, Redo the layer; the kept
// take replays with the real program to the walk's scene calls but for the shoulder's.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, copyFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startHost, waitFor, launchBrowser, bindir, robotWorld } from "./lib.mjs";

let browser, dir;
before(async () => {
  browser = await launchBrowser();
  dir = mkdtempSync(path.join(tmpdir(), "marionette-layers-"));
});
after(async () => {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
});

// A walk of 6 s: hips, shoulders, an elbow and the neck swing, 25 values a second each,
// and a behaviour switched on at 1 s.
const joints = ["robot_left_hip", "robot_right_hip", "robot_left_shoulder", "robot_right_shoulder", "robot_left_elbow", "robot_neck"];
function walk() {
  let text = `# A walk.\ntake\nnew robot\nopen robot\npick robot ${robotWorld}\n`;
  for (let k = 0; k < 150; ++k) {
    text += k === 0 ? "advance 0.010000\n" : "advance 0.040000\n";
    joints.forEach((joint, j) => { text += `send robot ${joint} ${32768 + Math.round(9000 * Math.sin(k * 0.2 + j * 1.3))}\n`; });
    if (k === 25) text += "send robot behavior_2 1\n";
  }
  return text + "advance 0.010000\n";
}
const arm = /^send robot robot_left_shoulder (\d+)$/;
// Each line but advances and comments with its scene time (ms, rounded), the shoulder's apart.
function events(text) {
  let t = 0;
  const others = [], shoulder = [];
  for (const line of text.split("\n")) {
    const advance = /^advance ([0-9.]+)$/.exec(line);
    if (advance) t += Number(advance[1]) * 1000;
    else if (line.startsWith("#") || line === "") continue;
    else if (arm.test(line)) shoulder.push([Math.round(t * 1000) / 1000, Number(arm.exec(line)[1])]);
    else others.push([Math.round(t * 1000) / 1000, line]);
  }
  return { others, shoulder };
}
const sceneCalls = (text) => text.split("\n").filter((line) => /^set_(rotation|enabled) /.test(line));

// The walk written as a take of that name, a run playing it, and a page at the panel's size.
async function playing(name) {
  const file = path.join(dir, name);
  const original = walk();
  writeFileSync(file, original);
  const host = await startHost(["--play", file]);
  return { file, original, host, newPage: async () => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 820, deviceScaleFactor: 1 });
    return page;
  } };
}

test("a layer of the left arm over a walk, recorded on the panel, undone and redone", async () => {
  const { file, original, host, newPage } = await playing("walk.session");
  try {
    const page = await newPage();
    // What the page sends, in order.
    await page.evaluateOnNewDocument(() => {
      window.sent = [];
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (data) { window.sent.push(JSON.parse(data)); return send.call(this, data); };
    });
    await page.goto(host.url);
    await page.waitForFunction(() => !document.querySelector("#transport .layers").hidden, { timeout: 30000 });
    await page.waitForSelector('section.module input.layer-pick[data-joint="4"]');
    const group = () => page.$eval("#transport .layers", (g) => ({ state: g.dataset.state, layers: g.dataset.layers,
      record: g.querySelector("button.layer").textContent, shown: g.querySelector(".layer-state").textContent,
      undo: !g.querySelector("button.undo").disabled, redo: !g.querySelector("button.redo").disabled }));
    assert.deepEqual(await group(), { state: "", layers: "0", record: "● Record layer", shown: "", undo: false, redo: false });

    // From the start: the take stopped, the shoulder ticked, Record layer plays it.
    await page.click("#transport button.stop");
    await page.waitForFunction(() => document.getElementById("transport").dataset.state === "stopped", { timeout: 30000 });
    await page.click('section.module input.layer-pick[data-joint="4"]');
    await page.click("#transport button.layer");
    await page.waitForFunction(() => document.querySelector("#transport .layers").dataset.state === "recording", { timeout: 30000 });
    assert.equal(await page.$eval("#transport", (bar) => bar.dataset.state), "playing");
    // The hand: the shoulder's slider dragged, a move each time the take has gone on a little.
    const slider = await page.$('section.module input[type=range][data-input="4"]');
    await slider.evaluate((s) => s.scrollIntoView({ block: "center" }));  // clear of the header, which stays in sight
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    const time = () => page.$eval("#transport", (bar) => Number(bar.dataset.time));
    await page.mouse.move(box.x + box.width * 0.3, y);
    await page.mouse.down();
    for (let step = 1; step <= 10; ++step) {
      const at = await time();
      await page.waitForFunction((t) => Number(document.getElementById("transport").dataset.time) > t + 0.06, { timeout: 30000 }, at);
      await page.mouse.move(box.x + box.width * (0.3 + step * 0.04), y);
    }
    const shown = await group();
    assert.match(shown.shown, /^● layer 0:0\d\.\d · robot_left_shoulder$/);
    assert.equal(shown.record, "■ Stop layer");
    assert.equal(await page.$eval('section.module input[type=range][data-input="4"]', (s) => s.closest(".joint").classList.contains("layered")), true);
    const shot = path.join(dir, "panel-layer.png");
    await page.screenshot({ path: shot });
    if (process.env.MARIONETTE_LAYER_SHOT) copyFileSync(shot, process.env.MARIONETTE_LAYER_SHOT);
    await page.mouse.up();
    await page.click("#transport button.layer");
    await waitFor(() => host.err.includes("panel: layer 1 of walk.session kept"), 30, () => host.err);
    await page.waitForFunction(() => document.querySelector("#transport .layers").dataset.layers === "1", { timeout: 30000 });
    assert.deepEqual({ ...(await group()), shown: undefined },
      { state: "", layers: "1", record: "● Record layer", shown: undefined, undo: true, redo: false });

    // The shoulder's values the page sent while it recorded, in order.
    const hand = (await page.evaluate(() => window.sent))
      .filter((m) => m.type === "set" && m.module === "robot" && m.input === 4).map((m) => m.value);
    assert.ok(hand.length >= 5, `the hand gave ${hand.length} values: ${JSON.stringify((await page.evaluate(() => window.sent)).slice(-8))}`);
    const layered = readFileSync(file, "utf8");
    const note = /\n# Layered by the web panel: robot_left_shoulder from 0:(\d\d\.\d{3}) to 0:(\d\d\.\d{3})\.\n/.exec(layered);
    assert.ok(note, layered.slice(0, 300));
    const [from, to] = [Number(note[1]) * 1000, Number(note[2]) * 1000];  // ms, as the note rounds them
    const was = events(original), is = events(layered);
    // Every other line, the same bytes at the same time.
    assert.deepEqual(is.others, was.others);
    // The shoulder: the walk's until the layer, the hand's in it, the walk's after it
    // (given back the walk's value where the layer ended, unless the walk gives one there).
    let p = 0;
    while (p < is.shoulder.length && p < was.shoulder.length && is.shoulder[p][0] === was.shoulder[p][0] && is.shoulder[p][1] === was.shoulder[p][1]) ++p;
    assert.deepEqual(is.shoulder.slice(p, p + hand.length).map(([, v]) => v), hand);
    assert.ok(was.shoulder.slice(p).every(([t]) => t >= from - 1), `the walk's shoulder kept from ${from} ms on`);
    assert.ok(is.shoulder.slice(p, p + hand.length).every(([t]) => t >= from - 1 && t < to + 1));
    const rest = is.shoulder.slice(p + hand.length);
    assert.ok(rest.length > 0, "the layer ended before the walk did");
    const [end, back] = rest[0];
    assert.ok(Math.abs(end - to) < 1, `given back at ${end} ms, the layer's end`);
    const walkAt = (t) => was.shoulder.filter(([u]) => u <= t + 0.0005).at(-1)[1];
    assert.equal(back, walkAt(end));
    assert.deepEqual(rest.slice(1), was.shoulder.filter(([t]) => t > end + 0.0005));

    // Undo: the walk as it was, byte for byte; Redo: the layer again.
    await page.click("#transport button.undo");
    await waitFor(() => readFileSync(file, "utf8") === original, 30);
    await page.waitForFunction(() => !document.querySelector("#transport button.redo").disabled, { timeout: 30000 });
    assert.equal((await group()).undo, false);
    await page.click("#transport button.redo");
    await waitFor(() => readFileSync(file, "utf8") === layered, 30);
    await page.waitForFunction(() => !document.querySelector("#transport button.undo").disabled, { timeout: 30000 });
    await page.close();
    const run = await host.stop();
    assert.equal(run.code, 0, run.err);
  } finally {
    await host.stop();
  }

  // The kept take replays the walk's scene calls but for the shoulder's, and the same each time.
  const run = (take) => {
    const replay = spawnSync(path.join(bindir, "marionette-host"), ["run", "--trace", take], { encoding: "utf8" });
    assert.equal(replay.status, 0, replay.stderr);
    return sceneCalls(replay.stdout);
  };
  const walkFile = path.join(dir, "plain.session");
  writeFileSync(walkFile, original);
  const layeredCalls = run(file), walkCalls = run(walkFile);
  assert.deepEqual(run(file), layeredCalls);
  const leftShoulder = (l) => l.startsWith("set_rotation l_shoulder ");
  assert.ok(layeredCalls.some(leftShoulder), "the trace names the left shoulder");
  assert.deepEqual(layeredCalls.filter((l) => !leftShoulder(l)), walkCalls.filter((l) => !leftShoulder(l)));
  assert.notDeepEqual(layeredCalls, walkCalls);
});

test("with none ticked, every joint the hand moves is layered, on through the loop's wraps", async () => {
  const { file, original, host, newPage } = await playing("loop.session");
  try {
    const page = await newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => !document.querySelector("#transport .layers").hidden, { timeout: 30000 });
    // A loop of 0.5 s to 1 s.
    await page.evaluate(() => {
      window.marionettePanel.send({ type: "transport", do: "range", from: 0.5, to: 1 });
      window.marionettePanel.send({ type: "transport", do: "loop", loop: true });
      window.marionettePanel.send({ type: "transport", do: "stop" });  // at the range's start
      window.marionettePanel.send({ type: "transport", do: "play" });
    });
    await page.waitForFunction(() => document.getElementById("transport").dataset.state === "playing", { timeout: 30000 });
    await page.click("#transport button.layer");
    await page.waitForFunction(() => document.querySelector("#transport .layers").dataset.state === "recording", { timeout: 30000 });
    const slider = await page.$('section.module input[type=range][data-input="6"]');  // the left elbow
    await slider.evaluate((s) => s.scrollIntoView({ block: "center" }));
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.3, y);
    await page.mouse.down();
    // Moves until the page shows the third pass.
    for (let step = 1; !/· pass 3$/.test(await page.$eval("#transport .layer-state", (s) => s.textContent)); ++step) {
      assert.ok(step < 2000, "no third pass");
      await page.mouse.move(box.x + box.width * (0.3 + (step % 40) * 0.01), y);
    }
    assert.match(await page.$eval("#transport .layer-state", (s) => s.textContent), /^● layer 0:0\d\.\d · robot_left_elbow · pass 3$/);
    await page.mouse.up();
    await page.click("#transport button.layer");
    await waitFor(() => host.err.includes("panel: layer 1 of loop.session kept"), 30, () => host.err);
    const layered = readFileSync(file, "utf8");
    assert.match(layered, /\n# Layered by the web panel: robot_left_elbow from 0:00\.\d{3} to 0:00\.\d{3}, in [3-9] passes of the loop\.\n/);
    // Only the elbow's lines changed, and only inside the loop's range.
    const only = (text, keep) => text.split("\n").filter((l) => !l.startsWith("#") && !l.startsWith("advance") && keep(l));
    const notElbow = (l) => !l.startsWith("send robot robot_left_elbow ");
    assert.deepEqual(only(layered, notElbow), only(original, notElbow));
    const elbow = (text) => {
      let t = 0;
      const out = [];
      for (const line of text.split("\n")) {
        const advance = /^advance ([0-9.]+)$/.exec(line);
        if (advance) t += Number(advance[1]);
        else if (line.startsWith("send robot robot_left_elbow ")) out.push([Math.round(t * 1e6) / 1e6, line]);
      }
      return out;
    };
    const outside = (list) => list.filter(([t]) => t < 0.5 - 1e-6 || t > 1 + 1e-6);
    assert.deepEqual(outside(elbow(layered)), outside(elbow(original)));
    assert.notDeepEqual(elbow(layered), elbow(original));
    await page.close();
    const run = await host.stop();
    assert.equal(run.code, 0, run.err);
  } finally {
    await host.stop();
  }
});
