# The sample coded for the first chip family by rawpak (4-bit ADPCM and 8-bit
# u-law, with simulation WAVs), and for the second by the Speex path:
# levelgate, the outside Speex encoder, spexwrap, then spexplay back to a WAV.
set -euo pipefail

for method in "-c4" "-c8 -u"; do
  # shellcheck disable=SC2086 # the method is two options
  "$bin/rawpak" -i sample.wav $method -o pcm.qzb -o pcm.s -o pcm_sim.wav -r pcm.txt >/dev/null
  echo "rawpak $method: $(head -1 pcm.txt), $(sed -n 3p pcm.txt); .s rows: $(grep -c '\.word' pcm.s)"
  "$bin/rawpak" -i pcm.s -o pcm_back.wav >/dev/null
  if ! cmp -s pcm_sim.wav pcm_back.wav; then
    echo "  decoding pcm.s gave another WAV" >&2
    exit 1
  fi
  echo "  decoding pcm.s gives the same simulation WAV ($(soxi -D pcm_back.wav) s)"
done

# The builder hands the Speex encoder 16 kHz; the sample is 8 kHz, so it is resampled first.
sox sample.wav -r 16000 sample16.wav
"$bin/levelgate" sample16.wav temp.raw -k 1 -n
speexenc -w --rate 16000 --le temp.raw temp.spx 2>/dev/null
"$bin/spexwrap" -i temp.spx -o temp.s -r temp.txt -a ax -s .sdata -n sample -z -g 125
"$bin/spexplay" temp.s temp.wav
echo "Speex path: $(head -1 temp.txt), $(sed -n 3p temp.txt); decoded $(soxi -s temp.wav) samples at $(soxi -r temp.wav) Hz"
speexdec temp.spx ref.wav 2>/dev/null
echo "  speexdec of the same file: $(soxi -s ref.wav) samples (it leaves out the encoder's look-ahead)"
