#!/usr/bin/env bash
# Writes the seeds of stamp_bridge and controller_bridge: a Stamp file of two
# packets and one ending after its packet; controller files whose image ends
# inside a block and on a block boundary. Run from the repository's top.
set -euo pipefail
dir=ziruvavor/core/fuzz/seeds
python3 - "$dir" <<'PY'
import os, sys
top = sys.argv[1]
def packet(n):
    body = bytes([n] + [(7 * n + k) & 0xFF for k in range(1, 17)])
    return body + bytes([(-sum(body)) & 0xFF])
def write(name, data):
    os.makedirs(os.path.dirname(name), exist_ok=True)
    open(name, 'wb').write(data)
head = bytes([0xA5] * 943)
write(f'{top}/stamp_bridge/two_packets', head + bytes([2]) + packet(1) + packet(2) + b'\0')
write(f'{top}/stamp_bridge/ends_after_packet', head + bytes([1]) + packet(1))
def controller(records, size):
    image = b'NOTTHEIT' + bytes((k * 13 + 1) & 0xFF for k in range(8, size))
    return bytes([0x5A] * 125) + bytes([records & 0xFF, records >> 8, size & 0xFF, size >> 8]) + bytes([0x33] * (35 * records)) + image
write(f'{top}/controller_bridge/inside_a_block', controller(2, 300))
write(f'{top}/controller_bridge/on_a_boundary', controller(1, 256))
PY
