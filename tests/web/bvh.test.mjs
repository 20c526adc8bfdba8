// BVH written by the host read by a reader that is not ours: three.js's BVHLoader in
// node. A take of the robot is rendered to BVH by the real program; every file parses,
// the skeleton's bones, parents and offsets are the robot's joints and centres, and the
// clip's quaternion tracks at several frames turn each joint by the angle its values
// give (to 1e-4 degrees).
import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { BVHLoader } from "three/examples/jsm/loaders/BVHLoader.js";
import { robotWorld, sourceDir, runHost } from "./lib.mjs";

// The robot's joint tree as its world gives it: DEF name, parent, centre (metres).
const robot = [
  ["hip", null, [0, 0.95, 0]], ["spine", "hip", [0, 1.03, 0]], ["neck", "spine", [0, 1.47, 0]],
  ["skull", "neck", [0, 1.55, 0]], ["l_shoulder", "spine", [0.23, 1.42, 0]], ["l_elbow", "l_shoulder", [0.24, 1.13, 0]],
  ["l_wrist", "l_elbow", [0.24, 0.88, 0]], ["r_shoulder", "spine", [-0.23, 1.42, 0]], ["r_elbow", "r_shoulder", [-0.24, 1.13, 0]],
  ["r_wrist", "r_elbow", [-0.24, 0.88, 0]],
];

// The joints the take moves: input, node, axis, offset and divisor as the robot's
// description gives them (the swing texts "*", "+", ".").
const moved = [
  { input: 4, node: "l_shoulder", axis: "z", offset: 32768, divisor: 10435.6689453125 },
  { input: 6, node: "l_elbow", axis: "x", offset: 65535, divisor: 20871.337890625 },
  { input: 3, node: "skull", axis: "x", offset: 32768, divisor: 41742.67578125 },
];
// (time, input, value): what the take sends.
const sends = [
  [0, 4, 40000], [0, 6, 60000], [0.13, 3, 40000], [0.3, 4, 20000], [0.31, 6, 50123], [0.52, 4, 65535], [0.52, 3, 1],
];
const fps = 25, seconds = 0.8;

function takeScript() {
  let text = `new robot\nopen robot\npick robot ${robotWorld}\n`, now = 0;
  for (const [time, input, value] of sends) {
    if (time > now) { text += `advance ${(time - now).toFixed(6)}\n`; now = time; }
    text += `send robot ${input} ${value}\n`;
  }
  return text + `advance ${(seconds - now).toFixed(6)}\n`;
}

// The value an input holds at a time: the last sent at or before it.
function valueAt(input, time) {
  let value = null;
  for (const [t, i, v] of sends) if (i === input && t <= time + 1e-9) value = v;
  return value;
}

