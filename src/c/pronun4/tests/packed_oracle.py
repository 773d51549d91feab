"""Reads packed lists of b-bit symbols (least significant bit first) and
checks each against a dictionary kept from the operations given before it:
entries in ascending symbol order, key, then 0 and each non-empty value,
then the end symbol."""
import sys


def unhex(h):
    return b"" if h == "-" else bytes.fromhex(h)


def decode(bits, count, data):
    out, acc, have = [], 0, 0
    for byte in data:
        acc |= byte << have
        have += 8
        while have >= bits and len(out) < count:
            out.append(acc & ((1 << bits) - 1))
            acc >>= bits
            have -= bits
    return out


def main():
    entries = {}
    agreed = 0
    for line in sys.stdin:
        f = line.split()
        if f[0] == "I":
            entries[unhex(f[1])] = [unhex(v) for v in f[2:]]
        elif f[0] == "R":
            del entries[unhex(f[1])]
        else:
            bits, count, length, data = int(f[1]), int(f[2]), int(f[3]), unhex(f[4])
            end = (1 << bits) - 1
            if len(data) != length or count * bits > length * 8:
                sys.exit("list of %d symbols in %d bytes" % (count, length))
            want = []
            for key in sorted(entries, key=list):
                want += list(key)
                for v in entries[key]:
                    if v:
                        want += [0] + list(v)
                want.append(end)
            got = decode(bits, count, data)
            if got != want:
                first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
                sys.exit("symbols differ from %d: %s against %s" % (first, got[first:first + 12], want[first:first + 12]))
            agreed += 1
    print("%d lists agree" % agreed)


main()
