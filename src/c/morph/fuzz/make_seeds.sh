#!/usr/bin/env bash
# Writes the face seeds with the built mkface: its small face as an object file (a seed of
# object_file too) and the face object's serial form. Run from the repository's top:
# src/c/morph/fuzz/make_seeds.sh build/rel/bin/mkface
set -euo pipefail
mkface=${1:?mkface}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$mkface" --small "$work/small.fob"
cp "$work/small.fob" src/c/container/fuzz/seeds/object_file/small_face.fob
python3 - "$work/small.fob" src/c/morph/fuzz/seeds/face_object/small_face.ser <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
at = d.index(b"obj_face\0\n") + 10 + 4  # the slot's name line and next offset
n = int.from_bytes(d[at:at + 4], "big")
open(sys.argv[2], "wb").write(d[at:at + 4 + n])
PY
