#!/usr/bin/env bash
# Sets up, builds, and plays the example session: the robot is posed, its behaviours
# switched and its pictures written to examples/robot/out/; then the example's recorded
# take is rendered to examples/robot/out/robot.mp4.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
mkdir -p examples/robot/out
build/bin/marionette-host run examples/robot/robot.session "$@"
build/bin/marionette-host run examples/robot/robot-take.session --video examples/robot/out/robot.mp4
ls -l examples/robot/out
