#!/usr/bin/env python3
"""Writes the standard instrument library the sound-table builder offers for
MIDI sounds: 8 kHz 16-bit mono instrument WAVs with smpl loop chunks and the
.zon files that describe their zones, laid out as a chip library installation
holds them (<root>/data/music/instruments/<set>/). Deterministic: the same
bytes on every run and machine (no clock, no unseeded randomness)."""

import math
import os
import struct
import sys

RATE = 8000


def wav_bytes(samples, loop=None):
    data = b"".join(struct.pack("<h", max(-32767, min(32767, int(round(s))))) for s in samples)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, 2 * RATE, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    if loop is not None:
        start, end = loop
        smpl = struct.pack("<9I", 0, 0, 125000, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, start, end, 0, 0)
        body += b"smpl" + struct.pack("<I", len(smpl)) + smpl
    return b"RIFF" + struct.pack("<I", len(body)) + body


class Noise:
    """A fixed linear congruential generator, so noise is the same everywhere."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) / float(1 << 22) - 1.0


def pluck(freq, seconds, amp=24000.0, decay=3.0):
    n = int(RATE * seconds)
    out = []
    for i in range(n):
        t = i / RATE
        env = math.exp(-decay * t)
        s = math.sin(2 * math.pi * freq * t) + 0.4 * math.sin(4 * math.pi * freq * t) + 0.15 * math.sin(6 * math.pi * freq * t)
        out.append(amp * env * s / 1.55)
    return out


def sustained(period, periods_attack, periods_loop, amp=20000.0):
    """A tone whose period is a whole number of samples, so a loop of whole periods is seamless."""
    n = period * (periods_attack + periods_loop)
    out = []
    for i in range(n):
        ph = 2 * math.pi * i / period
        rise = min(1.0, i / (period * periods_attack))
        out.append(amp * rise * (math.sin(ph) + 0.3 * math.sin(2 * ph)) / 1.3)
    return out, (period * periods_attack, n - 1)


def periodic(period, periods, shape, amp=20000.0):
    out = []
    for i in range(period * periods):
        x = (i % period) / period
        out.append(amp * (math.sin(2 * math.pi * x) if shape == "sine" else 2 * x - 1))
    return out


def drum(freq_start, freq_end, seconds, decay, noise_mix, seed, amp=26000.0):
    rng = Noise(seed)
    n = int(RATE * seconds)
    out = []
    phase = 0.0
    for i in range(n):
        t = i / RATE
        f = freq_end + (freq_start - freq_end) * math.exp(-t * 30)
        phase += 2 * math.pi * f / RATE
        env = math.exp(-decay * t)
        out.append(amp * env * ((1 - noise_mix) * math.sin(phase) + noise_mix * rng.next()))
    return out


def zone(program, lo, hi, wave, kind, loop_or_wt, env, attack, decay, release, level):
    return "\n".join([
        "ZONE",
        str(program),
        "%d %d" % (lo, hi),
        '"%s"' % wave,
        str(kind),
        loop_or_wt,
        str(env),
        "%g" % attack,
        "%g" % decay,
        "0",
        "%g" % release,
        "%g" % level,
        "",
    ])


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_instlib.py <library root>")
    folder = os.path.join(sys.argv[1], "data", "music", "instruments", "standard")
    os.makedirs(folder, exist_ok=True)

    # Piano: plucked decaying tones, one recording per octave, four-bit blocks.
    piano_zones = []
    for k, (lo, hi, freq) in enumerate([(0, 59, 196.0), (60, 71, 261.6), (72, 127, 523.3)]):
        name = "piano%d.wav" % k
        write(os.path.join(folder, name), wav_bytes(pluck(freq, 0.8)))
        piano_zones.append(zone(0, lo, hi, name, 1, "0", 1, 0.002, 1.5, 0.2, 0))
    write(os.path.join(folder, "piano.zon"), "\n".join(["; Acoustic grand piano"] + piano_zones).encode())

    # Bass: a sustained tone looped on whole periods, 8-bit, keeping its attack.
    bass, loop = sustained(80, 6, 20)
    write(os.path.join(folder, "bass.wav"), wav_bytes(bass, loop))
    write(os.path.join(folder, "bass.zon"), zone(33, 0, 127, "bass.wav", 0, "2", 1, 0.005, 3.0, 0.1, 3).encode())

    # Strings and flute: wavetables made from a saw and a sine loop of eight 32-sample periods.
    write(os.path.join(folder, "saw.wav"), wav_bytes(periodic(32, 8, "saw"), (0, 255)))
    write(os.path.join(folder, "sine.wav"), wav_bytes(periodic(32, 8, "sine"), (0, 255)))
    write(os.path.join(folder, "strings.zon"),
          zone(48, 0, 127, "saw.wav", 2, "8 16 -3 48", 1, 0.08, 0, 0.4, 0).encode())
    write(os.path.join(folder, "flute.zon"),
          zone(73, 0, 127, "sine.wav", 2, "8 4 -6 0", 1, 0.05, 0, 0.15, 2).encode())

    # Drum kit: tuned drums and noise bursts, one zone a note.
    kit = [(35, "kick", 90, 45, 0.35, 9, 0.05), (36, "kick", 110, 50, 0.35, 9, 0.05),
           (38, "snare", 220, 180, 0.25, 14, 0.7), (40, "snare", 240, 190, 0.25, 14, 0.75),
           (42, "hat", 400, 400, 0.08, 40, 0.95), (45, "tom", 160, 110, 0.3, 10, 0.1),
           (46, "openhat", 400, 400, 0.3, 10, 0.95), (49, "crash", 500, 500, 0.6, 5, 0.98)]
    drum_zones = []
    for note, name, f0, f1, seconds, decay, mix in kit:
        wave = "drum%d.wav" % note
        write(os.path.join(folder, wave), wav_bytes(drum(f0, f1, seconds, decay, mix, seed=note)))
        drum_zones.append(zone(128, note, note, wave, 0, "0", 0, 0, 0, 0, 0))
    write(os.path.join(folder, "drums.zon"), "\n".join(["; Standard drum kit"] + drum_zones).encode())

    test_applications(sys.argv[1])


def intel_hex(data, base=0):
    """Intel HEX as the linker writes it: 16-byte data records, upper-case digits, CR LF, end record."""
    lines = []
    for at in range(0, len(data), 16):
        chunk = data[at:at + 16]
        address = base + at
        record = bytes([len(chunk), (address >> 8) & 0xFF, address & 0xFF, 0]) + chunk
        lines.append(":" + record.hex().upper() + "%02X" % ((-sum(record)) & 0xFF))
    lines.append(":00000001FF")
    return ("\r\n".join(lines) + "\r\n").encode()


def test_applications(root):
    """The boards' test applications of a library installation: the first
    family's two (plain and zero-wait) over 0x0000-0x3FFF, told apart by the
    marker at 0x0010, and the second family's, an odd 6,145 bytes. Patterns
    only: the boards' real applications are the library maker's."""
    pl4 = os.path.join(root, "bin", "pl4")
    pl5 = os.path.join(root, "bin", "pl5")
    os.makedirs(pl4, exist_ok=True)
    os.makedirs(pl5, exist_ok=True)
    for name in ("TESTAPP", "TESTAPPZWS"):
        data = bytearray((a * 31 + (a >> 8)) & 0xFF for a in range(0x4000))
        marker = ("MARK " + name).encode()
        data[0x10:0x10 + len(marker)] = marker
        write(os.path.join(pl4, name + ".HEX"), intel_hex(bytes(data)))
    write(os.path.join(pl5, "testApp.bin"), bytes((a * 13 + 7) & 0xFF for a in range(6145)))


if __name__ == "__main__":
    main()
