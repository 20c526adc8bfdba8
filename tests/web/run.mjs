// Runs one of the web panel's test files with node's test runner, once the npm packages
// that scripts/setup.sh installs (npm ci) are there. Without them the test is skipped
// (exit 77), except in CI, where their absence is a failure.
import { existsSync } from "node:fs";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const file = path.join(here, process.argv[2] + ".test.mjs");
for (const needed of ["puppeteer-core", "ws", "oscquery", "three"]) {
  if (!existsSync(path.join(here, "node_modules", needed))) {
    console.log(`the npm package ${needed} is not installed (run scripts/setup.sh, or npm ci in tests/web)`);
    process.exit(process.env.CI ? 1 : 77);
  }
}
const run = spawnSync(process.execPath, ["--test", "--test-concurrency=1", file], { stdio: "inherit" });
process.exit(run.status ?? 1);
