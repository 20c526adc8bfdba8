// OSCQuery read by an implementation that is not ours: the npm package `oscquery` reads
// our HOST_INFO and namespace (its types and ranges as `ports --json` lists the inputs),
// attribute queries, and a LISTEN stream over a real WebSocket showing values that come
// in by other doors (the web panel, OSC); OSC sent over that WebSocket, and PATH_CHANGED
// when a pose kept changes the tree.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createSocket } from "node:dgram";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import WebSocket from "ws";
import oscquery from "oscquery";
import { startHost, waitFor, oscInt, oscFloat, bindir, robotWorld } from "./lib.mjs";

const { OSCQueryDiscovery, OSCTypeSimple } = oscquery;

async function startQuery(extra = []) {
  const host = await startHost(["--oscquery", "0", ...extra]);
  // The whole line: standard error is written as it comes, a piece at a time.
  await waitFor(() => /oscquery on http:\/\/\S+\n/.test(host.err) || host.exited, 30, () => host.err);
  const match = /oscquery on (http:\/\/\S+)\n/.exec(host.err);
  assert.ok(match, host.err);
  host.query = new URL(match[1]);
  return host;
}

// "/ADDRESS" ",i" N: the OSC messages the stream carries.
function readOscInt(buffer) {
  const end = buffer.indexOf(0);
  const address = buffer.toString("utf8", 0, end);
  const tags = (end + 4) & ~3;
  assert.equal(buffer.toString("utf8", tags, tags + 2), ",i");
  return { address, value: buffer.readInt32BE(tags + 4) };
}

function listen(host) {
  const socket = new WebSocket(`ws://127.0.0.1:${host.query.port}/`);
  const client = { socket, messages: [] };
  socket.on("message", (data, binary) => { if (binary) client.messages.push(readOscInt(data)); });
  client.opened = new Promise((resolve, reject) => { socket.on("open", resolve); socket.on("error", reject); });
  client.command = (COMMAND, DATA) => socket.send(JSON.stringify({ COMMAND, DATA }));
  return client;
}

test("the oscquery package reads our HOST_INFO and a namespace of every input, typed and ranged", async () => {
  const host = await startQuery();
  try {
    assert.match(host.err, /oscquery: on loopback, so not announced over mDNS/);
    const ports = JSON.parse(execFileSync(path.join(bindir, "marionette-host"), ["ports", "--json", robotWorld]));
    const service = await new OSCQueryDiscovery().queryNewService("127.0.0.1", Number(host.query.port));
    assert.equal(service.hostInfo.oscPort, host.oscPort);
    assert.equal(service.hostInfo.oscTransport, "UDP");
    assert.equal(service.hostInfo.oscIp, "127.0.0.1");
    assert.equal(service.hostInfo.extensions.LISTEN, true);
    const methods = new Map(service.flat().filter((m) => m.arguments).map((m) => [m.full_path, m]));
    // The robot's joints, then freeze and the behaviours once the world is picked.
    const tops = [...methods.keys()].filter((p) => /^\/robot\/(freeze|behavior_\d+)$/.test(p));
    assert.ok(tops.includes("/robot/freeze") && tops.includes("/robot/behavior_1"), tops.join(" "));
    assert.equal(methods.size, ports.inputs.length + tops.length);
    for (const input of ports.inputs) {
      const method = methods.get("/robot/" + input.label.replaceAll(" ", "_"));
      assert.ok(method, input.label);
      assert.equal(method.access, 3);
      assert.deepEqual(method.arguments.map((a) => [a.type, a.range.min, a.range.max]), [[OSCTypeSimple.INT, 0, 65535]]);
      assert.ok(method.description.startsWith(`${input.label} (joint ${input.defName}`), method.description);
      assert.match(method.description, /angle = \(value - \d+\) \/ [\d.]+ radians/);
    }
    for (const name of tops) {
      const method = methods.get(name);
      assert.deepEqual(method.arguments.map((a) => [a.type, a.range.min, a.range.max]), [[OSCTypeSimple.INT, 0, 1]]);
    }
    // The node of one input, and its attributes one at a time.
    const shoulder = `http://127.0.0.1:${host.query.port}/robot/robot_left_shoulder`;
    const node = await (await fetch(shoulder)).json();
    assert.equal(node.FULL_PATH, "/robot/robot_left_shoulder");
    assert.equal(node.VALUE, undefined, "no value before the figure took one");
    assert.deepEqual(await (await fetch(shoulder + "?TYPE")).json(), { TYPE: "i" });
    assert.deepEqual(await (await fetch(shoulder + "?RANGE")).json(), { RANGE: [{ MIN: 0, MAX: 65535 }] });
    assert.equal((await fetch(shoulder + "?TAGS")).status, 204, "an attribute it does not have");
    assert.equal((await fetch(shoulder + "?NONSENSE")).status, 400);
    assert.equal((await fetch(`http://127.0.0.1:${host.query.port}/robot/robot_tail`)).status, 404);
    assert.equal((await fetch(`http://127.0.0.1:${host.query.port}/robot/robot_tail`, { method: "POST" })).status, 405);
  } finally {
    await host.stop();
  }
});

