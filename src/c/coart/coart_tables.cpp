// The phone table and the split table of the coarticulation engines.
#include <cstring>

#include "coart.h"

namespace {

// Rows with equal values are kept together, as the table was written.
#define ROW(key, exact, amp, split, on, off, deform, channel) {key, exact, amp, split, on, off, deform, channel}
// Coart_FindPhone returns the first row that matches, so exact marks keys that must equal the
// whole name. dZ is exact so that dZc, a later row with its own amp and split, can still be
// reached. A new row must keep the rule that no name matches two keys. The last column indexes
// kChannels and must stay below COART_CHANNELS.
const CoartPhone kPhones[] = {
    ROW("@", true, 0.95, 0.5, 0.013, 0.013, 65, 0),
    ROW("A", true, 0.95, 0.5, 0.013, 0.013, 65, 0),
    ROW("o", true, 0.95, 0.5, 0.013, 0.013, 65, 0),
    ROW("I_", false, 0.93, 0.5, 0.013, 0.013, 20, 0),
    ROW("E", true, 0.85, 0.5, 0.013, 0.013, 65, 0),
    ROW("e", true, 0.85, 0.5, 0.013, 0.013, 65, 0),
    ROW(">", true, 0.78, 0.5, 0.013, 0.013, 40, 0),
    ROW("^", true, 0.76, 0.5, 0.013, 0.013, 20, 0),
    ROW("a", true, 0.76, 0.5, 0.013, 0.013, 20, 0),
    ROW("&", true, 0.75, 0.5, 0.013, 0.013, 90, 0),
    ROW("ng", false, 0.74, 0.1, 0.013, 0.013, 90, 0),
    ROW("N", true, 0.74, 0.1, 0.013, 0.013, 90, 0),
    ROW("h", true, 0.74, 0.3, 0.013, 0.013, 90, 0),
    ROW("h_", false, 0.74, 0.3, 0.013, 0.013, 90, 0),
    ROW("g_", false, 0.73, 0.0, 0.021, 0.022, 90, 0),
    ROW("g", true, 0.73, 0.0, 0.021, 0.022, 90, 0),
    ROW("k_c", false, 0.72, 0.0, 0.021, 0.021, 90, 0),
    ROW("k_h", false, 0.72, 0.0, 0.021, 0.021, 90, 0),
    ROW("k", true, 0.72, 0.0, 0.021, 0.021, 90, 0),
    ROW("kh", false, 0.72, 0.0, 0.021, 0.021, 90, 0),
    ROW("gc", false, 0.72, 0.5, 0.013, 0.013, 90, 0),
    ROW("kc", false, 0.72, 0.5, 0.013, 0.013, 90, 0),
    ROW("l", true, 0.66, 0.5, 0.013, 0.013, 60, 0),
    ROW("l_0", false, 0.66, 0.5, 0.013, 0.013, 60, 0),
    ROW("l_2", false, 0.66, 0.5, 0.013, 0.013, 60, 0),
    ROW("i_", false, 0.60, 0.5, 0.013, 0.013, 20, 0),
    ROW("I", true, 0.60, 0.5, 0.013, 0.013, 20, 0),
    ROW("ix", false, 0.60, 0.5, 0.013, 0.013, 20, 0),
    ROW("i", true, 0.60, 0.5, 0.013, 0.013, 20, 0),
    ROW("i:", false, 0.58, 0.5, 0.013, 0.013, 20, 0),
    ROW("U", false, 0.53, 0.5, 0.013, 0.013, 15, 0),
    ROW("T", false, 0.52, 0.0, 0.013, 0.014, 20, 0),
    ROW("dZ", true, 0.52, 0.0, 0.013, 0.013, 20, 0),
    ROW("S", false, 0.52, 0.1, 0.014, 0.013, 20, 0),
    ROW("D", false, 0.51, 0.0, 0.013, 0.013, 20, 0),
    ROW("Z", false, 0.51, 0.1, 0.013, 0.013, 20, 0),
    ROW("dZc", false, 0.49, 0.5, 0.013, 0.013, 20, 0),
    ROW("w_", false, 0.48, 0.0, 0.013, 0.013, 15, 0),
    ROW("w", true, 0.48, 0.0, 0.013, 0.013, 15, 0),
    ROW("9_", false, 0.42, 0.2, 0.015, 0.015, 15, 0),
    ROW("9r", false, 0.42, 0.2, 0.015, 0.015, 15, 0),
    ROW("9", true, 0.42, 0.2, 0.015, 0.015, 15, 0),
    ROW("3", false, 0.42, 0.2, 0.013, 0.013, 15, 0),
    ROW("ux", false, 0.42, 0.5, 0.014, 0.013, 15, 0),
    ROW("u", true, 0.42, 0.5, 0.014, 0.013, 15, 0),
    ROW("j_", false, 0.41, 0.0, 0.013, 0.013, 90, 0),
    ROW("j", true, 0.41, 0.0, 0.013, 0.013, 90, 0),
    ROW("tS", true, 0.41, 0.0, 0.013, 0.013, 20, 0),
    ROW("tSc", false, 0.40, 0.5, 0.013, 0.013, 20, 0),
    ROW("n_", false, 0.40, 0.5, 0.013, 0.013, 60, 0),
    ROW("n", true, 0.39, 0.1, 0.015, 0.015, 60, 0),
    ROW("d_(", false, 0.27, 0.5, 0.013, 0.013, 60, 0),
    ROW("dc", false, 0.27, 0.5, 0.013, 0.013, 60, 0),
    ROW("t_(", false, 0.27, 0.5, 0.013, 0.013, 60, 0),
    ROW("tc", false, 0.27, 0.5, 0.013, 0.013, 60, 0),
    ROW("th_", false, 0.27, 0.5, 0.013, 0.013, 60, 0),
    ROW("t_c", false, 0.26, 0.0, 0.021, 0.021, 60, 0),
    ROW("t_h", false, 0.26, 0.0, 0.021, 0.021, 60, 0),
    ROW("t", true, 0.26, 0.0, 0.021, 0.021, 60, 0),
    ROW("th", true, 0.26, 0.0, 0.021, 0.021, 60, 0),
    ROW("d_c", false, 0.25, 0.0, 0.021, 0.023, 60, 0),
    ROW("d", true, 0.25, 0.0, 0.021, 0.023, 60, 0),
    ROW("s", false, 0.24, 0.1, 0.014, 0.013, 50, 0),
    ROW("z", false, 0.24, 0.1, 0.014, 0.013, 50, 0),
    ROW("f", false, 0.21, 0.0, 0.013, 0.013, 5, 0),
    ROW("v", false, 0.21, 0.0, 0.013, 0.013, 5, 0),
    ROW("ph", false, 0.00, 0.0, 0.021, 0.021, 5, 0),
    ROW("p_c", false, 0.00, 0.0, 0.021, 0.021, 5, 0),
    ROW("p_h", false, 0.00, 0.0, 0.021, 0.021, 5, 0),
    ROW("p", true, 0.00, 0.0, 0.021, 0.021, 5, 0),
    ROW("b", true, 0.00, 0.0, 0.021, 0.022, 5, 0),
    ROW("pc", false, 0.00, 0.5, 0.013, 0.013, 5, 0),
    ROW("bc", false, 0.00, 0.5, 0.013, 0.013, 5, 0),
    ROW("m", true, 0.00, 0.5, 0.013, 0.013, 5, 0),
    ROW("b_", false, 0.00, 0.5, 0.013, 0.013, 5, 0),
    ROW(".p", false, 0.89, 0.5, 0.013, 0.013, 75, 1),
    ROW("pa", false, 0.89, 0.5, 0.013, 0.013, 75, 1),
    ROW(".g", false, 0.89, 0.5, 0.013, 0.013, 75, 1),
    ROW("?", false, 0.89, 0.5, 0.013, 0.013, 75, 1),
    ROW("u_", false, 0.93, 0.5, 0.014, 0.013, 15, 2),
};
#undef ROW

const CoartSplit kSplits[] = {
    {"oU", "A", "U", 0.129},  {"iU", "i:", "U", 0.114}, {"ei", "E", "i:", 0.151}, {"iu", "i:", "u", 0.114},
    {"eI", "E", "i:", 0.151}, {"aU", "^", "U", 0.177},  {"aI", "^", "I", 0.129},  {">i", ">", "i:", 0.169},
    {">I", ">", "i:", 0.169}, {"&r", "&", "9r", 0.173}, {"l=", "&", "l", 0.164},  {"9=", "&", "9", 0.173},
    {"m=", "&", "m", 0.243},  {"N=", "&", "N", 0.14},   {"n=", "&", "n", 0.159},
};

// The position is the channel number used in kPhones, so reordering these names would send phones
// to other channels.
const char *const kChannels[COART_CHANNELS] = {"vis_A", "vis_neutral", "vis_u_x"};

// Compares only as many characters as the key has. A name shorter than the key differs at its
// terminator, so an empty name matches none of the keys.
bool BeginsWith(const char *name, const char *key) { return strncmp(name, key, strlen(key)) == 0; }

}  // namespace

