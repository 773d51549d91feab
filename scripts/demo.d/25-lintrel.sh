# Codes the sample with lintrel (QZL), decodes it back and assembles the source.
set -euo pipefail
"$bin/lintrel" -n SND -s SEG_SND -r qzl.txt -i sample.wav -o qzl.mca -o qzl.wav >/dev/null
line="QZL        $(sed -n 1p qzl.txt), $(sed -n 3p qzl.txt | tr -s ' '), simulation of $(stat -c %s qzl.wav) bytes"
if [ -x "$bin/asmolder" ]; then
  "$bin/asmolder" qzl.mca >/dev/null
  line="$line, object module of $(stat -c %s qzl.mco) bytes"
fi
echo "$line"