// A ping answered: the server has read every message the client sent before it (a ping's
// own callback says only that it went out).
function roundTrip(client) {
  return new Promise((resolve) => {
    client.socket.once("pong", resolve);
    client.socket.ping();
  });
}

test("a LISTEN stream carries the values other doors give, once a frame, until IGNORE", async () => {
  const host = await startQuery();
  const udp = createSocket("udp4");
  try {
    const client = listen(host);
    await client.opened;
    client.command("LISTEN", "/robot/robot_left_shoulder");
    client.command("LISTEN", "/robot/robot_neck");
    client.command("LISTEN", "/robot/nowhere");  // no such address: let go
    await roundTrip(client);  // the server has read the commands before the values come
    // A value from the web panel, then one over OSC (a fader's position).
    const r = await fetch(`${host.base}/api/modules/robot/inputs/4`, {
      method: "POST", body: JSON.stringify({ value: 12345 }), headers: { "content-type": "application/json" } });
    assert.equal(r.status, 200);
    await waitFor(() => client.messages.length >= 1, 10, () => JSON.stringify(client.messages));
    assert.deepEqual(client.messages[0], { address: "/robot/robot_left_shoulder", value: 12345 });
    const position = Buffer.alloc(4);
    position.writeFloatBE(0.5);
    const address = Buffer.from("/robot/robot_neck\0\0\0");
    udp.send(Buffer.concat([address, Buffer.from(",f\0\0"), position]), host.oscPort, "127.0.0.1");
    await waitFor(() => client.messages.length >= 2, 10, () => JSON.stringify(client.messages));
    assert.deepEqual(client.messages[1], { address: "/robot/robot_neck", value: 32768 });
    const query = `http://127.0.0.1:${host.query.port}/robot/robot_neck?VALUE`;
    assert.deepEqual(await (await fetch(query)).json(), { VALUE: [32768] });

    // A burst of 200 over OSC: the stream keeps up with the newest, not every one.
    for (let i = 1; i <= 200; i++) udp.send(oscInt("/robot/4", 20000 + i), host.oscPort, "127.0.0.1");
    await waitFor(() => client.messages.at(-1).value === 20200, 10, () => JSON.stringify(client.messages.slice(-3)));
    assert.ok(client.messages.length < 2 + 50, `${client.messages.length} messages for a burst of 200`);

    // IGNORE: the neck no longer comes; the shoulder after it still does, so the neck's
    // value, sent first, would have been there before it.
    client.command("IGNORE", "/robot/robot_neck");
    const before = client.messages.length;
    await roundTrip(client);
    udp.send(oscInt("/robot/robot_neck", 111), host.oscPort, "127.0.0.1");
    udp.send(oscInt("/robot/4", 222), host.oscPort, "127.0.0.1");
    await waitFor(() => client.messages.length > before, 10);
    assert.deepEqual(client.messages.slice(before), [{ address: "/robot/robot_left_shoulder", value: 222 }]);
    client.socket.close();
    const { code, out } = await host.stop();
    assert.equal(code, 0);
    assert.ok(host.summary("oscquery values streamed") >= 4, out);
  } finally {
    udp.close();
    await host.stop();
  }
});

test("beyond loopback the OSCQuery server wants the token, as the panel does", async () => {
  const host = await startQuery(["--oscquery-host", "0.0.0.0"]);
  try {
    // No responder runs here (the test goes without one, so no multicast leaves): said.
    if (!existsSync("/run/avahi-daemon/socket"))
      assert.match(host.err, /oscquery: not announced over mDNS \(.*is avahi-daemon running\?\)/);
    const token = host.query.searchParams.get("token");
    assert.match(token ?? "", /^[0-9a-f]{32}$/, host.err);
    const base = `http://127.0.0.1:${host.query.port}/robot/freeze`;
    assert.equal((await fetch(base)).status, 401);
    assert.equal((await fetch(base + "?token=" + "0".repeat(32))).status, 401);
    assert.equal((await fetch(base + "?VALUE&token=" + token)).status, 204);
    assert.equal((await fetch(base, { headers: { authorization: "Bearer " + token } })).status, 200);
    const refused = new WebSocket(`ws://127.0.0.1:${host.query.port}/`);
    const status = await new Promise((resolve) => refused.on("unexpected-response", (q, response) => resolve(response.statusCode)));
    assert.equal(status, 401);
    const { out } = await host.stop();
    assert.equal(host.summary("oscquery requests refused"), 3, out);
  } finally {
    await host.stop();
  }
});

// The value an address holds, as OSCQuery answers it (undefined before one).
async function valueOf(host, address) {
  const r = await fetch(`http://127.0.0.1:${host.query.port}${address}?VALUE`);
  return r.status === 200 ? (await r.json()).VALUE[0] : undefined;
}

