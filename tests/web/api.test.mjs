// The web panel over real sockets: the JSON API, what is served, the token, the Origin
// check, the socket's limits, pages in step, and clients that misbehave.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createSocket } from "node:dgram";
import net from "node:net";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { request as httpsRequest } from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import WebSocket from "ws";
import { startHost, waitFor, oscInt, robotWorld, runHost } from "./lib.mjs";

const post = (host, module, input, body, headers = {}) =>
  fetch(`${host.base}/api/modules/${encodeURIComponent(module)}/inputs/${encodeURIComponent(input)}`, {
    method: "POST", body, headers: { "content-type": "application/json", ...headers } });

// A socket to the panel that keeps what it was told: the network, the values, pictures.
function openPage(url, options = {}) {
  const socket = new WebSocket(url.replace(/^http/, "ws").replace(/\/(\?|$)/, "/socket$1"), "marionette-panel", options);
  const page = { socket, values: new Map(), networks: 0, network: null, pictures: 0, pictureBytes: 0, status: null };
  socket.on("message", (data, binary) => {
    if (binary) { page.pictures++; page.pictureBytes += data.length; return; }
    const message = JSON.parse(data.toString());
    if (message.type === "network") { page.networks++; page.network = message.network; }
    if (message.type === "values") for (const [m, i, v] of message.values) page.values.set(m + "/" + i, v);
  });
  page.opened = new Promise((resolve) => {
    socket.on("open", () => resolve(true));
    socket.on("unexpected-response", (request, response) => { page.status = response.statusCode; resolve(false); });
    socket.on("error", () => resolve(false));
  });
  page.send = (message) => socket.send(typeof message === "string" ? message : JSON.stringify(message));
  return page;
}

// A raw HTTP/1.1 exchange, for requests no client library would send as written.
function raw(port, request) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1", () => socket.end(request));
    let text = "";
    socket.setEncoding("latin1");
    socket.on("data", (d) => { text += d; });
    socket.on("end", () => resolve(text));
    socket.on("close", () => resolve(text));
    socket.on("error", () => resolve(text));  // a reset: what came before it
  });
}

