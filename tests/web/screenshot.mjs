// The panel at phone size (390 x 844), as docs/panel.md shows it: the robot posed through the
// JSON API, then a screenshot of the page in Debian's Chromium.
//   MARIONETTE_BINDIR=build/bin MARIONETTE_SOURCE_DIR=. node tests/web/screenshot.mjs docs/images/panel-phone.png
import { startHost, waitFor, launchBrowser } from "./lib.mjs";

const out = process.argv[2] || "panel-phone.png";
const host = await startHost([], { fps: 10, size: [640, 480] });
const browser = await launchBrowser();
try {
  const pose = { "robot body": 35000, "robot left shoulder": 45291, "robot right shoulder": 5635,
    "robot left elbow": 50000, "robot right elbow": 40000, "robot neck": 36000, "robot head": 30000 };
  for (const [input, value] of Object.entries(pose)) {
    await fetch(`${host.base}/api/modules/robot/inputs/${encodeURIComponent(input)}`, {
      method: "POST", body: JSON.stringify({ value }) });
  }
  const page = await browser.newPage();
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
  await page.goto(host.url);
  await page.waitForFunction(() => Number(document.querySelector("img.picture")?.dataset.frames || 0) >= 3, { timeout: 30000 });
  await waitFor(async () => (await page.$eval('input[data-input="6"]', (el) => el.value)) === "50000", 30);
  await page.screenshot({ path: out });
  console.log("wrote " + out);
} finally {
  await browser.close();
  await host.stop();
}
