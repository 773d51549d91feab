// The pronunciation model: its build, runtime, symbols and packed lists.
#include "model.h"

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "text.h"
#include "xmalloc.h"

namespace {

// The position is the phoneme index, and other code relies on it: 1 is the boundary, 2 and 3 serve
// as marks in dictionary values, and the two names from 7 on have durations and can be found by
// name.
const char *const kReserved[PRONUN3_RESERVED] = {"*", "#", "[", "]", "(", ")", "|", ".pau", ".any"};

// The position is the class index, so this list and kClassTables must keep the same order.
const char *const kClassNames[PRONUN3_CLASSES] = {"stop",  "closure",   "release", "fricative", "nasal",
                                                  "flap",  "glide",     "diphthong", "vowel",   "centralvowel",
                                                  "syllabic"};

// "x_1 … x_5" in the tables stands for the five tone forms.
const char *const kClassTables[PRONUN3_CLASSES] = {
    "bc b,dc d,dZc dZ,gc g,kc kh,pc ph,tSc tS,tc th,kc k,pc p,tc t,pc: p:,tc t[,tc: t[:,kc: k:,bc: b:,dc d[,"
    "dc: d[:,gc: g:,tSc t[S,tsc t[s,dzc d[z,dZc d[Z,tsc ts,pfc pf,bc b_j,gc g_j,kc k_j,pc p_j,kc: kh:,pc: ph:,?,"
    "tSc tSh,tc t[h,tc: t[h:,tsc t[sh,dzc dz,pc p',kc k',tc t',tSc tS',tSc tSh_r,tsc ts_r,cCc cC,cCc cCh,"
    "tsc tsh,dc: d:,dZc: dZ:,dzc: dz:,tSc: tS:,tc: t:,tsc: ts:,kc: k:,pc: p:",
    "bc,dc,dZc,gc,kc,pc,tSc,tc,kc,pc,tc,pc:,tc:,kc:,bc:,dc:,gc:,tsc,dzc,pfc,dc:,?,cCc,dZc:,dzc:,tSc:,tsc:",
    "b,d,dZ,g,kh,ph,tS,th,k,p,t,t[,d[,t[S,t[s,d[z,d[Z,ts,pf,b_j,g_j,k_j,p_j,dz,tSh,t[h,t[sh,p',k',t',tS',b:,d[:,"
    "g:,kh:,ph:,t[h:,tSh_r,ts_r,cC,cCh,tsh,d:,dZ:,dz:,tS:,t:,ts:,k:,p:",
    "D,S,S:,T,Z,f,F,h,s,s:,v,x,X,z,h_j,C,G,V,s',Sr,h_v,f:,v:",
    "N,N=,m,m=,n,n_\\(,n=,nj,m:,n[,n[:,m_j,n[_j,Nq,n~,n:,n~:,M",
    "b_(,kh_(,d_(,th_(,t_(,n_(,m_(,9r_(,g_(,d<,t<,n<,l<,r<,r<_j,r(",
    "l,l=,9r,j,w,K,jw,r,l(,r(,r(_j,L,R,9,9=,l_2,L:,l:,r:,w_h",
    ">i,ei,aI,aU,oU,oU_x,iU,>Y,4e,4i,4o,a4,ae,ai,ao,i4,ie,io,oe,oi,eI,eU,oI,au,eu,iu,eI,>I",
    "2,3r,4,4:,4_0,7,8,8~,&,>,>~,@,^,A,A~,E,E:,E~,I,I_x,U,U_x,a,a:,e,e:,i,i:,i_0,o,o:,u,u:,u_x,y,y:,Y,ax,"
    "i:_*,I_*,@_*,E_*,y_*,e_*,&_*,>_*,o_*,A_*,u_*,4r_*,&r_*,2_*,2:,ix,ix:,i_x,ux,5,&r",
    "&,I_x,U_x,u_x,ax,3r,4_0,i_0,&_*,4r_*,&r_*,ix,ux",
    "m=,n=,l=,N=,n[=,9=",
};

// The class tables write some names with a backslash, such as "n_\(", so both sides of a
// comparison lose theirs first.
std::string NoBackslash(const std::string &s) {
  std::string o;
  for (char c : s)
    if (c != '\\') o.push_back(c);
  return o;
}

// The names of a class table, tone forms expanded.
const std::vector<std::string> &ClassNames(int k) {
  // Filled for all classes on the first call and then kept, since Pronun_Create asks for every
  // class once per phoneme.
  static std::vector<std::string> names[PRONUN3_CLASSES];
  static bool made = false;
  if (!made) {
    for (int c = 0; c < PRONUN3_CLASSES; ++c) {
      std::string t = kClassTables[c];
      size_t at = 0;
      while (at <= t.size()) {
        size_t comma = t.find(',', at);
        if (comma == std::string::npos) comma = t.size();
        std::string n = t.substr(at, comma - at);
        // Only the star is cut, so "i:_*" gives "i:_1" to "i:_5".
        if (n.size() > 2 && n.compare(n.size() - 2, 2, "_*") == 0) {
          for (char d = '1'; d <= '5'; ++d) names[c].push_back(n.substr(0, n.size() - 1) + d);
        } else {
          names[c].push_back(NoBackslash(n));
        }
        at = comma + 1;
      }
    }
    made = true;
  }
  return names[k];
}

bool InClass(int k, const std::string &name) {
  const std::string n = NoBackslash(name);
  for (const std::string &x : ClassNames(k))
    if (x == n) return true;
  return false;
}

// Adds no terminator: the text must bring its own zeros. An empty text gives null, which
// Pronun_Check accepts where the size is 0.
char *CopyBytes(const std::string &s) {
  if (s.empty()) return nullptr;
  char *p = static_cast<char *>(XMALLOC(s.size()));
  memcpy(p, s.data(), s.size());
  return p;
}

// Each string keeps its own zero, so {"a", "bc"} becomes a 0 b c 0, and an empty list becomes an
// empty string.
std::string Packed(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &x : v) s += x + std::string(1, '\0');
  return s;
}

// Decoding stops at the first bytes that are not a character and returns what came before them.
std::vector<int32_t> Decode(const std::string &s) {
  std::vector<int32_t> out;
  for (const char *p = s.c_str(); *p;) {
    int32_t c;
    int n = Utf8_DecodeChar(p, &c);
    if (!n) break;
    out.push_back(c);
    p += n;
  }
  return out;
}

uint16_t Clamp16(long v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }

// The smallest width that holds n symbols and leaves 2^b - 1 free as the end symbol: 31 symbols
// fit in 5 bits with 31 as the end, while 32 symbols need 6 bits.
int BitsFor(int n) {
  int b = 1;
  while ((1 << b) < n + 1) ++b;
  return b;
}