// The table is static and stays owned by this module. count is written unconditionally and must
// not be null.
const CoartPhone *Coart_PhoneTable(int *count) {
  *count = sizeof kPhones / sizeof kPhones[0];
  return kPhones;
}

// Works like Coart_PhoneTable: static rows, and a count that must point somewhere. Indexes from
// Coart_FindSplit refer to this array.
const CoartSplit *Coart_SplitTable(int *count) {
  *count = sizeof kSplits / sizeof kSplits[0];
  return kSplits;
}

// Gives the row index, not the channel, or -1 when no row matches. The scan is linear in table
// order, and name must be a terminated string.
int Coart_FindPhone(const char *name) {
  for (size_t i = 0; i < sizeof kPhones / sizeof kPhones[0]; i++) {
    const CoartPhone &p = kPhones[i];
    // For dx the exact key d fails and no prefix key fits, so the result is -1. For dZc9 the exact
    // key dZ fails and the prefix key dZc matches.
    if (p.exact ? strcmp(name, p.key) == 0 : BeginsWith(name, p.key)) return (int)i;
  }
  return -1;
}

// Split keys match as prefixes without exception, so aI followed by more characters is still aI.
// The phone table does not contain these names, so a caller that accepts splits has to ask both
// functions.
int Coart_FindSplit(const char *name) {
  for (size_t i = 0; i < sizeof kSplits / sizeof kSplits[0]; i++)
    if (BeginsWith(name, kSplits[i].key)) return (int)i;
  return -1;
}

// Both ends of the range are checked, so any int may be passed; a number outside it gives null.
const char *Coart_ChannelName(int channel) {
  return channel >= 0 && channel < COART_CHANNELS ? kChannels[channel] : nullptr;
}

// The inverse of Coart_ChannelName. The comparison is case-sensitive, so vis_a is not vis_A and
// gives -1.
int Coart_ChannelIndex(const char *name) {
  for (int i = 0; i < COART_CHANNELS; i++)
    if (strcmp(name, kChannels[i]) == 0) return i;
  return -1;
}
