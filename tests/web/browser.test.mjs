// The panel in Debian's Chromium, headless, driven by puppeteer-core: what a person sees
// and does on the page, and what the figure does.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createSocket } from "node:dgram";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startHost, waitFor, launchBrowser, oscInt, bindir, pictureSum, frames } from "./lib.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function openPanel(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 1, isMobile: true, hasTouch: true });
  const response = await page.goto(url);
  return { page, response };
}

const live = (page) => page.waitForFunction(() => document.getElementById("status").className === "live", { timeout: 30000 });
const sliderValue = (page, input) => page.$eval(`section.module input[data-input="${input}"]`, (el) => Number(el.value));

test("the page lists the robot's 22 inputs, and a drag of the left elbow's slider turns the figure", async () => {
  const host = await startHost();
  try {
    const { page, response } = await openPanel(host.url);
    assert.equal(response.status(), 200);
    await live(page);
    await page.waitForSelector("section.module input[type=range]");
    assert.equal(await page.$eval("h2", (h) => h.textContent), "robot  (robot.wrl)");
    assert.equal(await page.title(), "robot.wrl – Marionette panel");
    const sliders = await page.$$eval("section.module input[type=range]", (all) => all.map((el) => el.labels[0].textContent));
    const buttons = await page.$$eval("section.module .buttons:not(.poses) button:not(.rest)", (all) => all.map((b) => b.textContent));
    assert.equal(await page.$eval("section.module .buttons button.rest", (b) => b.textContent), "Rest");
    assert.equal(sliders.length + buttons.length, 22);
    assert.equal(sliders.length, 16);
    assert.equal(sliders[6], "robot left elbow");
    assert.deepEqual(buttons, ["freeze", "behavior 1", "behavior 2", "behavior 3", "behavior 4", "behavior 5"]);

    await page.waitForFunction(() => Number(document.querySelector("img.picture").dataset.frames || 0) >= 2, { timeout: 30000 });
    const pictureBefore = await pictureSum(page);

    // A real drag: the pointer takes the thumb in the middle and moves it to the right.
    const slider = await page.$('section.module input[data-input="6"]');
    await slider.scrollIntoView();
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width / 2, y);
    await page.mouse.down();
    for (let step = 1; step <= 10; ++step) await page.mouse.move(box.x + box.width / 2 + (step * box.width * 0.4) / 10, y);
    await page.mouse.up();
    const moved = await sliderValue(page, 6);
    assert.ok(moved > 50000, `the slider is at ${moved}`);
    await waitFor(() => /^set_rotation l_elbow /m.test(host.out), 30, () => host.out);

    const seen = await frames(page);
    await page.waitForFunction((n) => Number(document.querySelector("img.picture").dataset.frames) >= n + 3, { timeout: 30000 }, seen);
    assert.notEqual(await pictureSum(page), pictureBefore);

    // The keyboard moves it too.
    await slider.focus();
    const lines = (host.out.match(/^set_rotation l_elbow /gm) || []).length;
    await page.keyboard.press("Home");
    await waitFor(async () => (await sliderValue(page, 6)) === 0 && (host.out.match(/^set_rotation l_elbow /gm) || []).length > lines, 30);
    await page.close();
  } finally {
    await host.stop();
  }
});

test("a second page follows the first, and an OSC value moves the slider on both", async () => {
  const host = await startHost();
  try {
    const first = (await openPanel(host.url)).page;
    const second = (await openPanel(host.url)).page;
    await live(first);
    await live(second);
    await first.waitForSelector('input[data-input="4"]');
    await second.waitForSelector('input[data-input="4"]');
    // The first page's slider set as a person's keys would: each step is sent.
    const slider = await first.$('section.module input[data-input="4"]');
    await slider.focus();
    await first.keyboard.press("End");
    await waitFor(async () => (await sliderValue(second, 4)) === 65535, 30);

    const udp = createSocket("udp4");
    udp.send(oscInt("/robot/7", 12345), host.oscPort, "127.0.0.1");
    await waitFor(async () => (await sliderValue(first, 7)) === 12345 && (await sliderValue(second, 7)) === 12345, 30);
    udp.close();
    assert.equal(await second.$eval('section.module input[data-input="7"] ~ output, .joint:has(input[data-input="7"]) output', (o) => o.textContent), "12345 · -146.0°");
    await first.close();
    await second.close();
  } finally {
    await host.stop();
  }
});