// Hiragana U+3041 to U+3094 as romaji ("xu" the small tsu).
const char *const kKana[] = {
    "a",  "a",  "i",  "i",  "u",  "u",  "e",  "e",  "o",  "o",  "ka", "ga", "ki", "gi", "ku", "gu", "ke",
    "ge", "ko", "go", "sa", "za", "si", "ji", "su", "zu", "se", "ze", "so", "zo", "ta", "da", "ci", "ji",
    "xu", "tu", "zu", "te", "de", "to", "do", "na", "ni", "nu", "ne", "no", "ha", "ba", "pa", "hi", "bi",
    "pi", "hu", "bu", "pu", "he", "be", "pe", "ho", "bo", "po", "ma", "mi", "mu", "me", "mo", "ya", "ya",
    "yu", "yu", "yo", "yo", "ra", "ri", "ru", "re", "ro", "wa", "wa", "wi", "we", "o",  "n",  "bu"};
// Kana are looked up by code point minus 0x3041, so a missing or additional entry would shift
// every syllable after it.
static_assert(sizeof kKana / sizeof kKana[0] == 0x3094 - 0x3041 + 1);

int AlphabetIndex(const Pronun3_Constant *m, int32_t c) {
  for (int i = 0; i < m->nalphabet; ++i)
    if (m->alphabet[i] == c) return i;
  return -1;
}

// Symbol access on packed lists.
int Get(const uint8_t *bytes, int bits, int i) {
  // A symbol of at most 8 bits spans at most two bytes; the second is read only when it holds some.
  long bit = static_cast<long>(i) * bits;
  // With 5 bits, symbol 3 starts at bit 15: the top bit of byte 1 gives its lowest bit, and the
  // low four bits of byte 2 give the rest.
  const uint8_t *p = bytes + (bit >> 3);
  int o = static_cast<int>(bit & 7);
  unsigned v = p[0] >> o;
  if (o + bits > 8) v |= static_cast<unsigned>(p[1]) << (8 - o);
  return static_cast<int>(v & ((1u << bits) - 1));
}

// Writes the lowest bit first, as Get reads it, and clears bits as well as setting them, so old
// contents need no wiping and neighbouring symbols stay.
void Put(uint8_t *bytes, int bits, int i, int v) {
  long bit = static_cast<long>(i) * bits;
  for (int k = 0; k < bits; ++k, ++bit) {
    uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
    if ((v >> k) & 1) bytes[bit >> 3] |= mask;
    else bytes[bit >> 3] &= static_cast<uint8_t>(~mask);
  }
}

// Bit runs of up to 56 bits, least significant first.
uint64_t Load(const uint8_t *b, long bit, int n) {
  // A run can start up to 7 bits into its first byte, so 56 bits touch at most 63 and fit the
  // 64-bit word.
  long first = bit >> 3, last = (bit + n - 1) >> 3;
  uint64_t v = 0;
  for (long k = last; k >= first; --k) v = (v << 8) | b[k];
  return (v >> (bit & 7)) & ((uint64_t{1} << n) - 1);
}

void Store(uint8_t *b, long bit, int n, uint64_t v) {
  long first = bit >> 3, last = (bit + n - 1) >> 3;
  uint64_t old = 0;
  for (long k = last; k >= first; --k) old = (old << 8) | b[k];
  const int shift = static_cast<int>(bit & 7);
  const uint64_t mask = ((uint64_t{1} << n) - 1) << shift;
  // Bits outside the run are merged back from the old bytes, which may belong to neighbouring
  // symbols.
  old = (old & ~mask) | ((v << shift) & mask);
  for (long k = first; k <= last; ++k, old >>= 8) b[k] = static_cast<uint8_t>(old);
}

// Bit by bit's equal, in runs of 56: for the short moves and the partial bytes at the ends of long ones.
void MoveBitsSlow(uint8_t *b, long dst, long src, long n) {
  const int kChunk = 56;
  // Moving up starts at the far end and moving down at the near end, so an overlapping source run
  // is read before it is overwritten.
  if (dst > src) {
    for (long left = n; left > 0;) {
      int c = static_cast<int>(left < kChunk ? left : kChunk);
      left -= c;
      Store(b, dst + left, c, Load(b, src + left, c));
    }
  } else {
    for (long done = 0; done < n;) {
      int c = static_cast<int>(n - done < kChunk ? n - done : kChunk);
      Store(b, dst + done, c, Load(b, src + done, c));
      done += c;
    }
  }
}

static_assert(std::endian::native == std::endian::little, "packed symbols are read as little-endian words");

// Destination byte k of a move by d bits: the eight source bits from 8k - d.
inline uint8_t ShiftedByte(const uint8_t *b, long k, long d) {
  // For k = 10 and d = 12 the bit is 68: the high half of byte 8 becomes the low half of the
  // result, and the low half of byte 9 the high half.
  long bit = 8 * k - d;
  unsigned v = b[bit >> 3];
  if (bit & 7) v = (v | static_cast<unsigned>(b[(bit >> 3) + 1]) << 8) >> (bit & 7);
  return static_cast<uint8_t>(v);
}

// Destination bytes k … k + 7 in one word.
inline void ShiftedWord(uint8_t *b, long k, long d) {
  long bit = 8 * k - d;
  const int s = static_cast<int>(bit & 7);
  uint64_t v;
  memcpy(&v, b + (bit >> 3), 8);
  // An unaligned word needs a ninth byte. With s = 0 that byte is not read, and the shift by 64,
  // which C++ leaves undefined, is avoided.
  if (s) v = (v >> s) | static_cast<uint64_t>(b[(bit >> 3) + 8]) << (64 - s);
  memcpy(b + k, &v, 8);
}

