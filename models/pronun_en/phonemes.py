"""The English model's phonemes: the phone set's names, stops and affricates
as closure-release pairs (and their closures and releases alone), a stressed form "V1" of every vowel and diphthong
that the lexicon stresses, and how letter-to-sound symbols and festival's
phones become them."""

PLAIN = ["i:", "I", "E", "@", "^", "&", "A", ">", "U", "u", "3r", "&r", "ei", "aI", ">i", "aU", "oU",
         "pc ph", "bc b", "tc th", "dc d", "kc kh", "gc g", "tSc tS", "dZc dZ",
         "f", "v", "T", "D", "s", "z", "S", "Z", "h", "m", "n", "N", "l", "9r", "j", "w",
         "d_(", "th_(", "n_(", "m=", "n=", "N=", "l="]
STRESSED = ["i:", "I", "E", "@", "^", "A", ">", "U", "u", "3r", "ei", "aI", ">i", "aU", "oU"]
# Each stop's closure and release by themselves, so that an utterance can split the stop into its
# two phones; after every other phoneme, so that "tc th" in a pronunciation still reads as the stop.
STOPS = [p for p in PLAIN if " " in p]
HALF_OF = {half: stop for stop in STOPS for half in stop.split(" ")}
PHONEMES = PLAIN + [v + "1" for v in STRESSED] + list(HALF_OF) + [".pau"]

# Phones festival never gives take the durations of the phone they come from.
DERIVED = {"d_(": "dc d", "th_(": "tc th", "n_(": "n", "m=": "m", "n=": "n", "N=": "N", "l=": "l", "&r": "3r"}

_RENAME = {"9": "9r", ">I": ">i", "eI": "ei", "i": "i:", "ng": "N", "b": "bc b", "d": "dc d", "g": "gc g",
           "k": "kc kh", "p": "pc ph", "t": "tc th", "tS": "tSc tS", "dZ": "dZc dZ"}


def _from_lts(symbol):
    stressed = symbol.endswith("1") and symbol != "1"
    base = symbol[:-1] if stressed else symbol
    name = _RENAME.get(base, base)
    return name + "1" if stressed else name


LTS = ["&", "3r", "3r1", "9", ">", ">1", ">I", ">I1", "@", "@1", "A", "A1", "D", "E", "E1", "I", "I1", "S", "T",
       "U", "U1", "Z", "^", "^1", "aI", "aI1", "aU", "aU1", "b", "d", "dZ", "eI", "eI1", "f", "g", "h", "i", "i1",
       "j", "k", "l", "m", "n", "ng", "oU", "oU1", "p", "s", "t", "tS", "u", "u1", "v", "w", "z"]
FROM_LTS = {s: _from_lts(s) for s in LTS}
assert all(v in PHONEMES for v in FROM_LTS.values())
