// Rule sets on finished utterances: matching, rewriting the phones, and
// re-deriving the tree above them.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "phonrules.h"
#include "utt.h"
#include "xmalloc.h"

namespace {

// Rewrites the phones of a finished utterance by the rules of a set, then restores the phoneme
// ranges and durations that depend on them. Rule symbols are first mapped to the utterance's own
// name indices; then each chosen rule, in set order, scans the phones from the left and changes
// them, so a later rule sees what earlier ones left. A rewrite that changes the number of phones
// builds a new array and calls Rederive at once, as the next rewrite copies parents and durations
// from it. End times are stale until Pronun_UttTimes runs after the last rule.
constexpr char kPause[] = ".pau";

struct Applier {
  Pronun4_Utt *u;
  const PhonRules *r;
  std::vector<int> symbol;  ///< rule-set symbol to the utterance's name index, -1 when it names none

  int Item(int item, int s) {
    if (item & PR_BACKREF) return u->phones[s + (item & 0x7FFF)].phIndex;
    // A replacement may bring in a name the utterance has not used yet; it is appended on first
    // need, and later matches can then find it. With a full table the entry stays -1.
    if (symbol[item] < 0) symbol[item] = Pronun_UttNameIndex(u, r->pool + r->symbols[item]);
    return symbol[item];
  }

  bool Matches(const PhonRule &rule, int s) {
    for (int d = 0; d < rule.npattern; ++d) {
      if (s + d >= u->phoneSz) return false;
      const int here = u->phones[s + d].phIndex;
      const PhonElement &e = r->elements[rule.pattern[d]];
      bool any = false;
      for (int k = 0; k < e.nmembers && !any; ++k) {
        const int m = e.members[k];
        // A back reference in a pattern asks for the same phone as the one at that offset from the
        // start of the match.
        if (m & PR_BACKREF)
          any = s + (m & 0x7FFF) < u->phoneSz && u->phones[s + (m & 0x7FFF)].phIndex == here;
        else
          any = symbol[m] >= 0 && symbol[m] == here;
      }
      if (!any) return false;
    }
    return true;
  }

  // The rewrite at s; the scan's step.
  int Rewrite(const PhonRule &rule, int s) {
    const int L = rule.npattern, R = rule.nreplace;
    if (R == L) {
      for (int k = 0; k < R; ++k) {
        const int ix = Item(rule.replace[k], s);
        if (ix >= 0) u->phones[s + k].phIndex = static_cast<uint16_t>(ix);
      }
      return 1;
    }
    // Back references at either end of the replacement count as phones that stay, so their records
    // are kept whole; only the middle is exchanged. For a pattern of 2 and a replacement of
    // reference, x, reference, head and tail are both 1, so added is 1, removed is 0 and x goes in
    // at s + 1.
    int head = 0;
    while (head < std::min(R - 1, L) && (rule.replace[head] & PR_BACKREF)) ++head;
    int tail = 0;
    while (tail < std::min(R - head, L - head) && (rule.replace[R - 1 - tail] & PR_BACKREF)) ++tail;
    const int added = R - head - tail, removed = L - head - tail;
    const int at = s + head;
    // Phone counts and indices are 16 bits wide, so a rewrite that would reach 65535 phones is
    // skipped.
    if (u->phoneSz + added - removed >= 65535) return 1;
    std::vector<Pronun4_Phone> fresh(added);
    for (int k = 0; k < added; ++k) {
      // Each new phone stands for the old phones it replaces; an insertion joins the phone before it.
      int from = removed > 0 ? at + removed * k / added : at - 1;
      // An insertion before the very first phone has no phone in front of it and copies from the
      // one now at that place.
      if (from < 0) from = std::min<int>(at, u->phoneSz - 1);
      const Pronun4_Phone &old = u->phones[from];
      Pronun4_Phone &p = fresh[k];
      memset(&p, 0, sizeof p);
      // Item reads back references from the old array, so this has to come before that array is
      // freed.
      const int ix = Item(rule.replace[head + k], s);
      p.phIndex = static_cast<uint16_t>(ix >= 0 ? ix : old.phIndex);
      p.flags = old.flags;
      p.phoneme = old.phoneme;
      p.duration = old.duration;
      p.deviation = old.deviation;
    }
    // Removed phones own their pitch arrays. Those of the kept phones pass on with the copied
    // records and must not be freed here.
    for (int k = 0; k < removed; ++k) {
      Pronun4_Phone &old = u->phones[at + k];
      if (old.pitchTimes) XFREE(old.pitchTimes);
      if (old.pitchValues) XFREE(old.pitchValues);
    }
    std::vector<Pronun4_Phone> phones(u->phones, u->phones + u->phoneSz);
    phones.erase(phones.begin() + at, phones.begin() + at + removed);
    phones.insert(phones.begin() + at, fresh.begin(), fresh.end());
    if (u->phones) XFREE(u->phones);
    u->phoneSz = static_cast<uint16_t>(phones.size());
    u->phones = phones.empty() ? nullptr : static_cast<Pronun4_Phone *>(XMALLOC(phones.size() * sizeof(Pronun4_Phone)));
    if (!phones.empty()) memcpy(u->phones, phones.data(), phones.size() * sizeof(Pronun4_Phone));
    Rederive(at, added);
    // The scan resumes where the old phone s + 1 would now lie: 2 phones turned into 3 give a step
    // of 2. Turning 2 into 1 gives 0 and tries the same place again, which ends because the array
    // shrinks each time.
    return R - L + 1;
  }

  bool IsPause(int phoneme) {
    const char *n = Pronun_UttName(u, u->phonemes[phoneme].phIndex);
    return n && strcmp(n, kPause) == 0;
  }

