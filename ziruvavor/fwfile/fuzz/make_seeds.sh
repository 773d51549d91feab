#!/usr/bin/env bash
# Writes the seeds of firmware_file: the two default constants (8 bytes), then
# a firmware file around an image srec_cat writes, its sum by python's zlib;
# with LF and with CR LF line ends. Run from the repository's top.
set -euo pipefail
out=$PWD/ziruvavor/fwfile/fuzz/seeds/firmware_file
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
srec_cat -generate 0x2C000 0x2C040 -repeat-string firmware -o fw.hex -intel -line-length=43
python3 - "$out" <<'PY'
import sys, zlib
hexlines = [l.rstrip(b'\r') for l in open('fw.hex', 'rb').read().split(b'\n')[:-1]]
for name, end in (('lf.QVMFW', b'\n'), ('crlf.QVMFW', b'\r\n')):
    lines = [b'# Release 2'] + hexlines
    # LineCheck: zlib's CRC-32 from 0xFFFFFFFF without the final inversion.
    s = sum(zlib.crc32(l) ^ 0xFFFFFFFF for l in lines) & 0xFFFFFFFF
    body = b'# Vocamod FW @%d' % s + end + end.join(lines) + end
    open(sys.argv[1] + '/' + name, 'wb').write(b'\xff\xff\xff\xff\x00\x00\x00\x00' + body)
PY