test("a take's BVH reads in three.js's BVHLoader as the robot moved", () => {
  const dir = mkdtempSync(path.join(tmpdir(), "bvh-"));
  try {
    writeFileSync(path.join(dir, "take.session"), takeScript());
    const run = runHost(
      ["run", path.join(dir, "take.session"), "--bvh", path.join(dir, "take.bvh"), "--fps", String(fps), "--quiet"],
      { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    const text = readFileSync(path.join(dir, "take.bvh"), "utf8");
    const { skeleton, clip } = new BVHLoader().parse(text);

    const bones = skeleton.bones.filter((b) => b.name !== "ENDSITE");
    const byName = new Map(bones.map((b) => [b.name, b]));
    for (const [name, parent, centre] of robot) {
      const bone = byName.get(name);
      assert.ok(bone, name);
      assert.equal(parent === null ? null : bone.parent?.name, parent, name);
      const from = parent === null ? [0, 0, 0] : robot.find((j) => j[0] === parent)[2];
      // Offsets in centimetres from the parent's centre (the root's from the origin).
      for (const [c, axis] of ["x", "y", "z"].entries())
        assert.ok(Math.abs(bone.position[axis] - (centre[c] - from[c]) * 100) < 1e-3, `${name}.${axis}`);
    }
    assert.equal(clip.tracks.find((t) => t.name === "hip.quaternion").times.length, Math.round(seconds * fps) + 1);

    for (const joint of moved) {
      const track = clip.tracks.find((t) => t.name === `${joint.node}.quaternion`);
      assert.ok(track, joint.node);
      for (const k of [0, 3, 4, 7, 8, 12, 13, 20]) {
        assert.ok(Math.abs(track.times[k] - k / fps) < 1e-6);  // the track keeps single precision
        const [x, y, z, w] = track.values.slice(4 * k, 4 * k + 4);
        const along = { x, y, z }[joint.axis];
        // The track turns about the joint's axis only, by the angle of its value.
        for (const other of ["x", "y", "z"].filter((a) => a !== joint.axis))
          assert.ok(Math.abs({ x, y, z }[other]) < 1e-12, `${joint.node} frame ${k}`);
        const degrees = (2 * Math.atan2(along, w) * 180) / Math.PI;
        const value = valueAt(joint.input, k / fps);
        const want = value === null ? 0 : (Math.fround((value - joint.offset) / joint.divisor) * 180) / Math.PI;
        assert.ok(Math.abs(degrees - want) < 1e-4, `${joint.node} frame ${k}: ${degrees} != ${want}`);
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("with two figures, each has a file of its own, and both parse", () => {
  const dir = mkdtempSync(path.join(tmpdir(), "bvh-"));
  try {
    writeFileSync(path.join(dir, "two.session"),
      `new robot\nopen robot\npick robot ${robotWorld}\nnew other\nopen other\npick other ${robotWorld}\n` +
      "send robot 4 40000\nsend other 4 20000\nadvance 0.2\n");
    const run = runHost(
      ["run", path.join(dir, "two.session"), "--bvh", path.join(dir, "two.bvh"), "--fps", "10", "--quiet"],
      { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    for (const [name, value] of [["robot", 40000], ["other", 20000]]) {
      const { skeleton, clip } = new BVHLoader().parse(readFileSync(path.join(dir, `two-${name}.bvh`), "utf8"));
      assert.deepEqual(skeleton.bones.map((b) => b.name).slice(0, 4), ["hip", "spine", "neck", "skull"]);
      const track = clip.tracks.find((t) => t.name === "l_shoulder.quaternion");
      assert.equal(track.times.length, 3);
      const [, , z, w] = track.values.slice(8, 12);
      const want = (Math.fround((value - 32768) / 10435.6689453125) * 180) / Math.PI;
      assert.ok(Math.abs((2 * Math.atan2(z, w) * 180) / Math.PI - want) < 1e-4, name);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("live --record-bvh writes the BVH that `run TAKE --bvh` makes of the take it recorded", () => {
  const dir = mkdtempSync(path.join(tmpdir(), "bvh-"));
  try {
    // A clip played by the wall clock gives the run motion without a sender.
    const live = runHost(
      ["live", robotWorld, "--osc-port", "0", "--open", "--bvh", path.join(sourceDir, "tests/fixtures/motion/swing.bvh"),
        "--record", path.join(dir, "take.session"), "--record-bvh", path.join(dir, "live.bvh"), "--fps", "20",
        "--duration", "0.6"],
      { encoding: "utf8", timeout: 120000 });
    assert.equal(live.status, 0, live.stderr);
    const run = runHost(
      ["run", path.join(dir, "take.session"), "--bvh", path.join(dir, "run.bvh"), "--fps", "20", "--quiet"],
      { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    const made = readFileSync(path.join(dir, "live.bvh"), "utf8");
    assert.equal(made, readFileSync(path.join(dir, "run.bvh"), "utf8"));

    const { skeleton, clip } = new BVHLoader().parse(made);
    const bones = new Map(skeleton.bones.map((b) => [b.name, b]));
    for (const [name, parent] of robot) assert.equal(bones.get(name)?.parent?.name ?? null, parent, name);
    const frames = Number(/^Frames: (\d+)$/m.exec(made)[1]);
    assert.ok(frames >= Math.round(0.6 * 20), made.slice(0, 200));
    const track = clip.tracks.find((t) => t.name === "l_shoulder.quaternion");
    assert.equal(track.times.length, frames);
    // The clip swung the left arm: the shoulder's track turns.
    const turns = new Set();
    for (let k = 0; k < frames; ++k) turns.add(track.values[4 * k + 2].toFixed(6));
    assert.ok(turns.size > 1, "the left shoulder never moved in the live run's BVH");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("live --record-bvh without --record is refused before the run", () => {
  const live = runHost(
    ["live", robotWorld, "--osc-port", "0", "--record-bvh", "x.bvh"], { encoding: "utf8" });
  assert.equal(live.status, 2, live.stderr);
  assert.match(live.stderr, /--record-bvh requires --record/);
});

test("a robot whose frames turn between joints reads in three.js turning about its axes in the figure's frame", () => {
  const dir = mkdtempSync(path.join(tmpdir(), "bvh-"));
  try {
    copyFileSync(path.join(sourceDir, "tests/fixtures/describe/zup-robot.wrl"), path.join(dir, "zup-robot.wrl"));
    const host = (args) => runHost(args, { encoding: "utf8", cwd: dir });
    let run = host(["describe", "zup-robot.wrl"]);
    assert.equal(run.status, 0, run.stderr);
    writeFileSync(path.join(dir, "take.session"),
      "new r\nopen r\npick r zup-robot.wrl\nsend r 1 30000\nsend r 4 45000\nadvance 0.1\n");
    run = host(["run", "take.session", "--bvh", "take.bvh", "--fps", "10", "--quiet"]);
    assert.equal(run.status, 0, run.stderr);
    const { clip } = new BVHLoader().parse(readFileSync(path.join(dir, "take.bvh"), "utf8"));
    // The shoulder pitch turns about the world's -y, up being z: BVH's Z. The wrist pitch
    // about the world's x: X. Each by its value's angle (swing "+-").
    for (const [node, axis, value] of [["J2_SHOULDER_PITCH", "z", 30000], ["J5_WRIST_PITCH", "x", 45000]]) {
      const track = clip.tracks.find((t) => t.name === `${node}.quaternion`);
      assert.ok(track, node);
      const [x, y, z, w] = track.values.slice(0, 4);
      for (const other of ["x", "y", "z"].filter((a) => a !== axis))
        assert.ok(Math.abs({ x, y, z }[other]) < 1e-12, `${node}: ${[x, y, z, w]}`);
      const degrees = (2 * Math.atan2({ x, y, z }[axis], w) * 180) / Math.PI;
      const want = (Math.fround((value - 32768) / 20871.337890625) * 180) / Math.PI;
      assert.ok(Math.abs(degrees - want) < 1e-4, `${node}: ${degrees} != ${want}`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
