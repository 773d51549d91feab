# Codes the sample with pulvex (QZW, at 8000 Hz since the sample is narrowband),
# decodes it back and assembles the source.
set -euo pipefail
"$bin/pulvex" -l -n SND -s SEG_SND -r qzw.txt -i sample.wav -o qzw.mca -o qzw.wav >/dev/null
line="QZW        $(sed -n 1p qzw.txt), $(sed -n 3p qzw.txt | tr -s ' '), simulation of $(stat -c %s qzw.wav) bytes"
if [ -x "$bin/asmolder" ]; then
  "$bin/asmolder" qzw.mca >/dev/null
  line="$line, object module of $(stat -c %s qzw.mco) bytes"
fi
echo "$line"
