// The panel with a take's transport, as docs/takes.md shows it: a take played, then
// scrubbed to 1.2 s with a range looped, in Debian's Chromium.
//   MARIONETTE_BINDIR=build/bin MARIONETTE_SOURCE_DIR=. node tests/web/transport-screenshot.mjs docs/images/panel-transport.png
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startHost, waitFor, launchBrowser, robotWorld } from "./lib.mjs";

const out = process.argv[2] || "panel-transport.png";
const dir = mkdtempSync(path.join(tmpdir(), "marionette-transport-"));
const take = path.join(dir, "walk-take.session");
writeFileSync(take, `take\nnew robot\nopen robot\npick robot ${robotWorld}\n` +
  "advance 0.3\nsend robot robot_body 36000\nsend robot robot_left_shoulder 45291\nadvance 0.4\n" +
  "send robot robot_left_elbow 50000\nsend robot robot_neck 36000\nadvance 0.5\nsend robot robot_right_shoulder 5635\n" +
  "advance 0.8\n");
const host = await startHost(["--play", take], { fps: 10, size: [640, 480] });
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 640, deviceScaleFactor: 1 });
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
  await page.goto(host.url);
  await waitFor(() => /played walk-take\.session/.test(host.err), 30);
  const ask = (message) => page.evaluate((m) => window.marionettePanel.send(m), message);
  await ask({ type: "transport", do: "range", from: 0.7, to: 1.6 });
  await ask({ type: "transport", do: "loop", loop: true });
  await ask({ type: "transport", do: "seek", time: 1.25 });
  await page.waitForFunction(() => document.getElementById("transport").dataset.time === "1.250", { timeout: 30000 });
  const frames = await page.$eval("img.picture", (img) => Number(img.dataset.frames || 0));
  await page.waitForFunction((n) => Number(document.querySelector("img.picture").dataset.frames || 0) >= n + 3, { timeout: 30000 }, frames);
  await page.screenshot({ path: out });
  console.log("wrote " + out);
} finally {
  await browser.close();
  await host.stop();
  rmSync(dir, { recursive: true, force: true });
}