test("OSC over the WebSocket moves the figure as the OSC port does, back to others, not to itself", async () => {
  const host = await startQuery();
  const udp = createSocket("udp4");
  try {
    // An OSC sender seen before gets feedback at its address, in its form.
    const got = [];
    udp.on("message", (data) => got.push(readOscInt(data)));
    udp.send(oscInt("/robot/robot_neck", 100), host.oscPort, "127.0.0.1");
    await waitFor(async () => (await valueOf(host, "/robot/robot_neck")) === 100, 10);
    const sender = listen(host);
    const other = listen(host);
    await Promise.all([sender.opened, other.opened]);
    for (const client of [sender, other]) client.command("LISTEN", "/robot/robot_neck");
    await Promise.all([roundTrip(sender), roundTrip(other)]);
    sender.socket.send(oscFloat("/robot/robot_neck", 0.5), { binary: true });
    sender.socket.send(oscInt("/robot/4", 40000), { binary: true });
    await waitFor(() => other.messages.length >= 1, 10, () => "other: " + JSON.stringify(other.messages) + host.err);
    assert.deepEqual(other.messages[0], { address: "/robot/robot_neck", value: 32768 }, "a float is a fader's position");
    await waitFor(() => got.some((m) => m.address === "/robot/robot_neck"), 10, () => "feedback: " + JSON.stringify(got));
    assert.deepEqual(got.find((m) => m.address === "/robot/robot_neck"), { address: "/robot/robot_neck", value: 32768 });
    await waitFor(async () => (await valueOf(host, "/robot/robot_left_shoulder")) === 40000, 10);
    // Its own value is not streamed back to the client that sent it; a value from elsewhere is.
    await roundTrip(sender);
    udp.send(oscInt("/robot/robot_neck", 777), host.oscPort, "127.0.0.1");
    await waitFor(() => sender.messages.length >= 1, 10, () => JSON.stringify(sender.messages));
    assert.deepEqual(sender.messages, [{ address: "/robot/robot_neck", value: 777 }]);
    // What the OSC port refuses, this door refuses alike: counted, said once.
    sender.socket.send(oscInt("/nobody/4", 1), { binary: true });
    sender.socket.send(Buffer.from("not osc at all"), { binary: true });
    await roundTrip(sender);
    await waitFor(() => /nobody/.test(host.err), 10, () => host.err);
    const { code, out } = await host.stop();
    assert.equal(code, 0, host.err);
    assert.equal(host.summary("oscquery packets received"), 4, out);
    assert.equal(host.summary("oscquery packets dropped"), 0, out);
    assert.equal(host.summary("messages delivered"), 2 + 2, out);
    assert.equal(host.summary("malformed packets"), 1, out);
    assert.match(out, /set_rotation/);
  } finally {
    udp.close();
    await host.stop();
  }
});

test("a pose kept is a new address, told to the clients as PATH_CHANGED, and recalls the pose", async () => {
  const host = await startQuery();
  try {
    const client = listen(host);
    const notices = [];
    client.socket.on("message", (data, binary) => { if (!binary) notices.push(JSON.parse(data.toString())); });
    await client.opened;
    const udp = createSocket("udp4");
    udp.send(oscInt("/robot/robot_neck", 50000), host.oscPort, "127.0.0.1");
    const panel = new WebSocket(host.url.replace(/^http/, "ws").replace(/\/(\?|$)/, "/socket$1"), "marionette-panel");
    await new Promise((resolve, reject) => { panel.on("open", resolve); panel.on("error", reject); });
    await waitFor(async () => (await valueOf(host, "/robot/robot_neck")) === 50000, 10);
    panel.send(JSON.stringify({ type: "keep", module: "robot", pose: "nod" }));
    await waitFor(() => notices.length >= 1, 10, () => host.err);
    assert.deepEqual(notices, [{ COMMAND: "PATH_CHANGED", DATA: "/robot" }]);
    const pose = await (await fetch(`http://127.0.0.1:${host.query.port}/robot/pose:nod`)).json();
    assert.equal(pose.FULL_PATH, "/robot/pose:nod");
    assert.equal(pose.TYPE, "f");
    assert.equal(pose.ACCESS, 2);
    // The pose's address over the WebSocket recalls it (the neck back at 50000).
    udp.send(oscInt("/robot/robot_neck", 1), host.oscPort, "127.0.0.1");
    client.command("LISTEN", "/robot/robot_neck");
    await roundTrip(client);
    await waitFor(async () => (await valueOf(host, "/robot/robot_neck")) === 1, 10);
    client.socket.send(Buffer.concat([Buffer.from("/robot/pose:nod\0"), Buffer.from(",\0\0\0")]), { binary: true });
    await waitFor(async () => (await valueOf(host, "/robot/robot_neck")) === 50000, 10);
    assert.equal(notices.length, 1, "values change no path");
    udp.close();
    panel.close();
  } finally {
    await host.stop();
  }
});