// The host's resident memory in MB; a host that is gone says how it ended.
const memoryOf = async (host) => {
  try {
    return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${host.child.pid}/status`, "utf8"))[1]) / 1024;
  } catch (error) {
    await waitFor(() => host.exited, 5).catch(() => {});
    throw new Error(`the program is gone (${JSON.stringify(host.exited)}): ${error.message}\n${host.err.slice(-4000)}`);
  }
};

test("the JSON API gives the network and takes values; faults get clear JSON errors", async () => {
  const host = await startHost();
  try {
    const network = await (await fetch(`${host.base}/api/network`)).json();
    assert.equal(network.modules.length, 1);
    const robot = network.modules[0];
    assert.equal(robot.name, "robot");
    assert.equal(robot.inputCount, 22);
    assert.equal(robot.jointCount, 16);
    assert.equal(robot.inputs[6].label, "robot left elbow");
    assert.equal(robot.inputs[16].label, "freeze");

    let response = await post(host, "robot", "6", JSON.stringify({ value: 50000 }));
    assert.equal(response.status, 200);
    assert.deepEqual(await response.json(), { module: "robot", input: 6, value: 50000 });
    response = await post(host, "robot", "robot left elbow", JSON.stringify({ value: 40000 }));
    assert.equal(response.status, 200);
    await waitFor(() => (host.out.match(/^set_rotation l_elbow /gm) || []).length === 2, 30, () => host.out);

    const deep = "[".repeat(50) + "]".repeat(50);
    const cases = [
      { body: '{"value": ', status: 400, says: /malformed JSON/ },
      { body: '{"value": "high"}', status: 400, says: /integer/ },
      { body: "[1, 2]", status: 400, says: /integer/ },
      { body: `{"value": ${deep}}`, status: 400, says: /deeper than 8/ },
      { body: '{"value": 99999999999}', status: 400, says: /integer/ },
      { body: '{"value": 1.5}', status: 400, says: /integer/ },
      { body: '{"value": -0.25}', status: 400, says: /integer/ },
      { body: '{"value": 1e400}', status: 400, says: /integer|malformed/ },
      { module: "nobody", body: '{"value": 1}', status: 404, says: /no module named 'nobody'/ },
      { input: "99", body: '{"value": 1}', status: 404, says: /no input 99/ },
      { input: "robot nose", body: '{"value": 1}', status: 404, says: /no input labelled 'robot nose'/ },
      { body: JSON.stringify({ value: 1, pad: "x".repeat(5000) }), status: 413, says: /over 4096 bytes/ },
    ];
    for (const c of cases) {
      const answer = await post(host, c.module ?? "robot", c.input ?? "6", c.body);
      assert.equal(answer.status, c.status, c.body.slice(0, 40));
      assert.match(answer.headers.get("content-type"), /application\/json/);
      assert.match((await answer.json()).error, c.says, c.body.slice(0, 40));
    }
    assert.equal((await fetch(`${host.base}/api/nothing`)).status, 404);
    assert.equal((await fetch(`${host.base}/api/modules/robot/inputs/6`)).status, 405);
    assert.equal((await fetch(`${host.base}/api/network`, { method: "PUT" })).status, 405);
    // Still delivering after every fault.
    assert.equal((await post(host, "robot", "6", '{"value": 1}')).status, 200);
    // The values sent made no modules of their own in the network shown.
    assert.deepEqual((await (await fetch(`${host.base}/api/network`)).json()).modules.map((m) => m.name), ["robot"]);

    const run = await host.stop();
    assert.equal(run.code, 0, run.err);
    assert.equal(host.summary("panel messages delivered"), 3);
    assert.equal(host.summary("panel messages rejected"), cases.length);
    assert.equal(host.summary("messages received"), 0);  // OSC's count is its own
  } finally {
    await host.stop();
  }
});

test("only the page compiled in is served: no path reaches the disk", async () => {
  const host = await startHost();
  try {
    const page = await fetch(host.url);
    assert.equal(page.status, 200);
    assert.match(page.headers.get("content-type"), /text\/html/);
    const html = await page.text();
    assert.match(html, /<title>Marionette panel<\/title>/);
    assert.doesNotMatch(html, /PANEL_(CSS|JS)/);  // the style and the script are inside
    assert.match(page.headers.get("content-security-policy"), /default-src 'none'/);

    const paths = ["/../../../../etc/passwd", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", "//etc/passwd",
      "/index.html/../../../../etc/passwd", "/host/panel/panel.js", "/panel.js", "/CMakeLists.txt",
      "/..%2f..%2f..%2fetc%2fpasswd", "/examples/robot/robot.wrl", "/%00", "/index.html%00.txt"];
    for (const p of paths) {
      const reply = await raw(host.port, `GET ${p} HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nConnection: close\r\n\r\n`);
      const status = Number(/^HTTP\/1\.1 (\d+)/.exec(reply)?.[1]);
      // The library reads "/%00" as "/": that is the page, which is fine.
      const isPage = status === 200 && reply.includes("<title>Marionette panel</title>");
      // A request the library can't read at all it closes without a word.
      assert.ok((status >= 400 && status < 500) || isPage || reply === "", `${p}: ${reply.slice(0, 80)}`);
      assert.doesNotMatch(reply, /root:|cmake_minimum_required|#VRML/, p);
      if (!isPage) assert.doesNotMatch(reply, /use strict/, p);
    }
  } finally {
    await host.stop();
  }
});

test("with a token, every request and the socket need it; a wrong one gets 401 and is counted", async () => {
  const token = "s3cret-Token";
  const host = await startHost(["--http-token", token]);
  try {
    assert.match(host.url, /\?token=s3cret-Token$/);
    const base = host.base;
    const cases = [
      { url: `${base}/`, status: 401 },
      { url: `${base}/?token=wrong`, status: 401 },
      { url: `${base}/?token=s3cret-Token-and-more`, status: 401 },
      { url: `${base}/?token=s3cret-Toke`, status: 401 },
      { url: `${base}/api/network`, status: 401 },
      { url: `${base}/api/network`, headers: { authorization: "Bearer nope" }, status: 401 },
      { url: `${base}/?token=${token}`, status: 200 },
      { url: `${base}/api/network?token=${token}`, status: 200 },
      { url: `${base}/api/network`, headers: { authorization: `Bearer ${token}` }, status: 200 },
    ];
    for (const c of cases) {
      const reply = await fetch(c.url, { headers: c.headers ?? {} });
      assert.equal(reply.status, c.status, c.url);
      if (c.status === 401) assert.match((await reply.json()).error, /token/);
    }
    const refusedPost = await post(host, "robot", "6", '{"value": 1}');
    assert.equal(refusedPost.status, 401);

    const without = openPage(`${base}/`);
    assert.equal(await without.opened, false);
    assert.equal(without.status, 401);
    const wrong = openPage(`${base}/?token=nope`);
    assert.equal(await wrong.opened, false);
    const right = openPage(`${base}/?token=${token}`);
    assert.equal(await right.opened, true);
    await waitFor(() => right.networks === 1);
    right.socket.close();

    const run = await host.stop();
    assert.equal(run.code, 0, run.err);
    assert.equal(host.summary("panel requests refused"), 6 + 1 + 2);
    assert.equal(host.summary("panel messages delivered"), 0);
  } finally {
    await host.stop();
  }
});

test("bound beyond loopback, a token is made, printed and required", async () => {
  // Bound to every address for a moment; the test only ever talks to loopback.
  const host = await startHost(["--http-host", "0.0.0.0"]);
  try {
    const token = /\?token=([0-9a-f]{32})$/.exec(host.url)?.[1];
    assert.ok(token, host.url);
    assert.equal((await fetch(`${host.base}/api/network`)).status, 401);
    assert.equal((await fetch(`${host.base}/api/network?token=${token}`)).status, 200);
    assert.match(host.err, /the token goes unencrypted over the network/);
  } finally {
    await host.stop();
  }
});

test("the socket and the API refuse another site's page, by Origin and by Host", async () => {
  const host = await startHost();
  try {
    const foreign = openPage(host.url, { origin: "http://evil.example" });
    assert.equal(await foreign.opened, false);
    assert.equal(foreign.status, 403);
    const otherPort = openPage(host.url, { origin: `http://127.0.0.1:${host.port + 1}` });
    assert.equal(await otherPort.opened, false);
    const nullOrigin = openPage(host.url, { origin: "null" });
    assert.equal(await nullOrigin.opened, false);
    const own = openPage(host.url, { origin: host.base });
    assert.equal(await own.opened, true);
    own.socket.close();

    // A page of another site posting to the API.
    assert.equal((await post(host, "robot", "6", '{"value": 1}', { origin: "http://evil.example" })).status, 403);
    // A name of another site that leads here (DNS rebinding): its Host is not ours.
    const rebound = await raw(host.port, `GET /api/network HTTP/1.1\r\nHost: evil.example:${host.port}\r\nConnection: close\r\n\r\n`);
    assert.match(rebound, /^HTTP\/1\.1 403/);
    const upgrade = await raw(host.port, `GET /socket HTTP/1.1\r\nHost: evil.example:${host.port}\r\nUpgrade: websocket\r\n` +
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
      "Sec-WebSocket-Protocol: marionette-panel\r\n\r\n");
    assert.doesNotMatch(upgrade, /^HTTP\/1\.1 101/);

    const run = await host.stop();
    assert.equal(run.code, 0, run.err);
    assert.equal(host.summary("panel requests refused"), 6);
    assert.equal(host.summary("panel messages delivered"), 0);
  } finally {
    await host.stop();
  }
});

