// A stand-alone stress of the panel's socket paths (not a ctest; docs/reliability.md): many pages connect, read
// pictures part way and are cut off mid-send (a reset, a half close, a pause), while others
// send values and HTTP requests, over and over against one live host; then the host is
// stopped and must end with status 0. Run: MARIONETTE_BINDIR=build/bin
// MARIONETTE_SOURCE_DIR=. node tests/web/stress-pages.mjs [hosts] [rounds] [pages]
import net from "node:net";
import crypto from "node:crypto";
import WebSocket from "ws";
import { startHost, waitFor } from "./lib.mjs";

const [hosts = 3, rounds = 20, pagesPerRound = 60] = process.argv.slice(2).map(Number);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rand = (n) => Math.floor(Math.random() * n);

// A raw WebSocket page: handshake, then read until `bytes` of frames came, then cut.
function rawPage(host, { bytes, how }) {
  return new Promise((resolve) => {
    const socket = net.connect(host.port, "127.0.0.1");
    const key = crypto.randomBytes(16).toString("base64");
    let got = 0, headed = false, done = false;
    const finish = () => { if (!done) { done = true; resolve(got); } };
    socket.on("connect", () => socket.write(
      `GET /socket HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: marionette-panel\r\n\r\n`));
    socket.on("data", (d) => {
      if (!headed) headed = true;
      got += d.length;
      if (got < bytes) return;
      if (how === "reset") socket.resetAndDestroy();
      else if (how === "end") socket.end();
      else if (how === "pause") { socket.pause(); setTimeout(() => { socket.destroy(); finish(); }, 200 + rand(800)); return; }
      else if (how === "close-frame") {
        // A masked close frame, then gone at once.
        const mask = crypto.randomBytes(4);
        socket.write(Buffer.concat([Buffer.from([0x88, 0x80]), mask]));
        socket.resetAndDestroy();
      } else socket.destroy();
      finish();
    });
    socket.on("error", finish);
    socket.on("close", finish);
    setTimeout(() => { socket.destroy(); finish(); }, 5000);
  });
}

function wsPage(host) {
  const socket = new WebSocket(host.url.replace(/^http/, "ws").replace(/\/(\?|$)/, "/socket$1"), "marionette-panel");
  const page = { socket, pictures: 0 };
  socket.on("message", (data, binary) => { if (binary) page.pictures++; });
  socket.on("error", () => {});
  page.opened = new Promise((resolve) => { socket.on("open", () => resolve(true)); socket.on("error", () => resolve(false)); });
  return page;
}

function httpCut(host) {
  return new Promise((resolve) => {
    const socket = net.connect(host.port, "127.0.0.1", () => {
      const body = `{"value": ${rand(9000) + 1000}}`;
      socket.write(`POST /api/modules/robot/inputs/6 HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`);
      setTimeout(() => { socket.resetAndDestroy(); resolve(); }, rand(20));
    });
    socket.on("error", () => resolve());
  });
}

let failures = 0;
for (let h = 0; h < hosts; ++h) {
  const size = [[1280, 960], [1920, 1080], [640, 480]][h % 3];
  const host = await startHost([], { fps: 30, size });
  const started = Date.now();
  try {
    const steady = Array.from({ length: 20 }, () => wsPage(host));
    await Promise.all(steady.map((p) => p.opened));
    for (let r = 0; r < rounds && !host.exited; ++r) {
      const hows = ["reset", "end", "pause", "close-frame", "destroy"];
      const cuts = Array.from({ length: pagesPerRound }, () =>
        rawPage(host, { bytes: 1 + rand(400000), how: hows[rand(hows.length)] }));
      const extra = Array.from({ length: 10 }, () => wsPage(host));
      for (let i = 0; i < 30; ++i) {
        const p = steady[rand(steady.length)];
        if (p.socket.readyState === WebSocket.OPEN) p.socket.send(JSON.stringify({ type: "set", module: "robot", input: 6, value: rand(60000) }));
        if (i % 5 === 0 && p.socket.readyState === WebSocket.OPEN)
          p.socket.send(JSON.stringify({ type: "view", module: "robot", width: 16 + rand(1200), height: 16 + rand(900) }));
      }
      const posts = Array.from({ length: 10 }, () => httpCut(host));
      await sleep(rand(100));
      for (const p of extra) (rand(2) ? p.socket.terminate() : p.socket.close());
      await Promise.all([...cuts, ...posts]);
    }
    for (const p of steady) p.socket.terminate();
  } catch (error) {
    console.log("error:", error.message);
  }
  const run = await host.stop();
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  if (run.code !== 0) {
    failures++;
    console.log(`host ${h} (${size.join("x")}) ENDED ${JSON.stringify({ code: run.code, signal: run.signal })} after ${seconds} s\n${run.err.slice(-3000)}`);
  } else {
    console.log(`host ${h} (${size.join("x")}) fine after ${seconds} s; ${/panel pictures dropped: \d+/.exec(run.out)?.[0]}`);
  }
}
process.exit(failures ? 1 : 0);
