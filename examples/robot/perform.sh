#!/usr/bin/env bash
# Records robot-take.session: a short performance played on a live run by oscsend (from
# liblo-tools), as a person at an OSC controller would play it. Run from the top of the
# tree after a build; the take it leaves replays with
#   build/bin/marionette-host run examples/robot/robot-take.session --video out.mp4
set -euo pipefail
cd "$(dirname "$0")"
host=${1:-../../build/bin/marionette-host}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'new m\nopen m\npick m %s\nsave %s\n' "$PWD/robot.wrl" "$work/robot.net" >"$work/make.session"
"$host" run "$work/make.session"
"$host" live "$work/robot.net" --osc-port 0 --open --record robot-take.session 2>"$work/err" &
live=$!
until grep -q "listening on" "$work/err"; do sleep 0.05; done
port=$(sed -n 's|.*listening on osc.udp://[^:]*:\([0-9]*\)/.*|\1|p' "$work/err")
send() { oscsend localhost "$port" "/m/$1" i "$2"; }
pause() { sleep "$1"; }

pause 0.4
send robot_body 36000; pause 0.3          # turns a little to its left
send robot_neck 24000; pause 0.4          # and looks to its right
send behavior_1 1; pause 2.0              # waves
send behavior_2 1; pause 2.4              # walks in place
send robot_neck 32768; pause 0.2
send behavior_4 1; pause 1.8              # jumping jacks
send freeze 0; pause 0.6                  # holds the pose
for value in 32768 30000 26000 22000 20000; do send robot_left_knee "$value"; pause 0.1; done
send behavior_3 1; pause 1.5              # nods
send freeze 0; pause 0.2
send robot_left_shoulder 49160; send robot_right_shoulder 16376; pause 0.8   # arms straight out
send robot_left_shoulder 32768; send robot_right_shoulder 32768
send robot_left_knee 0; send robot_body 32768; pause 0.6                     # at rest
kill -INT "$live"
wait "$live"