test("socket messages: faults are counted and said once a kind; the run goes on", async () => {
  const host = await startHost();
  try {
    const page = openPage(host.url);
    assert.equal(await page.opened, true);
    const bad = [
      "{not json", "{not json either", '{"type": "set"',
      JSON.stringify({ type: "set", module: "robot", input: 6, value: 1, deep: JSON.parse("[".repeat(30) + "]".repeat(30)) }),
      "x".repeat(5000), "y".repeat(9000),
      JSON.stringify({ type: "nod" }), JSON.stringify({ type: "set", module: "robot", input: 6 }),
      JSON.stringify({ type: "set", module: "robot", input: 6, value: "up" }),
      JSON.stringify({ type: "set", module: "robot", input: 6, value: 1.5 }),
      JSON.stringify({ type: "set", module: "robot", input: -1, value: 3 }),
      JSON.stringify({ type: "set", module: "nobody", input: 6, value: 1 }),
      JSON.stringify({ type: "set", module: "nobody2", input: 6, value: 1 }),
      JSON.stringify({ type: "set", module: "robot", input: 40, value: 1 }),
      JSON.stringify({ type: "set", module: "robot", input: "robot tail", value: 1 }),
    ];
    for (const message of bad) page.send(message);
    page.socket.send(Buffer.from([1, 2, 3]), { binary: true });
    page.send({ type: "set", module: "robot", input: 6, value: 41000 });
    page.send({ type: "set", module: "robot", input: "robot right elbow", value: 42000 });
    await waitFor(() => page.values.get("robot/6") === 41000 && page.values.get("robot/7") === 42000, 30);

    const run = await host.stop();
    assert.equal(run.code, 0, run.err);
    assert.equal(host.summary("panel messages rejected"), bad.length + 1);
    assert.equal(host.summary("panel messages delivered"), 2);
    const said = (pattern) => (run.err.match(pattern) || []).length;
    assert.equal(said(/panel: malformed JSON/g), 1);
    assert.equal(said(/panel: JSON nested deeper than 8 levels/g), 1);
    assert.equal(said(/panel: a message over 4096 bytes/g), 1);
    assert.equal(said(/panel: a message that is not/g), 1);
    assert.equal(said(/panel: no module named 'nobody'/g), 1);
    assert.equal(said(/nobody2/g), 0);  // the same kind: counted, not said again
    assert.equal(said(/panel: 'robot': no input 40/g), 1);
    assert.equal(said(/panel: a binary message/g), 1);
  } finally {
    await host.stop();
  }
});

