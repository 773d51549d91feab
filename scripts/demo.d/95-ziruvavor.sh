# The module configurator connects to the simulated module on a pseudo-terminal,
# under a virtual X server of its own; keys typed by xdotool go down to group 3,
# add a command and name it LED. The module's content is printed and a
# screenshot of the window kept in the demo's output folder.
set -euo pipefail
sim=$root/build/rel/testing/bin/vocamod-sim
printf '%s\n' 'id D' 'command 3 GO 0 0' 'command 3 STOP 0 0' 'sound DEMO 4' > module.txt
"$sim" module.txt dump.txt > sim.out &
simpid=$!
frames=$(mktemp -d)
trap 'kill "$simpid" 2>/dev/null || true; rm -rf "$frames"' EXIT
for _ in $(seq 100); do grep -q '^pty ' sim.out && break; sleep 0.1; done
pty=$(sed -n 's/^pty //p' sim.out)
mkdir -p "config/Arvenna/Vocamod Ziruvavor"
printf '[Settings]\nComPort=%s\n' "$pty" > "config/Arvenna/Vocamod Ziruvavor/Settings.ini"

cat > drive.sh <<'SH'
set -euo pipefail
# The module's dump, asked for afresh, until it holds what was asked.
await() {
  for _ in $(seq 300); do
    rm -f dump.txt
    kill -USR1 "$simpid"
    for _ in $(seq 50); do [ -s dump.txt ] && break; sleep 0.02; done
    grep -q -- "$1" dump.txt && return 0
    sleep 0.1
  done
  echo "the module never saw: $1" >&2
  return 1
}
mkdir -m 700 -p "$frames/run"
XDG_CONFIG_HOME=$PWD/config XDG_RUNTIME_DIR=$frames/run QUENLAR_SERIAL_PORTS=$pty "$bin/Vocamod-Ziruvavor" &
app=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --name 'Vocamod Ziruvavor - v' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
xdotool windowfocus --sync "$window"
xdotool key --delay 150 alt+f c
await 'p D B'
xdotool key --delay 150 Down Down Down
xdotool key --delay 150 alt+e a
await 'g D C <o'
sleep 1.5  # the label editor opens once the reader's pass has ended
xdotool type --delay 100 led
xdotool key Return
await 'n D C D L E D <o'
sleep 1
geometry=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')
cp "$frames/Xvfb_screen0" screen.xwd
xdotool windowfocus --sync "$window"
xdotool key --delay 150 alt+f d
await 'o @ <o'
xdotool key --delay 150 alt+f x
wait "$app"
echo "$geometry" > geometry.txt
SH
simpid=$simpid pty=$pty frames="$frames" bin="$bin" xvfb-run -a -s "-screen 0 1024x768x24 -fbdir $frames" bash drive.sh
kill -TERM "$simpid"
wait "$simpid" || true
python3 "$root/scripts/xwd2png" screen.xwd "$out/Vocamod-Ziruvavor.png" $(cat geometry.txt)
echo "The simulated module now holds:"
grep '^command' dump.txt
echo "Vocamod-Ziruvavor added and named a command; screenshot of its window: $out/Vocamod-Ziruvavor.png"
