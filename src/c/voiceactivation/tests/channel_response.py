#!/usr/bin/python3
"""Checks the channel filters against the cascades their coefficients describe.

    channel_response.py CHANNELS.txt MEASURED

MEASURED: "rate amplitude" on its first line, then "set channel frequency
mean|y|" per line, the detector's mean absolute channel output for a tone.
Each section, with the shifts taken as exact divisions, is
g (1 - z^-2) / (1 - A z^-1 - B z^-2) (the last g (1 - z^-1) / (1 - A z^-1));
scipy.signal.freqz gives the cascade's gain at each tone, and the mean of a
sine's absolute value is 2/pi of its amplitude. Prints what disagrees and
exits 1.
"""
import math
import os
import re
import sys

import numpy as np
from scipy import signal

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import gen_channels  # noqa: E402  the table's reader


def value(text, **names):
    """The expression at the given names, shifts as divisions."""
    text = re.sub(r'(\d)y', r'\1*y', text)
    text = re.sub(r'>>\s*(\d+)', r'/ (2**\1)', text)
    return eval(text, {}, names)


def coefficients(path):
    """{(set, channel): [(g, g of the negated term, A, B or None)] per section}"""
    table = {}
    for key, cells in gen_channels.parse(path).items():
        sections = []
        for k, (u, m, *ab) in enumerate(cells):
            inp = 's' if k == 0 else 'y%d' % k
            sections.append((value(u, **{inp: 1.0}), value(m, **{inp: 1.0}), value(ab[0], y=1.0),
                             value(ab[1], y=1.0) if len(ab) > 1 else None))
        table[key] = sections
    return table


def response(sections, w):
    h = np.ones_like(w, dtype=complex)
    for g, gm, a, b in sections:
        if b is None:
            num, den = [g, gm], [1.0, -a]
        else:
            num, den = [g, 0.0, gm], [1.0, -a, -b]
        h *= signal.freqz(num, den, worN=w)[1]
    return h


def main():
    table = coefficients(sys.argv[1])
    lines = open(sys.argv[2]).read().split('\n')
    rate, amp = (float(v) for v in lines[0].split())
    bad = []
    # channel 1 of the first set as its feedback is stated
    g, gm, a, b = table[(0, 1)][0]
    if (a, b) != (1.96875, -0.9765625):
        bad.append('set 0 channel 1 section 1 feedback %r %r' % (a, b))
    for key, sections in table.items():
        for g, gm, a, b in sections:
            poles = np.roots([1.0, -a] if b is None else [1.0, -a, -b])
            if np.max(np.abs(poles)) >= 1:
                bad.append('set %d channel %d has a pole outside the unit circle' % key)
            if gm != -g:
                bad.append('set %d channel %d: input and negated term differ in scale' % key)
    w = np.linspace(0.01, math.pi - 0.01, 2000)
    for cset in (0, 1):
        # centre: the power-weighted mean frequency of the channel
        power = [np.abs(response(table[(cset, ch)], w)) ** 2 for ch in range(1, 12)]
        peaks = [float(np.sum(p * w) / np.sum(p)) for p in power]
        if any(p2 <= p1 for p1, p2 in zip(peaks, peaks[1:])):
            bad.append('set %d: centre frequencies do not rise: %s' % (cset, [round(p * rate / 2 / math.pi) for p in peaks]))
    if all(table[(0, ch)] == table[(1, ch)] for ch in range(1, 12)):
        bad.append('the two sets are the same')
    checked = 0
    for line in lines[1:]:
        if not line.strip():
            continue
        cset, ch, freq, measured = line.split()
        cset, ch, freq, measured = int(cset), int(ch), float(freq), float(measured)
        gain = abs(response(table[(cset, ch)], np.array([2 * math.pi * freq / rate]))[0])
        expected = 2 / math.pi * amp * gain
        if expected < 40:
            continue  # below the filters' resolution
        checked += 1
        if abs(measured - expected) > 0.15 * expected:
            bad.append('set %d channel %d at %.0f Hz: %.1f, cascade %.1f' % (cset, ch, freq, measured, expected))
    if checked < 100:
        bad.append('only %d tones were strong enough to compare' % checked)
    print('\n'.join(bad) if bad else 'compared %d tones' % checked)
    sys.exit(1 if bad else 0)


if __name__ == '__main__':
    main()
