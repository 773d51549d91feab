# Links the assembled sounds into one image with a map, checks the HEX with srecord,
# and makes the audio tokens the module configurator plays.
set -euo pipefail
shopt -s nullglob
modules=()
for m in *.mco; do modules+=(-r "$m"); done
if [ ${#modules[@]} -gt 0 ]; then
  "$bin/imagesmith" -m image.map "${modules[@]}" -b image.bin -h image.hex
  grep '^Placing segment' image.map | sed 's/^/  /'
  echo "  image.bin: $(stat -c %s image.bin) bytes; $(srec_info image.hex -Intel | grep -i '^Data' | tr -s ' ')"
fi
"$bin/chirpmint" 4 0 3 token -u 6 -d 6 -a 3
for w in token_*.wav; do
  echo "  $w: $(soxi -s "$w") samples at $(soxi -r "$w") Hz"
done
