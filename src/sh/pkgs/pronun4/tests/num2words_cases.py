"""Seeded numbers, ordinals, dates and dollar amounts with their readings by
num2words, its hyphens, commas and "and" dropped. One case a line:
text TAB reading."""
import random
import sys
from decimal import Decimal

from num2words import num2words

MONTHS = "january february march april may june july august september october november december".split()


def plain(words):
    words = words.replace("-", " ").replace(",", "")
    return " ".join(w for w in words.split() if w != "and")


def grouped(n):
    return "{:,}".format(n)


def main():
    rng = random.Random(int(sys.argv[1]))
    out = []
    for _ in range(1500):
        n = rng.choice([rng.randrange(100), rng.randrange(100000), rng.randrange(1000000000)])
        text = grouped(n) if rng.randrange(2) else str(n)
        out.append((text, plain(num2words(n))))
    for _ in range(1000):
        n = rng.randrange(1, 10001)
        out.append((num2words(n, to="ordinal_num"), plain(num2words(n, to="ordinal"))))
    for _ in range(1500):
        m, d, y = rng.randrange(1, 13), rng.randrange(1, 32), rng.randrange(1000, 2100)
        reading = "%s %s %s" % (MONTHS[m - 1], num2words(d, to="ordinal"), num2words(y, to="year"))
        out.append(("%d/%d/%d" % (m, d, y), plain(reading)))
    for _ in range(1000):
        dollars, cents = rng.choice([rng.randrange(10), rng.randrange(1000000)]), rng.randrange(1, 100)
        amount = Decimal("%d.%02d" % (dollars, cents))
        out.append(("$" + grouped(dollars) + ".%02d" % cents, plain(num2words(amount, to="currency", currency="USD"))))
    for text, reading in out:
        print(text + "\t" + reading)


main()
