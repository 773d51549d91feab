# The generated face loaded as the lip-sync application loads it, its jaw
# opened by a vis_A track; the window at 0, 150 and 300 ms is kept as
# build/demo/face-<ms>.png.
set -euo pipefail
cat > face.tcl <<'TCL'
package require Morph
package require Rtcl
wm geometry . +0+0
Morph create .face -width 250 -height 250
pack .face -expand 1 -fill both
set model [file join $env(MARVISH_PREFIX) apps face.fob]
source [file join $env(root) testing fixtures face load_face.tcl]
.face setObject $face
.face activateScene $scene {7.5 .6667 2 50}
update
.face markPosition 0 0
.face rotate -5 0
.face zoom 5
Morph addtrack $face vis_A {{0 0} {300 100} {600 0}}
foreach t {0 150 300} {
    .face select
    Morph show $scene $t
    update
    image create photo shot
    .face.face.togl takephoto shot
    shot write $::env(out)/face-$t.png.part -format png
    file rename -force $::env(out)/face-$t.png.part $::env(out)/face-$t.png
    image delete shot
}
puts "face: [Morph objectinfo -vertices -faces $face]; [lindex [Morph vendor] 1]"
exit 0
TCL
if [ -n "${DISPLAY:-}" ]; then
  out="$out" root="$root" "$bin/glossaly" face.tcl
else
  out="$out" root="$root" xvfb-run -a "$bin/glossaly" face.tcl
fi
for t in 0 150 300; do echo "screenshot: $out/face-$t.png ($(stat -c %s "$out/face-$t.png") bytes)"; done
