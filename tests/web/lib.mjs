// What the web panel's tests share: the real host program started as a user starts it,
// and Debian's Chromium started headless for puppeteer-core.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

export const bindir = process.env.MARIONETTE_BINDIR;
export const sourceDir = process.env.MARIONETTE_SOURCE_DIR;
export const robotWorld = path.join(sourceDir ?? ".", "examples/robot/robot.wrl");
export const chromium = process.env.MARIONETTE_CHROMIUM || "/usr/bin/chromium";

// `marionette-host live WORLD --osc-port 0 --http 0 --trace --fps FPS --size W H ARGS...`: resolves once it says
// where the panel is. stop() ends it with SIGTERM and gives its status and output.
export async function startHost(extra = [], { world = robotWorld, fps = 10, size = [320, 240], seconds = 60 } = {}) {
  const args = ["live", world, "--osc-port", "0", "--http", "0", "--trace", "--fps", String(fps),
    "--size", String(size[0]), String(size[1]), ...extra];
  // Under AddressSanitizer freed memory is held back for a while: not so much that it
  // hides what the program itself holds.
  const env = hostEnv();
  if (env.ASAN_OPTIONS !== undefined) env.ASAN_OPTIONS += ":quarantine_size_mb=8";
  const child = spawn(path.join(bindir, "marionette-host"), args, { stdio: ["ignore", "pipe", "pipe"], env });
  const host = { child, out: "", err: "", exited: null };
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  child.stdout.on("data", (text) => { host.out += text; });
  child.stderr.on("data", (text) => { host.err += text; });
  // Output ends before the exit is told only once both pipes are closed.
  const closed = new Promise((resolve) => child.on("close", resolve));
  const exited = new Promise((resolve) => child.on("exit", async (code, signal) => {
    if (signal && signal !== "SIGTERM" && signal !== "SIGKILL") {
      await closed;
      host.err += crashReport(signal, host.err);
      console.error(`the host program (pid ${child.pid}) ended by ${signal}\n${host.err.slice(-6000)}`);
    }
    host.exited = { code, signal };
    resolve(host.exited);
  }));
  await waitFor(() => /panel on (https?:\/\/\S+)/.test(host.err) || host.exited, seconds, () => host.err);
  const match = /panel on (https?:\/\/\S+)/.exec(host.err);
  if (!match) throw new Error("the program did not start its panel:\n" + host.err);
  host.url = match[1];
  host.base = new URL(host.url).origin;
  host.port = Number(new URL(host.url).port);
  host.oscPort = Number(/osc\.udp:\/\/[^:]+:(\d+)/.exec(host.err)[1]);
  host.stop = async () => {
    if (!host.exited) child.kill("SIGTERM");
    const status = await exited;
    return { ...status, out: host.out, err: host.err };
  };
  // The figures of the summary, by their words: summary("panel messages delivered").
  host.summary = (words) => {
    const m = new RegExp("^" + words + ": (\\d+)$", "m").exec(host.out);
    return m ? Number(m[1]) : null;
  };
  return host;
}

// The environment a host program is started with: in a plain build the crash trace
// (crashtrace.c) is preloaded, so that a fatal signal leaves its stack in the output.
export function hostEnv(extra = {}) {
  const env = { ...process.env, ...extra };
  const trace = process.env.MARIONETTE_CRASH_TRACE;
  if (trace) env.LD_PRELOAD = env.LD_PRELOAD ? `${trace} ${env.LD_PRELOAD}` : trace;
  return env;
}

// The host program run to its end (spawnSync's options and answer), with the crash trace;
// one that died of a signal has what crashReport makes of it at the end of its stderr.
export function runHost(args, options = {}) {
  const run = spawnSync(path.join(bindir, "marionette-host"), args, { ...options, env: hostEnv(options.env) });
  if (run.signal && run.signal !== "SIGTERM" && run.signal !== "SIGKILL")
    run.stderr = `${run.stderr ?? ""}\nthe host program ended by ${run.signal}${crashReport(run.signal, String(run.stderr ?? ""))}`;
  return run;
}

// What a host that died of a signal said of it: the crash trace's frames as functions and
// lines (addr2line, where it is there), else only that it died.
export function crashReport(signal, err) {
  const frames = [...err.matchAll(/^crash frame: (\S+) \+(0x[0-9a-f]+)$/gm)];
  if (frames.length === 0) return `\n(ended by ${signal}; no crash trace)\n`;
  const lines = frames.map(([, file, offset], i) => {
    const named = spawnSync("addr2line", ["-C", "-f", "-i", "-p", "-e", file, offset], { encoding: "utf8" });
    const where = named.status === 0 ? named.stdout.trim().replace(/\n/g, "\n      ") : "";
    return `  #${i} ${where && !where.startsWith("??") ? where : `${path.basename(file)} +${offset}`}`;
  });
  return `\nstack of the thread that got ${signal}:\n${lines.join("\n")}\n`;
}

// Polls until ready() is true; a guard against a hung program, not a measure.
export async function waitFor(ready, seconds = 30, say = () => "") {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await ready();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting\n" + say());
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Debian's Chromium, headless, in a profile of its own that goes with it.
export async function launchBrowser() {
  const { default: puppeteer } = await import("puppeteer-core");
  const profile = mkdtempSync(path.join(tmpdir(), "marionette-chromium-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--user-data-dir=" + profile];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir: profile });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// One OSC message "/ADDRESS ,i VALUE" as bytes, for node's UDP socket.
export function oscInt(address, value) { return oscOne(address, "i", value); }
// "/ADDRESS ,f POSITION": a fader's position.
export function oscFloat(address, value) { return oscOne(address, "f", value); }
function oscOne(address, type, value) {
  const pad = (text) => {
    const bytes = Buffer.from(text + "\0");
    return Buffer.concat([bytes, Buffer.alloc((4 - (bytes.length % 4)) % 4)]);
  };
  const number = Buffer.alloc(4);
  if (type === "i") number.writeInt32BE(value);
  else number.writeFloatBE(value);
  return Buffer.concat([pad(address), pad("," + type), number]);
}

// The pixels of the picture shown now, summed with their places: differs when the picture does.
export const pictureSum = (page) => page.$eval("img.picture", async (img) => {
  await img.decode();
  const canvas = document.createElement("canvas");
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const context = canvas.getContext("2d");
  context.drawImage(img, 0, 0);
  const bytes = context.getImageData(0, 0, canvas.width, canvas.height).data;
  let sum = 0;
  for (let i = 0; i < bytes.length; ++i) sum = (sum * 31 + bytes[i]) % 1000000007;
  return sum;
});
// Pictures the page has shown.
export const frames = (page) => page.$eval("img.picture", (img) => Number(img.dataset.frames || 0));
