#!/usr/bin/env bash
# Writes the MIDI and song seeds: scorecast's CSV fixtures (and a format-0 file with
# bends, controllers and programs) through Debian's csvmidi, and the songs the built
# scorecast makes of them, prefixed by the carrier byte of the song_text target.
# Usage: make_seeds.sh BIN_FOLDER (build/rel/bin); run from the repository's top.
set -euo pipefail
bin=$(realpath "$1")
midi=tools/scorecast/fuzz/seeds/midi_file
songs=tools/tunelist/fuzz/seeds/song_text
mkdir -p "$midi" "$songs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tools/scorecast/tests/fixtures/three_tracks.csv "$work/"
cat >"$work/format0.csv" <<'CSV'
0, 0, Header, 0, 1, 96
1, 0, Start_track
1, 0, Tempo, 400000
1, 0, Program_c, 0, 40
1, 0, Program_c, 9, 0
1, 0, Control_c, 0, 7, 100
1, 0, Note_on_c, 0, 60, 90
1, 12, Note_on_c, 9, 36, 100
1, 24, Pitch_bend_c, 0, 9000
1, 48, Note_off_c, 0, 60, 0
1, 50, Note_on_c, 9, 36, 0
1, 400, End_track
0, 0, End_of_file
CSV
for csv in "$work"/*.csv; do
  name=$(basename "$csv" .csv)
  csvmidi "$csv" "$midi/$name.mid"
  (cd "$work" && "$bin/scorecast" "$(realpath --relative-to="$work" "$OLDPWD/$midi/$name.mid")" "$name.mca" SONG >/dev/null)
  { printf '\0'; cat "$work/$name.mca"; } >"$songs/$name.mca"
done