  // Takes the parent index in each phone as the truth and rebuilds the phoneme ranges from it,
  // then shares out durations among the added phones from at on.
  void Rederive(int at, int added) {
    const int np = u->phonemeSz, nq = u->phoneSz;
    if (np == 0) return;
    if (nq > 0 && IsPause(np - 1)) {
      const char *n = Pronun_UttName(u, u->phones[nq - 1].phIndex);
      if (n && strcmp(n, kPause) == 0) u->phones[nq - 1].phoneme = static_cast<uint16_t>(np - 1);
    }
    std::vector<int> first(np, -1), last(np, -1);
    for (int i = 0; i < nq; ++i) {
      const int p = u->phones[i].phoneme;
      if (p >= np) continue;
      if (first[p] < 0) first[p] = i;
      last[p] = i;
    }
    // An opening pause keeps one phone; whatever else was filed under it goes to the phoneme after
    // it.
    if (np > 1 && IsPause(0) && first[0] >= 0 && last[0] > first[0]) {
      if (first[1] < 0 || first[1] > first[0] + 1) first[1] = first[0] + 1;
      last[1] = std::max(last[1], last[0]);
      last[0] = first[0];
    }
    // The closing pause likewise gets just the last phone. With 10 phones, if it held 7 to 8 and
    // its neighbour began at 5, the neighbour becomes 5 to 8 and the pause 9.
    if (np > 1 && IsPause(np - 1) && last[np - 1] >= 0 && last[np - 1] != nq - 1) {
      const int own = first[np - 2] >= 0 ? first[np - 2] : first[np - 1];
      first[np - 2] = own <= nq - 2 ? own : -1;
      last[np - 2] = own <= nq - 2 ? nq - 2 : -1;
      first[np - 1] = last[np - 1] = nq - 1;
    }
    int end = -1;
    for (int p = 0; p < np; ++p) {
      Pronun4_Phoneme &ph = u->phonemes[p];
      // A phoneme that lost its phones keeps an empty range placed after the previous one, so the
      // ranges stay in order.
      if (first[p] < 0) {
        ph.phoneStart = static_cast<uint16_t>(end + 1);
        ph.phoneEnd = static_cast<uint16_t>(end);
        ph.duration = 0;
        continue;
      }
      ph.phoneStart = static_cast<uint16_t>(first[p]);
      ph.phoneEnd = static_cast<uint16_t>(last[p]);
      for (int i = first[p]; i <= last[p]; ++i) u->phones[i].phoneme = static_cast<uint16_t>(p);
      end = last[p];
    }
    // What a phoneme of the changed part has left after its other phones goes to its new ones.
    std::vector<int> owners;
    for (int k = at; k < at + added && k < nq; ++k)
      if (owners.empty() || owners.back() != u->phones[k].phoneme) owners.push_back(u->phones[k].phoneme);
    for (int p : owners) {
      const Pronun4_Phoneme &ph = u->phonemes[p];
      if (first[p] < 0) continue;
      int64_t others = 0, mine = 0;
      int count = 0;
      for (int i = ph.phoneStart; i <= ph.phoneEnd; ++i, ++count)
        (i >= at && i < at + added ? mine : others) += u->phones[i].duration;
      // If a phoneme lasts 100 and its untouched phones take 40, then 60 is left; new phones that
      // copied 30 and 60 are scaled to 20 and 40.
      const int64_t rest = std::max<int64_t>(0, ph.duration - others);
      for (int i = std::max<int>(at, ph.phoneStart); i < at + added && i <= ph.phoneEnd; ++i) {
        Pronun4_Phone &q = u->phones[i];
        q.duration = static_cast<int32_t>(mine > 0 ? rest * q.duration / mine : rest / std::max(count, 1));
      }
    }
  }
};

bool Listed(const char *name, const char *const *names, int n) {
  for (int i = 0; i < n; ++i)
    if (strcmp(name, names[i]) == 0) return true;
  return false;
}

}  // namespace

extern "C" {

void Phonology_Apply(Pronun4_Utt *u, const PhonRules *rules, const char *const *names, int nnames, int ignore) {
  Applier a{u, rules, std::vector<int>(rules->nsymbols, -1)};
  for (int i = 0; i < rules->nsymbols; ++i)
    for (int k = 0; k < u->nameCount && a.symbol[i] < 0; ++k) {
      const char *n = Pronun_UttName(u, k);
      if (n && strcmp(n, rules->pool + rules->symbols[i]) == 0) a.symbol[i] = k;
    }
  for (int i = 0; i < rules->nrules; ++i) {
    const PhonRule &rule = rules->rules[i];
    const char *name = rules->pool + rule.name;
    // With a name list, ignore turns the list from the rules to run into the rules to leave out.
    const bool runs = names ? Listed(name, names, nnames) != (ignore != 0) : rule.flags == PR_ACTIVE;
    if (!runs || rule.npattern == 0) continue;
    for (int s = 0; s >= 0 && s < u->phoneSz;) s += a.Matches(rule, s) ? a.Rewrite(rule, s) : 1;
  }
  Pronun_UttTimes(u);
}

Pronun4_Utt **Pronun_GetUttsWithRules(Pronun3_Variable *rt, const char *text, int nbest, const PhonRules *rules,
                                      const char *const *names, int nnames, int ignore, int *count) {
  // Null settings leave the built-in rules out, so the rule set is the only phonology applied.
  Pronun4_Utt **utts = Pronun_GetUtts(rt, text, nbest, 100, 1, nullptr, count);
  for (int k = 0; k < *count; ++k) Phonology_Apply(utts[k], rules, names, nnames, ignore);
  return utts;
}

}  // extern "C"
