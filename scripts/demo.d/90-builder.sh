# The sound-table builder opens a small project of the sample in its window,
# under a virtual X server of its own, and a screenshot of the window is kept
# in the demo's output folder.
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
HOME=$PWD XDG_CONFIG_HOME=$PWD/config XDG_RUNTIME_DIR=$frames/run "$bin/Sonaplex5" project/demo.qxp &
app=$!
for _ in $(seq 100); do
  if xwininfo -root -tree | grep -q '"Quenlar Sonaplex 5 - demo.qxp"'; then break; fi
  sleep 0.1
done
sleep 1
geometry=$(xwininfo -name "Quenlar Sonaplex 5 - demo.qxp" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')
cp "$frames/Xvfb_screen0" screen.xwd
kill "$app"
wait "$app" 2>/dev/null || true
echo "$geometry" > geometry.txt
SH
frames="$frames" bin="$bin" xvfb-run -a -s "-screen 0 1024x768x24 -fbdir $frames" bash shoot.sh

# The window's part of the screen, as PNG.
python3 - "$out/Sonaplex5.png" <<'PY'
import struct, sys, zlib
data = open("screen.xwd", "rb").read()
head = struct.unpack(">25I", data[:100])
size, width, height, order, bpp, line, ncolors = head[0], head[4], head[5], head[7], head[11], head[12], head[19]
masks = head[14:17]
pixels = data[size + 12 * ncolors:]
x, y, w, h = map(int, open("geometry.txt").read().split())
w, h = min(w, width - x), min(h, height - y)
def channel(value, mask):
    shift = (mask & -mask).bit_length() - 1
    return ((value & mask) >> shift) * 255 // (mask >> shift)
rows = []
fmt = "<I" if order == 0 else ">I"
for r in range(y, y + h):
    row = bytearray(b"\0")
    for c in range(x, x + w):
        v = struct.unpack_from(fmt, pixels, r * line + c * bpp // 8)[0]
        row += bytes(channel(v, m) for m in masks)
    rows.append(bytes(row))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
echo "Sonaplex5 showed project/demo.qxp; screenshot of its window: $out/Sonaplex5.png"