// Moves n bits from src to dst inside one buffer; the runs may overlap. The whole bytes of the
// destination go a word at a time, in the order that reads every source bit before it is overwritten.
void MoveBits(uint8_t *b, long dst, long src, long n) {
  if (n <= 0 || dst == src) return;
  // The start is rounded up and the end down. Moving 200 bits to bit 13 gives bytes 2 to 25 whole,
  // with a head of 3 bits and a tail of 5.
  const long first = (dst + 7) >> 3, last = (dst + n) >> 3;  // whole destination bytes [first, last)
  if (last - first < 16) return MoveBitsSlow(b, dst, src, n);
  const long d = dst - src, head = 8 * first - dst, tail = dst + n - 8 * last;
  if (d > 0) {
    // On a move up the tail goes first and the head last; on a move down it is the reverse. The
    // partial bytes have to follow the same order as the words, or an overlapping source would
    // already be changed.
    MoveBitsSlow(b, 8 * last, 8 * last - d, tail);
    long k = last;
    for (; k - 8 >= first; k -= 8) ShiftedWord(b, k - 8, d);
    for (; k > first; --k) b[k - 1] = ShiftedByte(b, k - 1, d);
    MoveBitsSlow(b, dst, src, head);
  } else {
    MoveBitsSlow(b, dst, src, head);
    long k = first;
    for (; k + 8 <= last; k += 8) ShiftedWord(b, k, d);
    for (; k < last; ++k) b[k] = ShiftedByte(b, k, d);
    MoveBitsSlow(b, 8 * last, 8 * last - d, tail);
  }
}

// A list's symbols as the search reads them: packed, or one a byte (a runtime's copy of the chunks).
struct PackedSymbols {
  const uint8_t *bytes;
  int bits, count;
  int operator[](int i) const { return Get(bytes, bits, i); }
};
struct ByteSymbols {
  const uint8_t *bytes;
  int count;
  int operator[](int i) const { return bytes[i]; }
};

// A view, not a copy: it keeps the byte pointer and count of this moment, so it must be made again
// after the list grows or shrinks.
PackedSymbols Symbols(const Pronun3_CString *l, int bits) { return {l->bytes, bits, l->count}; }

}  // namespace

/*
 * The chunk table one symbol a byte, with its entries' starts and key lengths. The search asks for
 * a chunk and then for that chunk one symbol longer: the entries whose keys begin with the last key
 * asked for are kept, and the next key narrows them by its last symbol.
 */
struct Pronun_Chunks {
  // Together with count, length, bits and radix this pointer identifies the table;
  // Pronun_ChunkLookup rebuilds the copy when one of them differs.
  const uint8_t *bytes;  ///< the list this was made from
  int32_t count, length;
  int bits;
  std::vector<uint8_t> symbols;
  std::vector<int32_t> starts, keyLength;
  std::vector<uint64_t> head;  ///< each key's first eight symbols, byte i symbol i, 0 past its end
  int radix;                   ///< symbols below it index pairs
  std::vector<int32_t> pairs;  ///< the entries whose keys begin with a, b: [pairs[a * radix + b], pairs[… + 1])
  bool ordered;  ///< keys rise strictly (else the bisection decides, as on the packed list)
  // Empty after a rebuild, which makes the next lookup start from pairs instead of an old range.
  std::vector<uint8_t> last;
  int lo, hi;  ///< the entries beginning with last
};

namespace {

// Key order: an entry's key ends at its first 0 or end symbol.
template <typename L>
int CompareKey(const L &l, int end, int at, const uint8_t *key, int n) {
  // The result is negative when the key sorts before the entry. Against the entry "cat", "ca"
  // gives -1, "cat" 0 and "cats" 1. Running off the list counts as an end symbol, so the
  // comparison stops there too.
  for (int i = 0;; ++i) {
    int s = at + i < l.count ? l[at + i] : end;
    bool entryDone = s == 0 || s == end;
    if (i == n) return entryDone ? 0 : -1;  // key is a prefix: lower
    if (entryDone) return 1;
    if (key[i] != s) return key[i] < s ? -1 : 1;
  }
}

// The start of the following entry: one past the end symbol, or the symbol count when none is
// left.
template <typename L>
int EntryEnd(const L &l, int end, int at) {
  while (at < l.count && l[at] != end) ++at;
  return at < l.count ? at + 1 : l.count;
}

// Bisection over symbol positions, moved to entry starts: the entry with the key, or where it goes.
template <typename L>
int Find(const L &l, int end, const uint8_t *key, int n, bool *found) {
  // Both bounds stay on entry starts, so the walk back from the middle stops at lo at the latest.
  // Each round drops at least the entry compared. Without a match, lo is the start of the first
  // entry that sorts after the key.
  int lo = 0, hi = l.count;
  *found = false;
  while (lo < hi) {
    int s = lo + (hi - lo) / 2;
    while (s > lo && l[s - 1] != end) --s;
    int c = CompareKey(l, end, s, key, n);
    if (c == 0) {
      *found = true;
      return s;
    }
    if (c < 0) hi = s;
    else lo = EntryEnd(l, end, s);
  }
  return lo;
}

// The values of the entry whose key ends before at, as the lookups hand them out.
template <typename L>
int CopyValues(const L &l, int end, int at, uint8_t *out, int max) {
  int k = 0, i = at;
  if (i < l.count && l[i] == 0) ++i;
  for (; i < l.count; ++i) {
    int s = l[i];
    if (s == end) break;
    // Three bytes stay reserved for the closing zeros and the end symbol. A result that does not
    // fit gives -1, the same code as a key that is only a prefix.
    if (k + 3 > max) return -1;
    out[k++] = static_cast<uint8_t>(s);
  }
  if (k + 3 > max) return -1;
  // Values a and b come out as a 0 b 0 0 end, while an entry without values gives just 0 end.
  if (k > 0) out[k++] = 0;
  out[k++] = 0;
  out[k++] = static_cast<uint8_t>(end);
  return k;
}

template <typename L>
int LookupPrefix(const L &l, int end, const uint8_t *key, int n, uint8_t *out, int max) {
  // The three kinds of answer steer a search: -2 means no key begins with this one, -1 that longer
  // keys do, and a positive number is the length of the copied values.
  if (l.count == 0) return -2;
  bool found;
  int at = Find(l, end, key, n, &found);
  if (!found) {
    // Keys that begin with this one sort right after where it would go.
    for (int i = 0; i < n; ++i)
      if (at + i >= l.count || l[at + i] != key[i]) return -2;
    return -1;
  }
  return CopyValues(l, end, at + n, out, max);
}

}  // namespace

