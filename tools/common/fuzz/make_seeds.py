#!/usr/bin/env python3
"""Writes the seeds of tools/common's fuzz targets: the WAV layouts the tools write and
the tests build (46-byte header, 44-byte header, odd chunks, 14-byte fmt, a smpl loop),
and argument files as the tools' tests write them. Run from this folder."""
import os
import struct


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def wav(chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(rate=8000, extra=True, channels=1, bits=16, tag=1):
    f = struct.pack("<HHIIHH", tag, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    return f + (b"\0\0" if extra else b"")


samples = struct.pack("<16h", *[(i * 2731) % 32768 - 16384 for i in range(16)])
smpl = struct.pack("<9I", 0, 0, 125000, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 2, 13, 0, 0)
seeds = {
    "tools46.wav": wav([chunk(b"fmt ", fmt()), chunk(b"data", samples)]),
    "plain44.wav": wav([chunk(b"fmt ", fmt(16000, extra=False)), chunk(b"data", samples)]),
    "oddchunk.wav": wav([chunk(b"LIST", b"INFOabc"), chunk(b"fmt ", fmt()), chunk(b"data", samples)]),
    "fmt14.wav": wav([chunk(b"fmt ", fmt(extra=False)[:14]), chunk(b"data", samples[:6])]),
    "stereo.wav": wav([chunk(b"fmt ", fmt(channels=2)), chunk(b"data", samples)]),
    "loop.wav": wav([chunk(b"fmt ", fmt()), chunk(b"data", samples), chunk(b"smpl", smpl)]),
}
os.makedirs("seeds/wavtoraw", exist_ok=True)
for name, data in seeds.items():
    open("seeds/wavtoraw/" + name, "wb").write(data)

args = {
    "options.txt": b"-r 8000 -o out.raw\r\nin.wav\n",
    "quoted.txt": b"\"a name with blanks.wav\",-q,3\n\t-x\n",
    "long.txt": b"-f " + b"n" * 300 + b"\n",
}
os.makedirs("seeds/argfile", exist_ok=True)
for name, data in args.items():
    open("seeds/argfile/" + name, "wb").write(data)
