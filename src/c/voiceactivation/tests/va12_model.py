#!/usr/bin/python3
"""An int32 numpy model of the detector's frame step, utterance machine and net
vectors, from the band levels of each frame.

    va12_model.py IN OUT

IN: first line "frameMs floorScale noiseGate noiseLevel minSpeechFrames
endSilenceFrames endCheckFrames minLength minPeak maxSpeechFrames rejectShort",
second line the 256 noise weights, then one line of 11 band levels per frame.
OUT: per frame the 12 record bytes, the state, the event and the 36 values of
the net vector read after the frame, on one line.
"""
import math
import sys

import numpy as np

SMOOTH = [0, 128, 171, 192, 205, 213, 219, 224, 228, 230, 233, 236, 245, 248]
FLOOR_NEW = [256, 128, 85, 64]
FLOOR_OLD = [0, 128, 171, 192]
T = np.array([0] + [min(255, math.floor(32 * math.log2(x))) for x in range(1, 256)], dtype=np.int32)
EXP = [int(round(2 ** 31 * 2 ** (k / 8))) for k in range(8)]


def log_n(x, step, rnd, shift):
    n = 0
    while x > 255:
        x >>= 1
        n += step
    return min(255, n + ((int(T[x]) + rnd) >> shift))


def clamp(v):
    return np.clip(v, 128, 255).astype(np.int32)


def main():
    lines = open(sys.argv[1]).read().split('\n')
    (frame_ms, floor_scale, gate, noise, min_speech, end_sil, end_check, min_len, min_peak, max_speech,
     reject) = (int(v) for v in lines[0].split())
    assert max_speech == 0, "the model has no utterance limit"
    weights = [int(v) for v in lines[1].split()]
    levels = [np.array([int(v) for v in l.split()], dtype=np.int32) for l in lines[2:] if l.strip()]

    floors = np.zeros(11, dtype=np.int64)
    floor_phase = 0
    fast = slow = fi = si = 0
    below = above = 0
    k_noise = 0
    max_energy = 0
    history = [0] * 4
    state = event = 0
    speech_start = silence_start = 0
    counter = 0
    records = []
    out = []
    max_fast = 11 if frame_ms == 20 else 9
    max_slow = 13 if frame_ms == 20 else 12
    for F, a in enumerate(levels):
        first = F == 0
        b = (floor_scale * floors) >> 8
        c = np.array([log_n(int(a[i] - b[i]), 16, 1, 1) if a[i] > b[i] else 0 for i in range(11)], dtype=np.int32)
        d = np.maximum(c, 0)
        total = sum(EXP[int(v) & 7] >> (31 - (int(v) >> 3)) for v in d)
        E = min(int(a.astype(np.int64).sum()) >> 3, 62757)
        max_energy = max(max_energy, E)
        history[F % 4] = E
        if first:
            noise = E if E >= 6 else 5
        N = noise
        L = log_n(total, 8, 2, 2)
        loud = E >= (5 * N) >> 1
        if si == 0:
            slow = E
        if first:
            fi = si = 0
            slow = E
        w = SMOOTH[fi]
        fast = ((256 - w) * E + w * fast + 128) >> 8
        fi = max_fast if fi * frame_ms >= 80 else min(fi + 1, max_fast)
        speech = 1 if fast > slow * 243 // 256 else 0
        w = SMOOTH[si]
        slow = ((256 - w) * E + w * slow + 128) >> 8
        si = max_slow if si * frame_ms >= 80 else min(si + 1, max_slow)
        if not loud:
            v = a.astype(np.int64) * FLOOR_NEW[floor_phase] + floors * FLOOR_OLD[floor_phase]
            floors = np.where(v < 1280, 5, v >> 8)
            floor_phase = min(floor_phase + 1, 3)
        if E < N:
            above = 0
            below += 1
            if below >= 100:
                noise = max(N >> 1, 5)
                below = 0
        elif E > N:
            below = 0
            above += 1
        if E < gate * noise // 2:
            w = weights[k_noise]
            noise = max(((256 - w) * E + w * noise + 128) >> 8, 5)
            if w < 254:
                k_noise += 1
        rec = np.zeros(12, dtype=np.int32)
        rec[0] = (int(clamp((5 * (L + 50)) >> 2)) & 0xFE) | speech
        rec[1:12] = clamp((5 * (d - L + 200)) >> 2)
        rec[11] = (rec[11] & 0xFE) | (1 if loud else 0)
        records.append(rec)

        # the utterance machine
        if state == 0:
            if speech:
                state, speech_start = 1, F
        elif state == 1:
            if not speech:
                state = 0
            elif F - speech_start >= min_speech:
                state, event = 2, 5
        elif state == 2:
            if not speech:
                state, silence_start = 3, F
        elif state == 3:
            if speech:
                state = 2
            elif F - silence_start >= end_sil:
                state, event = 7, 2
        elif state == 7:
            verdict = 0
            if F - silence_start <= end_check:
                verdict = 1 if silence_start - speech_start < min_len else 2 if max_energy < min_peak else 0
            if reject and verdict:
                state, event = 0, 0
            else:
                state, event = 5, 3

        # the net vector of frame F - 4, frames before 0 reading frame 0
        cc = F - 4
        x = [records[max(0, f)] for f in range(cc - 4, cc + 5)]
        vec = np.concatenate([
            (x[4] - 192) << 6,
            np.clip(16 * (2 * (x[6] - x[2]) + (x[5] - x[3])), -4096, 4096),
            np.clip(4 * (4 * x[0] + 4 * x[1] + x[2] - 4 * x[3] - 10 * x[4] - 4 * x[5] + x[6] + 4 * x[7] + 4 * x[8]),
                    -4096, 4096)])
        out.append(' '.join(str(int(v)) for v in list(rec) + [state, event] + list(vec)))
    open(sys.argv[2], 'w').write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
