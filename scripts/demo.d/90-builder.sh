# The sound-table builder opens a small project of the sample in its window,
# under a virtual X server of its own, selects the sound and compresses it from
# the Compress menu; screenshots of the window and of the compression's log
# are kept in the demo's output folder; then it builds the project from the
# Build menu and keeps the include files and the report's screenshot, and
# downloads it to the simulated demonstration board (boardsim), keeping the
# finished download window's screenshot and checking the board's flash.
set -euo pipefail
mkdir -p project/waves
cp sample.wav project/waves/hello.wav
rate=$(soxi -r project/waves/hello.wav)
samples=$(soxi -s project/waves/hello.wav)
stamp=$(date -r project/waves/hello.wav '+%Y-%m-%d %H:%M:%S')
# A project as the builder writes it: CR LF lines, the wave stored relative to the project.
{
  printf '%s\r\n' '[Misc]' Target 0 AddressSpace '"CONST"' \
    '[EndMisc]' '[Sound]' Handle 1 SrcName '".\waves\hello.wav"' SrcSampleRate "$rate" SrcSize "$samples" \
    SrcDateTime "#$stamp#" Type 0 Checked '#TRUE#' LabelName '"hello"' CmpType '"QZ-6"' CmpRate 8000 Volume 100 \
    Comment '"The quick brown fox"' '[EndSound]' '[Sound]' Handle 2 Type 1 Checked '#TRUE#' LabelName '"greet"' \
    Comment '"hello $200 hello"' '[EndSound]' '[Description]' '"A project of the demo sample"'
} > project/demo.qxp

frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
# The server writes its screen into $frames as an XWD file; the script shows
# the window, waits for its title, and takes the picture from that file.
cat > shoot.sh <<'SH'
set -euo pipefail
mkdir -m 700 -p "$frames/run"
# The board on a pseudo-terminal as port 3, the build's chip library with its test applications.
"$bin/../testing/bin/boardsim" --kelvane --dump "$PWD/flash.bin" > boardsim.out &
board=$!
trap 'kill "$board" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  if [ -s boardsim.out ]; then break; fi
  sleep 0.1
done
mkdir -p config/Sonaplex5
printf '%s\n' '[Configuration]' "\"ComPort\"=\"3\"" "\"TechLibraryPath\"=\"$bin/../chiplib\"" \
  '[Ports]' "\"Com3\"=\"$(head -1 boardsim.out)\"" > config/Sonaplex5/settings.ini
HOME=$PWD XDG_CONFIG_HOME=$PWD/config XDG_RUNTIME_DIR=$frames/run "$bin/Sonaplex5" project/demo.qxp &
app=$!
for _ in $(seq 100); do
  if xwininfo -root -tree | grep -q '"Quenlar Sonaplex 5 - demo.qxp"'; then break; fi
  sleep 0.1
done
sleep 1
geometry=$(xwininfo -name "Quenlar Sonaplex 5 - demo.qxp" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')
cp "$frames/Xvfb_screen0" screen.xwd
echo "$geometry" > geometry.txt
# Edit > Select all files, then Compress > Compress, from the keyboard.
main=$(xdotool search --name "Quenlar Sonaplex 5 - demo.qxp" | head -1)
xdotool windowfocus --sync "$main" || true
xdotool key alt+e
sleep 0.3
xdotool key s
sleep 0.3
xdotool key alt+c
sleep 0.3
xdotool key Return
for _ in $(seq 100); do
  if compgen -G "project/demo_sim/*.wav" >/dev/null; then break; fi
  sleep 0.1
done
sleep 1
xwininfo -name "Compressing" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}' > compress-geometry.txt
cp "$frames/Xvfb_screen0" compress.xwd
# The compression's OK, then Build > Build and the options dialog's OK.
cw=$(xdotool search --name "Compressing" | head -1)
xdotool windowfocus --sync "$cw" || true
xdotool key alt+o
sleep 0.5
xdotool windowfocus --sync "$main" || true
xdotool key alt+b
sleep 0.3
xdotool key b
sleep 0.5
xdotool key Return
for _ in $(seq 100); do
  if [ -f project/DEMO.H ]; then break; fi
  sleep 0.1
