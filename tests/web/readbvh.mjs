// Reads a BVH file with three.js's BVHLoader (a reader that is not ours) and prints what it
// found as JSON: the bones with their parents, and the clip's frames. For the desktop's
// Export motion test.
import { readFileSync } from "node:fs";
import { BVHLoader } from "three/examples/jsm/loaders/BVHLoader.js";

const { skeleton, clip } = new BVHLoader().parse(readFileSync(process.argv[2], "utf8"));
const bones = skeleton.bones.filter((b) => b.name !== "ENDSITE").map((b) => [b.name, b.parent?.name ?? null]);
const track = clip.tracks.find((t) => t.name.endsWith(".quaternion"));
console.log(JSON.stringify({ bones, frames: track ? track.times.length : 0, duration: clip.duration }));
