# Seeded number tokens and their readings by num2words, for the rule set's
# comparison test: lines "<token>\t<reading>", the reading without num2words'
# hyphens, commas and "and".
import random
from decimal import Decimal

from num2words import num2words

rng = random.Random(20261219)


def plain(text):
    words = text.replace("-", " ").replace(",", " ").split()
    return " ".join(w for w in words if w != "and")


def grouped(n):
    return f"{n:,}"


def suffix(n):
    if n % 100 in (11, 12, 13):
        return "th"
    return {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")


out = []
for i in range(5000):
    n = rng.randrange(0, 1000000000) if i % 3 else rng.randrange(0, 100000)
    # Four digits from 1000 to 2099 alone are a year: cardinals of that range are written grouped.
    token = grouped(n) if 1000 <= n <= 2099 or i % 4 == 0 else str(n)
    out.append((token, num2words(n)))
for n in range(1, 1001):
    out.append((f"{n}{suffix(n)}", num2words(n, to="ordinal")))
for y in range(1000, 2100):
    out.append((str(y), num2words(y, to="year")))
for i in range(1000):
    dollars = rng.randrange(0, 10000000) if i % 2 else rng.randrange(0, 3)
    cents = rng.randrange(0, 100)
    amount = f"{dollars}.{cents:02d}"
    token = "$" + (grouped(dollars) if i % 3 == 0 else str(dollars)) + f".{cents:02d}"
    out.append((token, num2words(Decimal(amount), to="currency", lang="en", currency="USD")))
print("\n".join(f"{t}\t{plain(r)}" for t, r in out))