extern "C" {

int Pronun_LanguageCode(const char *name) {
  static const struct {
    const char *a, *b;
    int code;
  } kLanguages[] = {{"en_us", "english", 0}, {"en_uk", "ukenglish", 12}, {"fr", "french", 1},
                    {"ja_romaji", nullptr, 2}, {"ja_hiragana", "ja_kana", 4}, {"de", "german", 5},
                    {"es_mx", "spanish", 6}, {"ko", "korean", 10}, {"zh", "mandarin", 11}, {"it", "italian", 7}};
  for (auto &l : kLanguages)
    if (strcmp(name, l.a) == 0 || (l.b && strcmp(name, l.b) == 0)) return l.code;
  return -1;
}

// Each block is freed only if it is set, so this also works on the half-built model of a failed
// Pronun_Create, whose structure starts out zeroed.
void Pronun_Free(Pronun3_Constant *m) {
  if (!m) return;
  void *blocks[] = {m->alphabet, m->names,       m->means,   m->deviations, m->base,  m->stats.bytes,
                    m->dict.bytes, m->pool,      m->white,   m->upper,      m->lower, m->userExps,
                    m->closedWords};
  for (void *b : blocks)
    if (b) xfree(b, __FILE__);
  for (int k = 0; k < PRONUN3_CLASSES; ++k)
    if (m->classes[k]) xfree(m->classes[k], __FILE__);
  for (int k = 0; k < PRONUN3_TEXTS; ++k)
    if (m->texts[k]) xfree(m->texts[k], __FILE__);
  xfree(m, __FILE__);
}

// The runtime keeps the model pointer without owning it, so the model must outlive it, and freeing
// the runtime leaves the model in place.
Pronun3_Variable *Pronun_NewVariable(Pronun3_Constant *model) {
  auto *rt = static_cast<Pronun3_Variable *>(XMALLOC(sizeof(Pronun3_Variable)));
  memset(rt, 0, sizeof *rt);
  rt->model = model;
  rt->speakingRate = 1.0f;
  Text_Init(&rt->text, model);
  return rt;
}

void Pronun_FreeVariable(Pronun3_Variable *rt) {
  if (!rt) return;
  Text_Clear(&rt->text);
  delete rt->chunks;
  xfree(rt, __FILE__);
}

int Pronun_TakeError(Pronun3_Variable *rt) {
  int e = rt->error;
  rt->error = 0;
  return e;
}

// Writes alphabet indexes to rt->input, ended by 0. An unknown character is skipped and reported
// as PRONUN_EINPUT while the rest is still converted; undecodable bytes or more than kMax symbols
// stop the conversion, with the part so far kept.
int Pronun_TextToSymbols(Pronun3_Variable *rt, const char *text) {
  const Pronun3_Constant *m = rt->model;
  const int kMax = 125;
  int n = 0, error = 0, syllable = 0;
  const char *p = text;
  // With quiet set, a letter missing from the alphabet is dropped without an error, as the kana
  // branch wants for its romaji letters.
  auto add = [&](int32_t c, bool quiet) {
    int i = AlphabetIndex(m, c);
    if (i >= 0) rt->input[n++] = static_cast<uint8_t>(i);
    else if (!quiet) error = PRONUN_EINPUT;
  };
  while (*p) {
    int32_t c;
    int k = Utf8_DecodeChar(p, &c);
    if (!k) {
      error = PRONUN_EINPUT;
      break;
    }
    // Tested before the character is consumed, so a text of exactly 125 symbols passes and only a
    // further character fails.
    if (n >= kMax) {
      error = PRONUN_EOVERFLOW;
      break;
    }
    p += k;
    if (m->language == 4 && ((c >= 0x3041 && c <= 0x3094) || c == 0x30FC)) {
      // A syllable adds up to two letters: stop before the limit rather than overrun.
      const char *romaji = c == 0x30FC ? "x" : kKana[c - 0x3041];
      if (n + static_cast<int>(strlen(romaji)) > kMax) {
        error = PRONUN_EOVERFLOW;
        break;
      }
      for (const char *r = romaji; *r; ++r) add(*r, true);
    } else if (m->language == 10 && c >= 0xAC00) {
      if (c > 0xD7A3) {
        error = PRONUN_EINPUT;
        continue;
      }
      if (n + 3 > kMax) {
        error = PRONUN_EOVERFLOW;
        break;
      }
      // A Hangul syllable is split by arithmetic: 588 codes for each initial and 28 for each
      // vowel. U+D55C gives s = 10588, so 18, 0 and 4, which are the jamo U+1112, U+1161 and
      // U+11AB. A last part of 0 means no final consonant.
      int s = c - 0xAC00;
      add(0x1100 + s / 588, false);
      add(0x1161 + (s % 588) / 28, false);
      if (s % 28 >= 1) add(0x11A7 + s % 28, false);
    } else if (m->language == 11) {
      int e = 0;
      // The symbols are written straight into rt->input and the return value replaces n; syllable
      // carries over from one character to the next.
      n = Text_PinyinTone(m, c, rt->input, &syllable, n, &e);
      if (e) error = PRONUN_EINPUT;
    } else {
      add(c, false);
    }
  }
  rt->input[n] = 0;
  // Success leaves an earlier code in rt->error, which stays until Pronun_TakeError or the caller
  // clears it.
  if (error) rt->error = static_cast<uint16_t>(error);
  return error;
}

int Pronun_ParsePhonemes(Pronun3_Variable *rt, const char *text, int slot, int *count) {
  int e = Pronun_ParsePhonemeText(rt->model, text, rt->hyp[slot], PRONUN3_SYMBOLS - 1, count);
  if (e) rt->error = static_cast<uint16_t>(e);
  return e;
}

void Pronun_PackSymbols(uint8_t *symbols, int count, int bits) {
  // Packed positions never pass the unpacked ones (bits <= 8), so in place is safe going up.
  std::vector<uint8_t> tmp(symbols, symbols + count);
  // The copy has to be taken before this line, which wipes the packed area. Its size is rounded
  // up: 10 symbols of 5 bits are 50 bits and take 7 bytes.
  memset(symbols, 0, (static_cast<long>(count) * bits + 7) / 8);
  for (int i = 0; i < count; ++i) Put(symbols, bits, i, tmp[i]);
}

// The buffer must have room for count bytes although the packed form fills fewer; the copy keeps
// packed bytes from being overwritten before they are read.
void Pronun_UnpackSymbols(uint8_t *buffer, int count, int bits) {
  std::vector<uint8_t> tmp(count);
  for (int i = 0; i < count; ++i) tmp[i] = static_cast<uint8_t>(Get(buffer, bits, i));
  memcpy(buffer, tmp.data(), count);
}

int Pronun_ListSymbol(const Pronun3_CString *l, int bits, int i) { return Get(l->bytes, bits, i); }

// For callers that only want to know whether the key is there: the prefix lookup's -2 is folded
// into -1.
int Pronun_ListLookup(const Pronun3_CString *l, int bits, const uint8_t *key, int n, uint8_t *out, int max) {
  int r = Pronun_ListLookupPrefix(l, bits, key, n, out, max);
  return r < -1 ? -1 : r;
}

int Pronun_ListLookupPrefix(const Pronun3_CString *l, int bits, const uint8_t *key, int n, uint8_t *out, int max) {
  if (!l->bytes) return -2;
  return LookupPrefix(Symbols(l, bits), (1 << bits) - 1, key, n, out, max);
}

// Answers as Pronun_ListLookupPrefix does on the model's chunk list, but from an unpacked copy
// with an index that is built on first use and kept in the runtime. It suits a caller that
// lengthens one key step by step, because the range found last time is narrowed further.
int Pronun_ChunkLookup(Pronun3_Variable *rt, const uint8_t *key, int n, uint8_t *out, int max) {
  const Pronun3_CString *l = &rt->model->stats;
  const int bits = rt->model->bits;
  if (!l->bytes) return -2;
  Pronun_Chunks *c = rt->chunks;
  // The table does not change under a model, but a copy that is not the model's table is made again.
  const int end = (1 << bits) - 1;
  if (!c || c->bytes != l->bytes || c->count != l->count || c->length != l->length || c->bits != bits ||
      c->radix != rt->model->nalphabet + 1) {
    if (!c) c = rt->chunks = new Pronun_Chunks;
    *c = {l->bytes, l->count, l->length, bits, std::vector<uint8_t>(l->count), {}, {}, {}, 0, {}, true, {}, 0, 0};
    for (int i = 0; i < l->count; ++i) c->symbols[i] = static_cast<uint8_t>(Get(l->bytes, bits, i));
    for (int at = 0; at < l->count;) {
      int k = 0;
      while (at + k < l->count && c->symbols[at + k] != 0 && c->symbols[at + k] != end) ++k;
      if (const size_t e = c->starts.size()) {
        // Keys must rise strictly, a prefix first; a table from outside may not.
        const int p = c->keyLength[e - 1];
        // Only the common length is compared. If that part is equal, the earlier key must be the
        // shorter one; an equal or longer one breaks the strict order the narrowing needs.
        const int d = memcmp(&c->symbols[c->starts[e - 1]], &c->symbols[at], static_cast<size_t>(std::min(p, k)));
        if (d > 0 || (d == 0 && p >= k)) c->ordered = false;
      }
      uint64_t h = 0;
      // Going backwards leaves the first symbol in the lowest byte: the key 4 2 9 becomes
      // 0x090204.
      for (int i = std::min(k, 8) - 1; i >= 0; --i) h = h << 8 | c->symbols[at + i];
      c->starts.push_back(at);
      c->keyLength.push_back(k);
      c->head.push_back(h);
      at += k;
      while (at < l->count && c->symbols[at] != end) ++at;
      ++at;
    }
    // Keys hold alphabet symbols; an ended key reads 0.
    c->radix = rt->model->nalphabet + 1;
    const int entries = static_cast<int>(c->starts.size()), codes = c->radix * c->radix;
    auto code = [&](int e) {
      const int a = static_cast<int>(c->head[e] & 0xFF), b = static_cast<int>(c->head[e] >> 8 & 0xFF);
      // With radix 7 the key 3 4 has code 25, and the single symbol 3 has code 21 because its
      // missing second symbol reads 0. A pair outside the alphabet gets the code past the last
      // one, which turns the index off.
      return a < c->radix && b < c->radix ? a * c->radix + b : codes;
    };
    for (int e = 0; e < entries; ++e)
      if (code(e) >= codes) c->ordered = false;
    c->pairs.resize(codes + 1);
    // pairs[k] becomes the first entry whose code is at least k, so a pair without entries gets an
    // empty range. The additional last element closes the range of the highest pair.
    for (int k = 0, e = 0; k <= codes; ++k) {
      while (e < entries && code(e) < k) ++e;
      c->pairs[k] = e;
    }
  }
  const ByteSymbols bytes{c->symbols.data(), c->count};
  // A 0 in the key would compare as an ended key does.
  if (!c->ordered || n <= 0 || memchr(key, 0, static_cast<size_t>(n))) return LookupPrefix(bytes, end, key, n, out, max);
  // Such a symbol would index another pair's range or run past the table.
  for (int i = 0; i < n && i < 2; ++i)
    if (key[i] >= c->radix) return LookupPrefix(bytes, end, key, n, out, max);
  // The first two symbols from the table, then narrowed from the last key when this one only adds to it.
  const int had = static_cast<int>(c->last.size());
  int lo, hi, from;
  // A remembered key of one symbol is not used, since the table already narrows by two symbols at
  // once.
  if (had > 1 && had <= n && memcmp(c->last.data(), key, static_cast<size_t>(had)) == 0) {
    lo = c->lo, hi = c->hi, from = had;
  } else {
    const int k = key[0] * c->radix + (n > 1 ? key[1] : 0);
    // With radix 7 the pair 3 4 spans pairs[25] to pairs[26], while the single symbol 3 spans all
    // its seconds, pairs[21] to pairs[28].
    lo = c->pairs[k], hi = c->pairs[n > 1 ? k + 1 : k + c->radix], from = std::min(n, 2);
  }
  for (int i = from; i < n && lo < hi; ++i) {
    // Within [lo, hi) the keys agree before i, so they are ordered by symbol i (an ended key, 0, first).
    auto at = [&](int e) {
      if (i < 8) return static_cast<int>(c->head[e] >> (8 * i) & 0xFF);
      return c->keyLength[e] > i ? c->symbols[c->starts[e] + i] : 0;
    };
    // The first bisection finds the first entry whose symbol i is not below the key's, the second
    // the first one above it. The entries between them are those that match through symbol i.
    int a = lo, b = hi;
    while (a < b) {
      int mid = a + (b - a) / 2;
      if (at(mid) < key[i]) a = mid + 1;
      else b = mid;
    }
    lo = a, b = hi;
    while (a < b) {
      int mid = a + (b - a) / 2;
      if (at(mid) <= key[i]) a = mid + 1;
      else b = mid;
    }
    hi = a;
  }
  // An empty range is remembered too: a longer key then skips the narrowing and gets -2 at once.
  c->last.assign(key, key + n);
  c->lo = lo, c->hi = hi;
  if (lo == hi) return -2;
  // A key sorts before its own extensions, so if the exact entry exists it is the first of the
  // range.
  if (c->keyLength[lo] != n) return -1;
  return CopyValues(bytes, end, c->starts[lo] + n, out, max);
}

// Builds the entry as key, then 0 and value for each value, then the end symbol, and puts it in
// sorted place. step rules growth: 0 refuses to grow, a negative one sets the exact length, a
// positive one adds that many bytes until the entry fits. A refusal leaves the list unchanged.
int Pronun_ListInsert(Pronun3_CString *l, int bits, const uint8_t *key, int n, const std::vector<std::string> &values,
                      int step) {
  std::vector<uint8_t> entry(key, key + n);
  for (const std::string &v : values) {
    // An empty value would leave two zeros in a row, which readers of the list take as no value at
    // all.
    if (v.empty()) continue;
    entry.push_back(0);
    entry.insert(entry.end(), v.begin(), v.end());
  }
  const int end = (1 << bits) - 1;
  entry.push_back(static_cast<uint8_t>(end));
  bool found;
  const PackedSymbols symbols = Symbols(l, bits);
  int at = Find(symbols, end, key, n, &found);
  // Equal keys keep the order they came in.
  while (found && at < l->count && CompareKey(symbols, end, at, key, n) == 0) at = EntryEnd(symbols, end, at);
  const long count = l->count + static_cast<long>(entry.size());
  // With at most 8 bits a symbol, this keeps the size in bits within a signed 32-bit number.
  if (count > 0x7FFFFFFF / 8) return PRONUN_EGROW;
  if (count * bits >= static_cast<long>(l->length) * 8) {
    long length;
    if (step == 0) return PRONUN_EGROW;
    if (step < 0) {
      length = (count * bits + 7) / 8;
    } else {
      length = l->length;
      while (count * bits >= length * 8) length += step;
    }
    // A list kept at its exact length has room beyond it, so that it is not copied on every insert.
    const size_t room = l->bytes ? malloc_usable_size(l->bytes) : 0;
    if (static_cast<size_t>(length) > room)
      l->bytes = static_cast<uint8_t *>(XREALLOC(l->bytes, step < 0 ? length + length / 2 + 64 : length));
    // The bytes that join the list are cleared, since a reallocation leaves them undefined.
    memset(l->bytes + l->length, 0, length - l->length);
    l->length = static_cast<int32_t>(length);
  }
  const int m = static_cast<int>(entry.size());
  // Opens a gap of m symbols: for at = 3, m = 4 and 5 bits, everything from bit 15 on moves to bit
  // 35. The old count sets how much moves, so it is updated last.
  MoveBits(l->bytes, static_cast<long>(at + m) * bits, static_cast<long>(at) * bits,
           static_cast<long>(l->count - at) * bits);
  for (int i = 0; i < m; ++i) Put(l->bytes, bits, at + i, entry[i]);
  l->count = static_cast<int32_t>(count);
  return PRONUN_OK;
}

// Takes out one entry with the key and returns whether there was one. The bytes and their recorded
// length stay, so a later insert can reuse the space.
int Pronun_ListRemove(Pronun3_CString *l, int bits, const uint8_t *key, int n) {
  if (!l->bytes || l->count == 0) return 0;
  bool found;
  const int end = (1 << bits) - 1;
  int at = Find(Symbols(l, bits), end, key, n, &found);
  if (!found) return 0;
  int e = EntryEnd(Symbols(l, bits), end, at), m = e - at;
  MoveBits(l->bytes, static_cast<long>(at) * bits, static_cast<long>(e) * bits, static_cast<long>(l->count - e) * bits);
  // The symbols left behind the new end are zeroed, so the bytes carry no remains of the old tail.
  for (int i = l->count - m; i < l->count; ++i) Put(l->bytes, bits, i, 0);
  l->count -= m;
  return 1;
}

// Returns null for a usable model, else the reason. The order matters: pointers and sizes are
// tested before they are used, and the symbol width before the packed lists are read with it.
const char *Pronun_Check(const Pronun3_Constant *m) {
  if (m->nalphabet < 2 || !m->alphabet) return "alphabet missing";
  if (m->nphonemes < PRONUN3_RESERVED || !m->names || !m->means || !m->deviations || !m->base)
    return "phoneme tables missing";
  if (m->nalphabet > 255 || m->nphonemes > 255) return "more than 255 symbols";
  if (m->bits < 1 || m->bits > 8 || (1 << m->bits) < std::max(m->nalphabet, m->nphonemes) + 1)
    return "symbol width does not fit the symbols";
  // With a zero in the last byte, an offset inside the pool leads to a terminated name, so the
  // names need only a range test.
  if (m->poolSize <= 0 || !m->pool || m->pool[m->poolSize - 1] != 0) return "name pool is not terminated";
  for (int i = 0; i < m->nphonemes; ++i) {
    if (m->names[i] >= m->poolSize) return "phoneme name outside the pool";
    if (m->base[i] != 255 && m->base[i] >= m->nphonemes) return "base phoneme out of range";
  }
  for (int k = 0; k < PRONUN3_CLASSES; ++k) {
    if (m->classSize[k] && !m->classes[k]) return "class list missing";
    for (int i = 0; i < m->classSize[k]; ++i)
      if (m->classes[k][i] >= m->nphonemes) return "class member out of range";
  }
  if ((m->nwhite && !m->white) || (m->ncase && (!m->upper || !m->lower))) return "character list missing";
  for (int k = 0; k < PRONUN3_TEXTS; ++k) {
    if (m->textSize[k] == 0) continue;
    if (!m->texts[k] || m->texts[k][m->textSize[k] - 1] != 0) return "expression text is not terminated";
  }
  if (m->userSize < 0 || (m->userSize && (!m->userExps || m->userExps[m->userSize - 1] != 0)))
    return "user expressions are not terminated";
  if (m->closedSize && (!m->closedWords || m->closedWords[m->closedSize - 1] != 0))
    return "closed words are not terminated";
  const Pronun3_CString *lists[] = {&m->stats, &m->dict};
  const int end = (1 << m->bits) - 1;
  for (const Pronun3_CString *l : lists) {
    if (l->count < 0 || l->length < 0 || (l->length && !l->bytes)) return "packed list missing";
    if (static_cast<long>(l->count) * m->bits > static_cast<long>(l->length) * 8) return "packed list longer than its bytes";
    // Guarantees that the last entry is closed, so a scan for the end symbol stops within the
    // list.
    if (l->count && Get(l->bytes, m->bits, l->count - 1) != end) return "packed list does not end an entry";
    // Symbols before an entry's first 0 are alphabet indexes and those after it phoneme indexes,
    // so the limit changes with the part and goes back at each end symbol.
    bool value = false;
    for (int i = 0; i < l->count; ++i) {
      int s = Get(l->bytes, m->bits, i);
      if (s == end) value = false;
      else if (s == 0) value = true;
      else if (s >= (value ? m->nphonemes : m->nalphabet)) return "packed list symbol out of range";
    }
  }
  return nullptr;
}

}  // extern "C"