done
sleep 1
xwininfo -name "Build Project" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}' > build-geometry.txt
cp "$frames/Xvfb_screen0" build.xwd
bw=$(xdotool search --name "Build Project" | head -1)
xdotool windowfocus --sync "$bw" || true
xdotool key alt+o
sleep 0.5
# Build > Download (the menu's last entry); the download deletes temp_.cfl once verified.
xdotool windowfocus --sync "$main" || true
xdotool key alt+b
sleep 0.3
xdotool key Up Return
for _ in $(seq 300); do
  if [ -f project/DEMO.hex ] && [ ! -f project/temp_.cfl ]; then break; fi
  sleep 0.1
done
sleep 1
xwininfo -name "Download" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}' > download-geometry.txt
cp "$frames/Xvfb_screen0" download.xwd
dw=$(xdotool search --name "^Download$" | head -1)
xdotool windowfocus --sync "$dw" || true
xdotool key alt+o
sleep 0.5
kill "$app"
wait "$app" 2>/dev/null || true
kill "$board"
wait "$board" 2>/dev/null || true
SH
frames="$frames" bin="$bin" xvfb-run -a -s "-screen 0 1024x768x24 -fbdir $frames" bash shoot.sh

# The window's part of the screen, as PNG.
python3 "$root/scripts/xwd2png" screen.xwd "$out/Sonaplex5.png" $(cat geometry.txt)
echo "Sonaplex5 showed project/demo.qxp; screenshot of its window: $out/Sonaplex5.png"
sim=$(compgen -G "project/demo_sim/*.wav" | head -1)
cmp=$(compgen -G "project/demo_cmp/*.mca" | head -1)
if [ -z "$sim" ] || [ -z "$cmp" ]; then
  echo "Sonaplex5 did not compress the sample" >&2
  exit 1
fi
python3 "$root/scripts/xwd2png" compress.xwd "$out/Sonaplex5-frmCompress.png" $(cat compress-geometry.txt)
echo "Sonaplex5 compressed it to $cmp ($(wc -c < "$cmp") bytes of source); its simulation $sim:" \
  "$(soxi -D "$sim") s at $(soxi -r "$sim") Hz; the log: $out/Sonaplex5-frmCompress.png"
if [ ! -f project/DEMO.INC ] || [ ! -f project/DEMO.H ] || [ ! -f project/DEMO.MCO ]; then
  echo "Sonaplex5 did not build the project" >&2
  exit 1
fi
cp project/DEMO.INC project/DEMO.H "$out/"
python3 "$root/scripts/xwd2png" build.xwd "$out/Sonaplex5-frmBuild.png" $(cat build-geometry.txt)
echo "Sonaplex5 built the project: DEMO.MCO ($(wc -c < project/DEMO.MCO) bytes), $out/DEMO.INC and" \
  "$out/DEMO.H; the report: $out/Sonaplex5-frmBuild.png"
if [ ! -f project/DEMO.hex ] || [ -f project/temp_.cfl ] || [ ! -f flash.bin ]; then
  echo "Sonaplex5 did not download the project to the simulated board" >&2
  exit 1
fi
python3 "$root/scripts/xwd2png" download.xwd "$out/Sonaplex5-frmDownload.png" $(cat download-geometry.txt)
top=$(srec_info project/DEMO.hex -intel | tail -1 | awk '{print $NF}')
srec_cat project/DEMO.hex -intel -fill 0xFF 0 $((0x$top + 1)) -o image.bin -binary
if ! cmp -s image.bin <(head -c $((0x$top + 1)) flash.bin); then
  echo "the simulated board's flash differs from DEMO.hex" >&2
  exit 1
fi
echo "Sonaplex5 downloaded DEMO.hex ($((0x$top + 1)) bytes) to the simulated board; its flash equals the image;" \
  "the window: $out/Sonaplex5-frmDownload.png"
