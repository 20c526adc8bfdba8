// The panel's Record button in Debian's Chromium: a take started and stopped from the
// page, named by the time, in the folder the run was given; what was done on the page in
// between replays, with the real program, into the same scene calls.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startHost, waitFor, launchBrowser, runHost } from "./lib.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const sceneCalls = (text) => text.split("\n").filter((line) => /^set_(rotation|enabled) /.test(line));

test("Record on the page makes a take named by the time that replays into the run's scene calls", async () => {
  const dir = mkdtempSync(path.join(tmpdir(), "takes-"));
  const host = await startHost(["--takes", dir]);
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1024, height: 768, deviceScaleFactor: 1 });
    await page.goto(host.url);
    await page.waitForFunction(() => document.getElementById("status").className === "live", { timeout: 30000 });
    await page.waitForSelector("#takes:not([hidden]) #record");
    await page.waitForSelector("section.module input[type=range]");
    assert.equal(await page.$eval("#record", (b) => b.textContent), "● Record");

    await page.click("#record");
    await page.waitForFunction(() => document.getElementById("takes").dataset.recording, { timeout: 30000 });
    const take = await page.$eval("#takes", (el) => el.dataset.recording);
    assert.match(take, /^take-\d{8}-\d{6}\.session$/);
    assert.equal(await page.$eval("#record", (b) => b.textContent), "■ Stop");
    const before = sceneCalls(host.out).length;

    // A drag of the left elbow's slider, a behaviour switched on, the neck by the keyboard.
    const slider = await page.$('section.module input[data-input="6"]');
    await slider.scrollIntoView();
    const box = await slider.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    for (let step = 1; step <= 8; ++step) await page.mouse.move(box.x + box.width / 2 + step * 12, box.y + box.height / 2);
    await page.mouse.up();
    await page.click('section.module .buttons button[data-input="18"]');
    const neck = await page.$('section.module input[data-input="2"]');
    await neck.focus();
    await page.keyboard.press("End");
    await waitFor(() => /^set_rotation neck /m.test(host.out) && /^set_enabled /m.test(host.out), 30, () => host.out);
    // The take's length shows and grows.
    await page.waitForFunction(() => /^0:01\.\d · take-/.test(document.getElementById("take-length").textContent),
      { timeout: 30000 });

    await page.click("#record");
    await page.waitForFunction(() => !document.getElementById("takes").dataset.recording, { timeout: 30000 });
    await waitFor(() => host.err.includes(`the take ${path.join(dir, take)} is recorded`), 30, () => host.err);
    const during = sceneCalls(host.out).slice(before);
    assert.ok(during.length >= 4, host.out);
    // After the take: not in it.
    await page.click('section.module .buttons button[data-input="17"]');
    await waitFor(() => sceneCalls(host.out).length > before + during.length, 30, () => host.out);
    await page.close();

    assert.deepEqual(readdirSync(dir), [take]);
    const text = readFileSync(path.join(dir, take), "utf8");
    assert.match(text, /^# A take of marionette-host live, recorded .*\ntake\nhands hold\nnew robot\nopen robot\npick robot /);
    const replay = runHost(["run", "--trace", path.join(dir, take)], { encoding: "utf8" });
    assert.equal(replay.status, 0, replay.stderr);
    assert.deepEqual(sceneCalls(replay.stdout), during);
  } finally {
    await host.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("Record while the run records a take of its own is refused, and the page says why", async () => {
  const dir = mkdtempSync(path.join(tmpdir(), "takes-"));
  const own = path.join(dir, "own.session");
  const host = await startHost(["--takes", dir, "--record", own]);
  try {
    const page = await browser.newPage();
    await page.goto(host.url);
    await page.waitForSelector("#takes:not([hidden]) #record");
    await page.click("#record");
    await page.waitForFunction(() => /^not recorded: /.test(document.getElementById("take-length").textContent), { timeout: 30000 });
    const said = await page.$eval("#take-length", (el) => el.textContent);
    assert.ok(said.includes(`the take '${own}' is being recorded`), said);
    assert.equal(await page.$eval("#record", (b) => b.textContent), "● Record");
    await page.close();
    assert.deepEqual(readdirSync(dir), ["own.session"]);
  } finally {
    await host.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
