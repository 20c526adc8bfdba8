// A slider's move to the scene beside an OSC message's, in one run of the real program:
// `live robot.wrl --osc-port 0 --http 0 --trace`, then, alternating, a WebSocket message
// {"type": "set", ...} as the page sends it and an OSC message /robot/6 ,i to the same
// input, each timed from its send to the `set_rotation` line that the call into the
// viewer control printed (the trace is read from the program's standard output).
//
//   node bench/panel_latency.mjs [COUNT]     (after scripts/setup.sh and a build in build/)
import { spawn } from "node:child_process";
import { createSocket } from "node:dgram";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(path.join(root, "tests/web/package.json"));
const WebSocket = require("ws");
const { oscInt } = await import(path.join(root, "tests/web/lib.mjs"));
const count = Number(process.argv[2] || 500);
const bindir = process.env.MARIONETTE_BINDIR || path.join(root, "build/bin");

const child = spawn(path.join(bindir, "marionette-host"),
  ["live", path.join(root, "examples/robot/robot.wrl"), "--osc-port", "0", "--http", "0", "--trace"],
  { stdio: ["ignore", "pipe", "pipe"] });
let err = "", lines = 0, waiting = null;
child.stderr.setEncoding("utf8").on("data", (t) => { err += t; });
let partial = "";
child.stdout.setEncoding("utf8").on("data", (t) => {
  partial += t;
  const parts = partial.split("\n");
  partial = parts.pop();
  for (const line of parts) if (line.startsWith("set_rotation l_elbow ")) {
    ++lines;
    if (waiting && lines >= waiting.lines) { const w = waiting; waiting = null; w.resolve(process.hrtime.bigint()); }
  }
});
while (!/panel on (http:\S+)/.test(err)) await new Promise((r) => setTimeout(r, 20));
const url = /panel on (http:\S+)/.exec(err)[1];
const oscPort = Number(/osc\.udp:\/\/[^:]+:(\d+)/.exec(err)[1]);
const socket = new WebSocket(url.replace("http", "ws") + "socket", "marionette-panel");
socket.on("message", () => {});  // the echoes and pictures, not measured
await new Promise((r) => socket.on("open", r));
const udp = createSocket("udp4");

const nextLine = () => new Promise((resolve) => { waiting = { lines: lines + 1, resolve }; });
const times = { panel: [], osc: [] };
for (let i = 0; i < 2 * count + 20; ++i) {
  const value = 20000 + (i % 2000) * 10;
  const kind = i % 2 ? "osc" : "panel";
  const arrived = nextLine();
  const start = process.hrtime.bigint();
  if (kind === "panel") socket.send(JSON.stringify({ type: "set", module: "robot", input: 6, value }));
  else udp.send(oscInt("/robot/6", value), oscPort, "127.0.0.1");
  const end = await arrived;
  if (i >= 20) times[kind].push(Number(end - start) / 1000);  // the first few warm up
  await new Promise((r) => setTimeout(r, 2));
}
socket.close();
udp.close();
child.kill("SIGTERM");
await new Promise((r) => child.on("exit", r));

const at = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
for (const kind of ["panel", "osc"]) {
  const sorted = times[kind].sort((a, b) => a - b);
  console.log(`${kind === "panel" ? "WebSocket" : "OSC      "}: ${sorted.length} moves, median ${at(sorted, 0.5).toFixed(0)} µs, ` +
    `90 % ${at(sorted, 0.9).toFixed(0)} µs, 99 % ${at(sorted, 0.99).toFixed(0)} µs, max ${sorted[sorted.length - 1].toFixed(0)} µs`);
}