int Pronun_ClassIndex(const std::string &name) {
  for (int k = 0; k < PRONUN3_CLASSES; ++k)
    if (name == kClassNames[k]) return k;
  return -1;
}

int Pronun_FindPhoneme(const Pronun3_Constant *m, const std::string &name) {
  // The marks below 7 cannot be found by name, but ".pau" and ".any" can.
  for (int i = 7; i < m->nphonemes; ++i)
    if (name == Pronun_PhonemeName(m, i)) return i;
  return -1;
}

namespace {

/// A model's phoneme tables as vectors, for building and changing.
struct Phonemes {
  // The vectors run in parallel: one index stands for the same phoneme in names, means, devs and
  // base, and classes lists such indexes for each class.
  std::vector<std::string> names;
  std::vector<uint16_t> means, devs;
  std::vector<uint8_t> base;
  std::vector<std::vector<uint8_t>> classes = std::vector<std::vector<uint8_t>>(PRONUN3_CLASSES);
};

// Copies everything, so a change can be given up halfway without touching the model.
Phonemes Read(const Pronun3_Constant *m) {
  Phonemes p;
  for (int i = 0; i < m->nphonemes; ++i) {
    p.names.push_back(Pronun_PhonemeName(m, i));
    p.means.push_back(m->means[i]);
    p.devs.push_back(m->deviations[i]);
    p.base.push_back(m->base[i]);
  }
  for (int k = 0; k < PRONUN3_CLASSES; ++k) p.classes[k].assign(m->classes[k], m->classes[k] + m->classSize[k]);
  return p;
}

// Writes the tables back; false when the pool would pass 16-bit offsets.
bool Write(Pronun3_Constant *m, const Phonemes &p) {
  std::string pool;
  std::vector<uint16_t> offsets;
  for (const std::string &n : p.names) {
    // Only the start of a name must fit in 16 bits; the last one may run past that. The pool is
    // built before anything is freed, so a failure leaves the model as it was.
    if (pool.size() > 65535) return false;
    offsets.push_back(static_cast<uint16_t>(pool.size()));
    pool += n + std::string(1, '\0');
  }
  void *old[] = {m->names, m->means, m->deviations, m->base, m->pool};
  for (void *b : old)
    if (b) xfree(b, __FILE__);
  m->nphonemes = static_cast<uint16_t>(p.names.size());
  m->names = Pronun_CopyVector(offsets);
  m->means = Pronun_CopyVector(p.means);
  m->deviations = Pronun_CopyVector(p.devs);
  m->base = Pronun_CopyVector(p.base);
  m->poolSize = static_cast<int32_t>(pool.size());
  m->pool = CopyBytes(pool);
  for (int k = 0; k < PRONUN3_CLASSES; ++k) {
    if (m->classes[k]) xfree(m->classes[k], __FILE__);
    m->classSize[k] = static_cast<uint16_t>(p.classes[k].size());
    m->classes[k] = Pronun_CopyVector(p.classes[k]);
  }
  return true;
}

}  // namespace

