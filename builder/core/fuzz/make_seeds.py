#!/usr/bin/env python3
"""Writes the seeds of compressed_source, kelvane_source, ostrel_source, sync_track, music_log, instrument_zone,
download_hex and board_replies beside this script."""
import os
import shutil
import struct

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "..", "..", "..")


def put(target, name, data):
    os.makedirs(os.path.join(here, "seeds", target), exist_ok=True)
    with open(os.path.join(here, "seeds", target, name), "wb") as f:
        f.write(data)


put("compressed_source", "first.mca", b"; made\n#label#:\n    .db1  200, 52, 1, 7, 9\n    .db1  1, 2, 3, 4\n    .end\n")
put("compressed_source", "second.s", b"// made\n#label#:\n    .word 2112, 480, 5\n    .word 1, 2\n")
put("compressed_source", "results.txt", b"20150 bytes written\n2.5 seconds\n64480 bits per second\n")
put("kelvane_source", "first.mca", b"; made\n#label#:\n    .db1  200, 52, 1, 7, 9\n    .db1  1, 2, 3, 4\n    .end\n")
put("kelvane_source", "voiceover.mca", b"; loop source\n    .PUBLIC #label#\n\t.ALIGN 3\n#label#:\nLOOP = #label#+120\n"
    b"    .DB1  2, .LOW LOOP, .HIGH LOOP, .BYTE3 LOOP\n    .db1 -3, 9, 255,\n.END\n")
put("ostrel_source", "second.s", b"/*\nmade\n*/\n// rate\n#label#:\n    .word 2112, 480, 5\n    .word 1, 2\n.end\n")
put("ostrel_source", "bad.s", b"#label#:\n    .word 1, 2, 70000, -1\n")
# A wave with an odd byte after its samples.
data = struct.pack("<8h", 3, 5, -3, 100, -100, 32767, -32768, 1) + b"\x01"
fmt = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
put("compressed_source", "odd.wav", b"RIFF" + struct.pack("<I", len(body)) + body)
# Its data chunk claiming nearly 4 GB.
at = body.index(b"data") + 4
huge = body[:at] + struct.pack("<I", 0xFFFFFF11) + body[at + 4:]
put("compressed_source", "huge.wav", b"RIFF" + struct.pack("<I", len(huge)) + huge)

# Track words: a key, a filler, a key, the end word, scrambled as the format says.
seed, mult = 0x3A7D, 23861
words = [0 + 50 * 512, 511 + 101 * 512, 278 + 20 * 512, 0xFFFF]
mask, out = seed, []
for w in words:
    out.append(w ^ mask)
    mask = mask * mult % 65536
put("sync_track", "plain.prj", b"a text\n" + struct.pack("<%dH" % len(out), *out))
shutil.copyfile(os.path.join(root, "testing", "fixtures", "lipsync", "golden.prj"),
                os.path.join(here, "seeds", "sync_track", "golden.prj"))

log = (b"Encoding MIDI file song.mid\n\n" + b"-" * 30 + b"\n\nscorecast\n" + b"-" * 30 + b"\n\n\nTUNELIST v1\n"
       b"\nINST 0\n60 62 64\nINST 33\n40\n" + b"-" * 30 + b"\n\n\nBANKMOLD v1\n" + b"-" * 30 + b"\n\nTUNERENDER\n\n"
       b"1234 bytes in encoded file\n4.0 seconds\n2468 bits per second\n2 errors\n0 warnings\n1 overflows\n")
put("music_log", "song.log", log)
put("music_log", "short.log", log[:log.index(b"2 errors")])

put("instrument_zone", "two.zon", b"; two zones\nZONE\n0 ; program\n48 60\nsample a.wav\nzone\n128\n35 35\n")
put("instrument_zone", "range.zon", b"zone\n129\n0 10\n")

# The download's image: the linker's records, 04 and end record included.
put("download_hex", "image.hex", b":020000040000FA\r\n:10000000000102030405060708090A0B0C0D0E0F78\r\n"
    b":020000040001F9\r\n:0400100041424344E2\r\n:00000001FF\r\n")


def chunks(*pieces):
    """The board's side of a dialogue: each piece released by one packet of the host."""
    return b"".join(struct.pack("<H", len(p)) + p for p in pieces)


# A first-family board: handshake, version 4.0, flash 0xB9, sector erase and
# four pages written (the last three blank, not sent) and read back.
page = bytes(range(256))
first = chunks(b"K", b"E", b"L", b"4", b"", b"\x00\x04\x00A", b"\xb9A", b"AA", b"A", b"A",
               b"A\x01" + page + b"\x01A",
               b"A\x00\xff\xffA", b"A\x00\xff\xffA", b"A\x00\xff\xffA")
put("board_replies", "kelvane.bin", b"\x00" + first)
# A second-family board: version, one block written and read back.
put("board_replies", "ostrel.bin", b"\x03" + chunks(b"01.05", b"AA", b"A\x01\x02\x03\x04\x05\x00"))
