# Codes the sample with quadrel in its main modes and assembles each source.
set -euo pipefail
for mode in "-C1 -H6" "-C1 -H0" "-C0" "-C8"; do
  name=qz${mode// /}
  # shellcheck disable=SC2086  # the mode is two options on purpose
  "$bin/quadrel" $mode -n SND -s SEG_SND -R "$name.txt" sample.wav "$name.mca" >/dev/null
  line="$(sed -n 1p "$name.txt"), $(sed -n 3p "$name.txt" | tr -s ' ')"
  if [ -x "$bin/asmolder" ]; then
    "$bin/asmolder" "$name.mca" >/dev/null
    line="$line, object module of $(stat -c %s "$name.mco") bytes"
  fi
  printf '%-10s %s\n' "$mode" "$line"
done