// Checks the specification first, with the phoneme tables still in vectors, then fills a zeroed
// model and at last encodes the chunk data through a temporary runtime. Failures after the
// allocation free the whole model and return null with the code in *error.
Pronun3_Constant *Pronun_Create(const Pronun_Spec &spec, int *error) {
  *error = PRONUN_OK;
  if (spec.language < 0 || spec.language >= 13) return *error = PRONUN_ELANGUAGE, nullptr;
  if (spec.alphabet.empty() || spec.phonemes.empty() || spec.data.empty()) return *error = PRONUN_EPARAM, nullptr;
  // Fixed places: 0 is the blank, whose index also separates values in packed lists, and 1 is the
  // boundary the chunk search puts around a word. Repeats of both in the given alphabet are
  // dropped.
  std::vector<int32_t> alphabet = {' ', '#'};
  for (int32_t c : Decode(spec.alphabet))
    if (c != ' ' && c != '#') alphabet.push_back(c);
  std::vector<int32_t> white = Decode(spec.whiteSpace), upper, lower;
  for (const char *l = spec.lowercase.c_str(), *u = spec.uppercase.c_str(); *l;) {
    int32_t a, b;
    int n = Utf8_DecodeChar(l, &a), k = Utf8_DecodeChar(u, &b);
    if (!n || !k || !*u) break;
    // The map is written back in place: a pair must keep the text's bytes where they are.
    if (n != k) return *error = PRONUN_EPARAM, nullptr;
    lower.push_back(a), upper.push_back(b);
    l += n, u += k;
  }
  Phonemes ph;
  for (int i = 0; i < PRONUN3_RESERVED; ++i) {
    ph.names.push_back(kReserved[i]);
    bool timed = i >= 7;
    ph.means.push_back(timed ? 250 : 0xFFFF);
    ph.devs.push_back(timed ? 50 : 0xFFFF);
    ph.base.push_back(255);
  }
  for (size_t i = 0; i < spec.phonemes.size(); ++i) {
    const std::string &n = spec.phonemes[i];
    // These names are already among the reserved ones. The loop index still advances, so the
    // durations stay lined up with the given phonemes.
    if (n == "#" || n == ".pau" || n == ".any") continue;
    ph.names.push_back(n);
    long mean = i < spec.durations.size() ? spec.durations[i].first : 0;
    long dev = i < spec.durations.size() ? spec.durations[i].second : 0;
    ph.means.push_back(Clamp16(mean));
    ph.devs.push_back(Clamp16(dev));
    ph.base.push_back(255);
  }
  // Symbols are bytes and 2^b - 1 ends packed entries.
  if (ph.names.size() > 255 || alphabet.size() > 255) return *error = PRONUN_EPARAM, nullptr;
  // A name ending in 1 is tied to the same name without it, if that exists: "ae1" gets "ae" as its
  // base. A lone "1" is left alone.
  for (size_t i = PRONUN3_RESERVED; i < ph.names.size(); ++i) {
    const std::string &n = ph.names[i];
    if (n.size() < 2 || n.back() != '1') continue;
    std::string plain = n.substr(0, n.size() - 1);
    for (size_t j = PRONUN3_RESERVED; j < ph.names.size(); ++j)
      if (j != i && ph.names[j] == plain) {
        ph.base[i] = static_cast<uint8_t>(j);
        break;
      }
  }
  for (size_t i = 0; i < ph.names.size(); ++i) {
    // A phoneme with a base is classed by the base's name, so stressed forms need no entry in the
    // tables. Outside the reserved names, one that matches no class fails the build.
    const std::string &name = ph.base[i] != 255 ? ph.names[ph.base[i]] : ph.names[i];
    bool any = false;
    for (int k = 0; k < PRONUN3_CLASSES; ++k)
      if (InClass(k, name)) ph.classes[k].push_back(static_cast<uint8_t>(i)), any = true;
    if (!any && i >= PRONUN3_RESERVED) return *error = PRONUN_EUNKNOWN, nullptr;
  }
  auto *m = static_cast<Pronun3_Constant *>(XMALLOC(sizeof(Pronun3_Constant)));
  memset(m, 0, sizeof *m);
  m->language = static_cast<uint8_t>(spec.language);
  // One width serves keys and values, so the larger of the two symbol sets decides it.
  m->bits = static_cast<uint8_t>(BitsFor(static_cast<int>(std::max(alphabet.size(), ph.names.size()))));
  m->nalphabet = static_cast<uint16_t>(alphabet.size());
  m->alphabet = Pronun_CopyVector(alphabet);
  if (!Write(m, ph)) {
    Pronun_Free(m);
    return *error = PRONUN_EPARAM, nullptr;
  }
  m->nwhite = static_cast<uint16_t>(std::min<size_t>(white.size(), 65535));
  m->white = Pronun_CopyVector(std::vector<int32_t>(white.begin(), white.begin() + m->nwhite));
  m->ncase = static_cast<uint16_t>(std::min<size_t>(upper.size(), 65535));
  m->upper = Pronun_CopyVector(std::vector<int32_t>(upper.begin(), upper.begin() + m->ncase));
  m->lower = Pronun_CopyVector(std::vector<int32_t>(lower.begin(), lower.begin() + m->ncase));
  // The three single expressions get their zero even when empty, so their sizes are at least 1; an
  // empty list has size 0 and no block.
  const std::string texts[PRONUN3_TEXTS] = {spec.sentenceExp + std::string(1, '\0'), spec.phraseExp + std::string(1, '\0'),
                                            spec.wordExp + std::string(1, '\0'), Packed(spec.punctExp),
                                            Packed(spec.standardExps), Packed(spec.textData)};
  const std::string user = Packed(spec.userExps), closed = Packed(spec.closedWords);
  bool fits = closed.size() <= 65535;
  for (const std::string &t : texts) fits = fits && t.size() <= 65535;
  if (!fits) {
    Pronun_Free(m);
    return *error = PRONUN_EPARAM, nullptr;
  }
  for (int k = 0; k < PRONUN3_TEXTS; ++k) {
    m->textSize[k] = static_cast<uint16_t>(texts[k].size());
    m->texts[k] = CopyBytes(texts[k]);
  }
  m->userSize = static_cast<int32_t>(user.size());
  m->userExps = CopyBytes(user);
  m->closedSize = static_cast<uint16_t>(closed.size());
  m->closedWords = CopyBytes(closed);

  // Encoding needs the finished alphabet, phoneme names and width, so this comes after the tables.
  // The runtime is only a work area and is freed on both ways out.
  Pronun3_Variable *rt = Pronun_NewVariable(m);
  for (const auto &d : spec.data) {
    int n = 0, e = Pronun_TextToSymbols(rt, d.first.c_str());
    if (!e) e = Pronun_ParsePhonemes(rt, d.second.c_str(), 0, &n);
    if (!e) {
      int keyLength = static_cast<int>(strlen(reinterpret_cast<char *>(rt->input)));
      e = Pronun_ListInsert(&m->stats, m->bits, rt->input, keyLength,
                            {std::string(reinterpret_cast<char *>(rt->hyp[0]), n)}, 1024);
    }
    if (e) {
      *error = e;
      Pronun_FreeVariable(rt);
      Pronun_Free(m);
      return nullptr;
    }
  }
  Pronun_FreeVariable(rt);
  // Trims the room left by growth in steps of 1024. The first figure allows one more symbol but
  // rounds down, so the second guards it: 10 symbols of 5 bits give 6 and 7, and 7 is used.
  long bits = static_cast<long>(m->bits) * (m->stats.count + 1) / 8, least = (static_cast<long>(m->bits) * m->stats.count + 7) / 8;
  long length = std::max(bits, least);
  if (length != m->stats.length && length > 0) {
    m->stats.bytes = static_cast<uint8_t *>(XREALLOC(m->stats.bytes, length));
    if (length > m->stats.length) memset(m->stats.bytes + m->stats.length, 0, length - m->stats.length);
    m->stats.length = static_cast<int32_t>(length);
  }
  return m;
}

