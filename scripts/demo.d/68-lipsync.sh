# Lip sync as the sound-table builder asks for it: the sample aligned in batch mode with its text
# and without one (the phone loop), each track printed; then the editor on the aligned track,
# kept as build/demo/lipsync-edit.png.
set -euo pipefail
cp sample.wav loop.wav
printf 'sample.wav {The quick brown fox jumps over the lazy dog.}\nloop.wav ""\n' > lipsync.lst
run() { if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1024x768x24" "$@"; fi; }
MARVISH_AUDIO=null run "$bin/glossaly" -batch lipsync.lst > lipsync.out 2> lipsync.err
for prj in sample.prj loop.prj; do
  echo "$prj: $(/usr/bin/python3 "$root/testing/fixtures/lipsync/trackfile.py" read "$prj" | awk 'NR == 1 { text = $0; next }
    { n++; if ($2 > top) top = $2; last = $1 } END { printf "%d keys to %d ms, widest %d %%, text \"%s\"", n, last, top, text }')"
done
echo "words: $(grep -m1 '^forcealign: ' lipsync.out | tclsh8.6 <(echo 'gets stdin l; puts [lmap w [lindex [string range $l 12 end] 2] {lindex $w 2}]'))"
cat > edit.tcl <<'TCL'
set me [tk appname]
for {set i 0} {$i < 600 && ![info exists app]} {incr i} {
  foreach a [winfo interps] {
    if {$a ne $me && ![catch {send $a {expr {$Data(tracks) ne ""}}} ok] && $ok} { set app $a }
  }
  after 50
}
send $app {update}
exec xwd -silent -id [send $app {wm frame .}] -out lipsync-edit.xwd
send -async $app {after idle exit}
exit 0
TCL
cat > edit.sh <<'SH'
MARVISH_AUDIO=null "$1" -edit sample.wav sample.prj > edit.out 2> edit.err & pid=$!
"$1" edit.tcl
wait $pid
SH
run sh edit.sh "$bin/glossaly"
convert lipsync-edit.xwd "$out/lipsync-edit.png"
echo "screenshot: $out/lipsync-edit.png ($(stat -c %s "$out/lipsync-edit.png") bytes)"