test("every delivered value reaches every page: from a page, from the API and from OSC", async () => {
  const host = await startHost();
  try {
    const a = openPage(host.url), b = openPage(host.url);
    assert.equal(await a.opened, true);
    assert.equal(await b.opened, true);
    a.send({ type: "set", module: "robot", input: 4, value: 30001 });
    await waitFor(() => a.values.get("robot/4") === 30001 && b.values.get("robot/4") === 30001);
    assert.equal((await post(host, "robot", "5", '{"value": 30002}')).status, 200);
    await waitFor(() => a.values.get("robot/5") === 30002 && b.values.get("robot/5") === 30002);
    const udp = createSocket("udp4");
    udp.send(oscInt("/robot/robot_neck", 30003), host.oscPort, "127.0.0.1");
    await waitFor(() => a.values.get("robot/2") === 30003 && b.values.get("robot/2") === 30003);
    udp.close();
    // A page that comes later starts from the values given so far.
    const c = openPage(host.url);
    await waitFor(() => c.values.get("robot/4") === 30001 && c.values.get("robot/2") === 30003);
    for (const p of [a, b, c]) p.socket.close();
    await host.stop();
    assert.equal(host.summary("panel messages delivered"), 2);
    assert.equal(host.summary("messages delivered"), 1);
  } finally {
    await host.stop();
  }
});