test("a page from another origin cannot open the socket", async () => {
  const host = await startHost();
  // Another site, on another port of the same machine, whose page tries the panel's socket.
  const site = createServer((request, response) => {
    response.writeHead(200, { "content-type": "text/html" });
    response.end(`<!DOCTYPE html><title>elsewhere</title><script>
      window.outcome = "pending";
      const s = new WebSocket("ws://127.0.0.1:${host.port}/socket", "marionette-panel");
      s.onopen = () => { window.outcome = "open"; s.send(JSON.stringify({type: "set", module: "robot", input: 6, value: 1})); };
      s.onclose = () => { if (window.outcome !== "open") window.outcome = "refused"; };
    </script>`);
  });
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${site.address().port}/`);
    await page.waitForFunction(() => window.outcome !== "pending", { timeout: 30000 });
    assert.equal(await page.evaluate(() => window.outcome), "refused");
    await page.close();
    await host.stop();
    assert.equal(host.summary("panel requests refused"), 1);
    assert.equal(host.summary("panel messages delivered"), 0);
    assert.doesNotMatch(host.out, /set_rotation/);
  } finally {
    site.close();
    await host.stop();
  }
});

test("with a token, a page without it is refused; with it, the page works", async () => {
  const host = await startHost(["--http-token", "stage-left-42"]);
  try {
    const refused = await openPanel(host.base + "/");
    assert.equal(refused.response.status(), 401);
    await refused.page.close();
    const { page, response } = await openPanel(host.url);
    assert.equal(response.status(), 200);
    await live(page);
    await page.waitForSelector('input[data-input="6"]');
    await page.close();
    await host.stop();
    assert.equal(host.summary("panel requests refused"), 1);
  } finally {
    await host.stop();
  }
});

// Where a box stands against the viewport: wholly inside it, or not.
const inside = (box, viewport) => box && box.width > 0 && box.height > 0 && box.x >= 0 && box.y >= 0 &&
  box.x + box.width <= viewport.width + 0.5 && box.y + box.height <= viewport.height + 0.5;

test("at desktop, phone and landscape sizes the picture stays on screen while any slider is dragged", async () => {
  const host = await startHost();
  const shots = process.env.MARIONETTE_WEB_SHOTS || path.join(bindir, "..", "web-shots");
  mkdirSync(shots, { recursive: true });
  try {
    for (const viewport of [{ width: 1280, height: 800, deviceScaleFactor: 1 },
      { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
      { width: 844, height: 390, deviceScaleFactor: 2, isMobile: true, hasTouch: true }]) {
      const size = viewport.width + "x" + viewport.height;
      const page = await browser.newPage();
      await page.setViewport(viewport);
      await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
      await page.goto(host.url);
      await live(page);
      await page.waitForSelector('input[data-input="15"]');
      // Drawn at the size it is shown, in device pixels: not stretched.
      await page.waitForFunction(() => {
        const img = document.querySelector("img.picture");
        const ratio = window.devicePixelRatio;
        return img.naturalWidth > 0 && img.naturalWidth === Math.round(img.clientWidth * ratio) &&
          img.naturalHeight === Math.round(img.clientHeight * ratio);
      }, { timeout: 30000 });
      for (const input of [0, 8, 15]) {
        const slider = await page.$(`section.module input[data-input="${input}"]`);
        await slider.scrollIntoView();
        const box = await slider.boundingBox();
        const y = box.y + box.height / 2;
        await page.mouse.move(box.x + box.width / 2, y);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width * 0.6, y, { steps: 4 });
        // While the finger is down: the picture and the slider both on the screen.
        const picture = await (await page.$("img.picture")).boundingBox();
        const held = await slider.boundingBox();
        assert.ok(inside(picture, viewport), `${size}, joint ${input}: the picture at ${JSON.stringify(picture)}`);
        assert.ok(inside(held, viewport), `${size}, joint ${input}: the slider at ${JSON.stringify(held)}`);
        if (input === 15) await page.screenshot({ path: path.join(shots, `panel-${size}.png`) });
        await page.mouse.up();
      }
      await page.close();
    }
  } finally {
    await host.stop();
  }
});

test("sliders start where the joints stand and show degrees; a behaviour is marked until Rest stops it", async () => {
  const host = await startHost();
  try {
    // A value given before the page opens: the page starts from it, not from 32768.
    const udp = createSocket("udp4");
    udp.send(oscInt("/robot/1", 40000), host.oscPort, "127.0.0.1");
    await waitFor(() => /^set_rotation spine /m.test(host.out), 30, () => host.out);
    udp.close();
    const { page } = await openPanel(host.url);
    await live(page);
    await page.waitForSelector('input[data-input="15"]');
    await waitFor(async () => (await sliderValue(page, 1)) === 40000, 30);
    const output = (input) => page.$eval(`.joint:has(input[data-input="${input}"]) output`, (o) => o.textContent);
    assert.equal(await output(1), "40000 · 109.8°");  // the waist: swing "-", angle 0 at 0
    // Before any value, at the joint's rest: the elbow's rest is 65535 (swing "+").
    assert.equal(await sliderValue(page, 6), 65535);
    assert.equal(await output(6), "65535 · 0.0°");
    assert.equal(await sliderValue(page, 0), 32768);
    // Its first touch moves the joint from there: one step, not a jump.
    const spine = await page.$('input[data-input="1"]');
    await spine.focus();
    const before = (host.out.match(/^set_rotation spine .*$/gm) || []).pop();
    await page.keyboard.press("ArrowRight");
    await waitFor(async () => (await sliderValue(page, 1)) === 40001, 30);
    await waitFor(() => (host.out.match(/^set_rotation spine .*$/gm) || []).pop() !== before, 30);
    const angle = (line) => Number(line.split(" ").pop());
    assert.ok(Math.abs(angle((host.out.match(/^set_rotation spine .*$/gm) || []).pop()) - angle(before)) < 0.001);

    // The behaviour that runs is marked; Rest stops it and stands every joint at rest.
    await page.click('.buttons button[data-input="18"]');  // behavior 2: the walk
    await page.waitForSelector('.buttons button[data-input="18"].on', { timeout: 30000 });
    assert.equal(await page.$eval('.buttons button[data-input="18"]', (b) => b.getAttribute("aria-pressed")), "true");
    await page.click(".buttons button.rest");
    await page.waitForSelector('.buttons button[data-input="18"]:not(.on)', { timeout: 30000 });
    await waitFor(() => /^releaseHands$/m.test(host.out), 30, () => host.out);
    await waitFor(async () => (await sliderValue(page, 1)) === 0 && (await sliderValue(page, 4)) === 32768, 30);
    assert.equal(await output(1), "0 · 0.0°");

    // A pose kept on the page comes back at a touch, over the seconds given.
    await page.evaluate(() => { window.prompt = () => "bow"; });
    await page.$eval('input[data-input="1"]', (el) => { el.value = "30000"; el.dispatchEvent(new Event("input")); });
    await waitFor(() => /^set_rotation spine 1 0 0 1\.43/m.test(host.out), 30, () => host.out);
    await page.click(".buttons.poses button.keep");
    await page.waitForSelector('.buttons.poses button.pose[data-pose="bow"]', { timeout: 30000 });
    await page.click(".buttons button.rest");
    await waitFor(async () => (await sliderValue(page, 1)) === 0, 30);
    await page.$eval(".buttons.poses input.over", (el) => { el.value = "0.5"; });
    await page.click('.buttons.poses button.pose[data-pose="bow"]');
    await waitFor(async () => (await sliderValue(page, 1)) === 30000, 30);
    await page.close();
  } finally {
    await host.stop();
  }
});

test("a world without its description says which file was looked for and why; the title names the world", async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "marionette-panel-"));
  const world = path.join(folder, "nodesc.wrl");
  writeFileSync(world, "#VRML V2.0 utf8\nTransform { children [ Shape { geometry Box {} } ] }\n");
  const host = await startHost([], { world });
  try {
    const { page } = await openPanel(host.url);
    await live(page);
    await page.waitForSelector("section.module .why");
    const why = await page.$eval("section.module .why", (p) => p.textContent);
    assert.equal(why, `No joints: description '${path.join(folder, "nodesc.xml")}': file not found; cannot open the file: No such file or directory.`);
    assert.equal(await page.title(), "nodesc.wrl – Marionette panel");
    await page.close();
  } finally {
    await host.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});

test("a run that writes its frames shows each viewer's missed frame slots on the page, as its summary counts them", async () => {
  const folder = mkdtempSync(path.join(tmpdir(), "marionette-panel-"));
  // More frames than this machine draws: slots go by with no frame.
  const host = await startHost(["--frames", folder], { fps: 240, size: [1280, 960] });
  try {
    const { page } = await openPanel(host.url);
    await live(page);
    const shown = await waitFor(async () => {
      const text = await page.$eval("section.module p.missed", (p) => (p.hidden ? "" : p.textContent));
      const m = /^frame slots missed: (\d+)$/.exec(text);
      return m && Number(m[1]) > 0 ? Number(m[1]) : null;
    }, 30, () => host.err);
    assert.ok(await page.$eval("section.module p.missed", (p) => p.classList.contains("some")));
    await page.close();
    const { code, out } = await host.stop();
    assert.equal(code, 0, out);
    assert.ok(host.summary("frame slots missed by robot") >= shown, out);
    // The page's pictures and the frames on disk come from one viewer: neither takes the other's.
    assert.equal(host.summary("frames not written"), 0, out);
  } finally {
    await host.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});