bool Pronun_AddPhonemes(Pronun3_Constant *m, const std::vector<Pronun_NewPhoneme> &add, std::string *message) {
  // 2^b - 1 is the packed lists' end symbol: no phoneme may take it.
  if (m->nphonemes + add.size() > static_cast<size_t>((1 << m->bits) - 1)) {
    *message = "There is no room to add.";
    return false;
  }
  Phonemes ph = Read(m);
  for (const Pronun_NewPhoneme &p : add) {
    // ph grows inside the loop, so a name added earlier in the same call counts as taken and can
    // also serve as a base for a later one.
    for (size_t i = 7; i < ph.names.size(); ++i)
      if (ph.names[i] == p.name) return *message = "Phoneme \"" + p.name + "\", already exists", false;
    uint8_t base = 255;
    if (!p.base.empty()) {
      size_t i = 7;
      while (i < ph.names.size() && ph.names[i] != p.base) ++i;
      if (i == ph.names.size()) return *message = "Unknown base phoneme \"" + p.base + "\"", false;
      base = static_cast<uint8_t>(i);
    }
    uint8_t index = static_cast<uint8_t>(ph.names.size());
    ph.names.push_back(p.name);
    ph.means.push_back(Clamp16(p.mean));
    ph.devs.push_back(Clamp16(p.deviation));
    ph.base.push_back(base);
    for (int k : p.classes) ph.classes[k].push_back(index);
  }
  if (!Write(m, ph)) return *message = "There is no room to add.", false;
  return true;
}

// Only names change. Indexes stay, so bases, classes and packed lists keep their meaning. Pairs
// apply in order to a copy, so a later pair sees earlier new names, and an unknown name leaves the
// model untouched.
bool Pronun_RenamePhonemes(Pronun3_Constant *m, const std::vector<std::pair<std::string, std::string>> &pairs,
                           std::string *message) {
  Phonemes ph = Read(m);
  for (const auto &p : pairs) {
    size_t i = 7;
    while (i < ph.names.size() && ph.names[i] != p.first) ++i;
    if (i == ph.names.size()) return *message = "Phoneme \"" + p.first + "\", not found", false;
    ph.names[i] = p.second;
  }
  if (!Write(m, ph)) return *message = "Phoneme names do not fit the model", false;
  return true;
}
