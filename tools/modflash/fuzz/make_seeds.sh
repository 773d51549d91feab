#!/usr/bin/env bash
# Writes the seeds of modflash_hex with srec_cat: one page at the data area,
# and data on both sides of a 64 KB boundary (04 records). Run from the
# repository's top.
set -euo pipefail
out=tools/modflash/fuzz/seeds/modflash_hex
mkdir -p "$out"
srec_cat -generate 0x2C000 0x2C030 -repeat-string custom -o "$out/page.hex" -intel -line-length=43
srec_cat -generate 0x2FFF0 0x30010 -repeat-data 1 2 3 -o "$out/boundary.hex" -intel -line-length=43

# The answers of a boot loader to a download of modflash_replies' two pages,
# fast and slow, written from the protocol here (CRC-16 by python's binascii):
# each answer a length byte and its bytes, one for each write of the loader.
python3 - tools/modflash/fuzz/seeds/modflash_replies <<'PY'
import binascii, os, sys, zlib
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
def le(v, n): return bytes((v >> (8 * k)) & 0xFF for k in range(n))
def frame(kind, seq, payload=b''):
    body = bytes([kind, seq]) + le(len(payload), 2) + payload
    return b'\x01' + body + le(binascii.crc_hqx(body, 0xFFFF), 2)
def ack(seq, payload=b''): return frame(6, seq, payload)
def nak(seq, why): return frame(0x15, seq, why)
def script(answers): return b''.join(bytes([len(a)]) + a for a in answers)
sync = b'\x7eL'
ident = ack(0, le(1, 1) + le(256, 2) + le(0x80000, 3))
image = bytes((k * 7) & 0xFF for k in range(512))
stored = le(zlib.crc32(image[:256]), 4) + le(0, 4)  # the first page holds the file's bytes already
# fast (an even input size): SYNC, I, S, SYNC, B, Q, W, C, R
fast = script([sync, ident, ack(1), sync, ack(2), ack(3, stored), ack(4), ack(5), ack(6)])
if len(fast) % 2: fast += b'\x00'
open(out + '/fast', 'wb').write(fast)
# slow (odd): SYNC, I, B, Q, W refused once for its CRC then written, C, R
slow = script([sync, ident, ack(1), ack(2, le(0, 8)), b'', nak(3, b'crc'), ack(4), ack(3), ack(5), ack(6)])
if len(slow) % 2 == 0: slow += b'\x00'
open(out + '/slow', 'wb').write(slow)
# an application that starts its boot loader: no SYNC answer, then 'o', 'o', 'L'
entry = script([b'', b'', b'', b'o', b'o', b'L', sync, ident, nak(1, b'speed'), ack(2), ack(3, le(0, 8)), ack(4), ack(5), ack(6), ack(7)])
if len(entry) % 2: entry += b'\x00'
open(out + '/entry', 'wb').write(entry)
PY