test("100 pages at once, pages that vanish mid-stream and pages that never read: the rest go on", async () => {
  // Large pictures often, so that pages that do not read would pile up if anything queued.
  const host = await startHost([], { fps: 30, size: [1280, 960] });
  try {
    const pages = Array.from({ length: 100 }, () => openPage(host.url));
    assert.deepEqual(await Promise.all(pages.map((p) => p.opened)), Array(100).fill(true));
    await waitFor(() => pages.every((p) => p.networks === 1 && p.pictures > 0), 60);
    const before = await memoryOf(host);

    // Ten that never read again, and forty that go without a word.
    for (const p of pages.slice(0, 10)) p.socket.pause();
    for (const p of pages.slice(10, 50)) p.socket.terminate();
    const reading = pages.slice(50);
    const seen = reading.map((p) => p.pictures);
    const seenBytes = reading.map((p) => p.pictureBytes);
    for (let v = 1; v <= 200; ++v) reading[v % reading.length].send({ type: "set", module: "robot", input: 6, value: v });
    // Pages' messages come in any order between pages: the last word is one page's, after them all.
    await waitFor(() => (host.out.match(/^set_rotation l_elbow /gm) || []).length === 200, 60);
    reading[0].send({ type: "set", module: "robot", input: 6, value: 201 });
    await waitFor(() => reading.every((p) => p.values.get("robot/6") === 201), 60);
    // Twice the pictures the kernel holds for a page that does not read, however slowly a
    // busy machine makes them: its receive buffer stays at the default (it grows only as the
    // page reads) and the host's send buffer at most at its largest. The pages that read keep
    // getting theirs.
    const tcp = (file, at) => Number(readFileSync(file, "utf8").trim().split(/\s+/)[at]);
    const beyondBuffers = 2 * (tcp("/proc/sys/net/ipv4/tcp_rmem", 1) + tcp("/proc/sys/net/ipv4/tcp_wmem", 2));
    await waitFor(() => reading.every((p, i) => p.pictures >= seen[i] + 3 && p.pictureBytes - seenBytes[i] > beyondBuffers), 120,
      () => reading.map((p, i) => `${p.pictures - seen[i]} (${((p.pictureBytes - seenBytes[i]) / 1e6).toFixed(1)} MB)`).join(" "));
    const after = await memoryOf(host);
    // Had they been queued, each unread page would hold every picture of those seconds.
    assert.ok(after - before < 64, `memory grew from ${before.toFixed(1)} to ${after.toFixed(1)} MB`);
    // The program still answers at once.
    assert.equal((await post(host, "robot", "6", '{"value": 7}')).status, 200);
    for (const p of pages) p.socket.terminate();
    const run = await host.stop();
    assert.equal(run.code, 0, run.err);
    assert.equal(host.summary("panel messages delivered"), 202);
    assert.ok(host.summary("panel pictures dropped") > 0, run.out);
    console.log(`memory ${before.toFixed(1)} -> ${after.toFixed(1)} MB; pictures dropped: ${host.summary("panel pictures dropped")}; ` +
      `a picture ${((reading[0].pictureBytes - seenBytes[0]) / (reading[0].pictures - seen[0]) / 1e3).toFixed(0)} kB`);
  } finally {
    await host.stop();
  }
});

