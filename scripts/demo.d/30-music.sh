# A short song made as MIDI, converted for the chip's player, its instruments
# taken from the standard library, rendered as the chip plays it; and the sample
# as a looped voice-over table.
set -euo pipefail
lib=$root/build/rel/chiplib/data/music/instruments/standard
cat > song.csv <<'CSV'
0, 0, Header, 1, 3, 480
1, 0, Start_track
1, 0, Tempo, 500000
1, 3840, End_track
2, 0, Start_track
2, 0, Program_c, 0, 73
2, 0, Note_on_c, 0, 72, 100
2, 470, Note_off_c, 0, 72, 0
2, 480, Note_on_c, 0, 76, 100
2, 950, Note_off_c, 0, 76, 0
2, 960, Note_on_c, 0, 79, 100
2, 1910, Note_off_c, 0, 79, 0
2, 1920, Note_on_c, 0, 77, 100
2, 2390, Note_off_c, 0, 77, 0
2, 2400, Note_on_c, 0, 74, 100
2, 2870, Note_off_c, 0, 74, 0
2, 2880, Note_on_c, 0, 72, 100
2, 3830, Note_off_c, 0, 72, 0
2, 3840, End_track
3, 0, Start_track
3, 0, Note_on_c, 9, 36, 110
3, 240, Note_off_c, 9, 36, 0
3, 960, Note_on_c, 9, 38, 100
3, 1200, Note_off_c, 9, 38, 0
3, 1920, Note_on_c, 9, 36, 110
3, 2160, Note_off_c, 9, 36, 0
3, 2880, Note_on_c, 9, 38, 100
3, 3120, Note_off_c, 9, 38, 0
3, 3840, End_track
0, 0, End_of_file
CSV
csvmidi song.csv song.mid
"$bin/scorecast" song.mid song.mca SONG -v >/dev/null
"$bin/tunelist" song.mca >/dev/null
printf '"%s"\n' "$lib/flute.zon" "$lib/drums.zon" > zones.lst
echo song.txt > use.lst
"$bin/bankmold" zones.lst bank BANK -u use.lst >/dev/null
"$bin/tunerender" -s song.mca -i bank.mca -o song.wav -r song.log -n song_n.mca >/dev/null
echo "MIDI song  $(sed -n 3p song.log), $(sed -n 4p song.log), preview $(soxi -D song.wav) s at $(soxi -r song.wav) Hz"
"$bin/loopforge" sample.wav vom.mca VOM -4 -i -s vom.wav >/dev/null
echo "Voice-over four-bit table $(grep -c '^.DB1' vom.mca) rows, simulation $(soxi -D vom.wav) s"