// What the tests' preloaded crash trace (crashtrace.c) makes of a host's fatal signal; the
// sanitizers' builds say their own.
test("a host that dies of a signal leaves the signal and its stack in the output",
  { skip: !process.env.MARIONETTE_CRASH_TRACE && "no crash trace in this build" }, async () => {
    const host = await startHost();
    process.kill(host.child.pid, "SIGSEGV");
    const run = await host.stop();
    assert.equal(run.signal, "SIGSEGV");
    assert.match(run.err, /^crash: SIGSEGV at 0x[0-9a-f]+$/m);
    assert.match(run.err, /^stack of the thread that got SIGSEGV:\n {2}#0 onFatal at \S+crashtrace\.c:\d+$/m);
    // Beside the handler and the signal's return, the frames of the thread it came to. A signal
    // sent to the program comes to any of its threads, one of a library's too.
    assert.match(run.err.split("stack of the thread")[1], /\n {2}#2 \S+ at /, run.err);
  });

// Two figures in a network of their own, each with the robot's world.
function twoFigures(dir) {
  const figure = (name) => `module "${name}" Marionette\n  x number 0\n  y number 0\n  width number 160\n` +
    `  height number 80\n  humanoidFile object JString\n    text text ${JSON.stringify(robotWorld)}\n  end\nend\n`;
  const file = path.join(dir, "two.net");
  writeFileSync(file, `marionette-network 1\n${figure("big")}${figure("small")}end-network 2 0\n`);
  return file;
}

test("one figure's pictures drawn large, another's small and often: the pictures of both keep coming", async () => {
  // The large one holds the panel's encoder while the small one's come in twos: a newer
  // picture that replaced a waiting one once handed its figure to the encoder twice, and
  // the program died of the heap that corrupted (SIGSEGV within seconds).
  const dir = mkdtempSync(path.join(tmpdir(), "marionette-two-"));
  const host = await startHost(["--open"], { world: twoFigures(dir), fps: 120, size: [64, 48] });
  try {
    const page = openPage(host.url);
    const pictures = new Map();
    page.socket.on("message", (data, binary) => {
      if (!binary) return;
      const name = data.subarray(2, 2 + data.readUInt16BE(0)).toString();
      pictures.set(name, (pictures.get(name) ?? 0) + 1);
    });
    assert.equal(await page.opened, true);
    page.send({ type: "view", module: "big", width: 2048, height: 2048 });
    page.send({ type: "view", module: "small", width: 16, height: 16 });
    await waitFor(() => host.exited || ["big", "small"].every((m) => (pictures.get(m) ?? 0) >= 20), 120,
      () => JSON.stringify([...pictures]));
    assert.equal(host.exited, null, host.err.slice(-6000));
    page.socket.terminate();
    const run = await host.stop();
    assert.equal(run.code, 0, run.err);
  } finally {
    await host.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

// A GET over HTTPS that trusts ca: its status and body.
function httpsGet(url, ca) {
  return new Promise((resolve, reject) => {
    const request = httpsRequest(url, { ca }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (d) => { body += d; });
      response.on("end", () => resolve({ status: response.statusCode, body }));
    });
    request.on("error", reject);
    request.end();
  });
}

test("with a certificate and its key, the panel is HTTPS and its socket WSS", async () => {
  const dir = mkdtempSync(path.join(tmpdir(), "marionette-tls-"));
  const cert = path.join(dir, "cert.pem"), key = path.join(dir, "key.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
    { stdio: "ignore" });
  const ca = readFileSync(cert);
  const host = await startHost(["--http-token", "t0k", "--http-cert", cert, "--http-key", key]);
  try {
    assert.match(host.url, /^https:\/\/127\.0\.0\.1:\d+\/\?token=t0k$/);
    const network = await httpsGet(`${host.base}/api/network?token=t0k`, ca);
    assert.equal(network.status, 200);
    assert.equal(JSON.parse(network.body).modules[0].name, "robot");
    assert.equal((await httpsGet(`${host.base}/api/network?token=nope`, ca)).status, 401);
    // Plain HTTP on the same port gets no page.
    const plain = await raw(host.port, `GET /api/network?token=t0k HTTP/1.1\r\nHost: 127.0.0.1:${host.port}\r\nConnection: close\r\n\r\n`);
    assert.doesNotMatch(plain, /^HTTP\/1\.1 200/);
    const page = openPage(host.url, { ca, origin: host.base });
    assert.equal(await page.opened, true);
    page.send({ type: "set", module: "robot", input: 6, value: 43210 });
    await waitFor(() => page.values.get("robot/6") === 43210);
    page.socket.close();
    assert.doesNotMatch(host.err, /unencrypted/);
    const run = await host.stop();
    assert.equal(run.code, 0, run.err);
    assert.equal(host.summary("panel messages delivered"), 1);
  } finally {
    await host.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a certificate or key that can't be used is said plainly and the run does not start", () => {
  const dir = mkdtempSync(path.join(tmpdir(), "marionette-tls-"));
  try {
    const junk = path.join(dir, "junk.pem");
    execFileSync("sh", ["-c", `echo not a certificate > '${junk}'`]);
    const cases = [
      { args: ["--http-cert", path.join(dir, "missing.pem"), "--http-key", junk], says: /can't read '.*missing\.pem': No such file or directory/ },
      { args: ["--http-cert", junk, "--http-key", junk], says: /can't serve HTTPS with the certificate/ },
      { args: ["--http-cert", junk], says: /--http-cert requires --http-key/ },
    ];
    for (const c of cases) {
      const run = runHost(
        ["live", robotWorld, "--osc-port", "0", "--http", "0", ...c.args], { encoding: "utf8", timeout: 60000 });
      assert.notEqual(run.status, 0, run.stderr);
      assert.match(run.stderr, c.says);
      assert.doesNotMatch(run.stderr, /panel on/);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
