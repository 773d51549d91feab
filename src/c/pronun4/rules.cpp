// The built-in connected-speech rules over an utterance's phones.
#include "rules.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "symbols.h"
#include "xmalloc.h"

namespace {

// One bit a class, so a phoneme in several classes carries them all and a test can ask for any of
// a set; kV is a vowel or a diphthong.
enum : uint16_t {
  kStop = 1 << PRONUN3_STOP, kClosure = 1 << PRONUN3_CLOSURE, kRelease = 1 << PRONUN3_RELEASE,
  kNasal = 1 << PRONUN3_NASAL, kGlide = 1 << PRONUN3_GLIDE, kDiphthong = 1 << PRONUN3_DIPHTHONG,
  kVowel = 1 << PRONUN3_VOWEL, kSyllabic = 1 << PRONUN3_SYLLABIC, kV = kVowel | kDiphthong
};

// Mark phones: reserved phonemes of the model.
enum { kOptOpen = 2, kOptClose = 3, kAltOpen = 4, kAltClose = 5, kAltSep = 6 };

// Names equal but for backslashes: the flap and tap names carry one in some inventories and not in others.
bool SameName(const char *a, const char *b) {
  for (;; ++a, ++b) {
    while (*a == '\\') ++a;
    while (*b == '\\') ++b;
    if (*a != *b) return false;
    if (!*a) return true;
  }
}

// The phonemes the rules test or put in, found once an utterance.
enum Name {
  kDcD, kTcTh, kDc, kD, kTc, kTh, kFlapD, kFlapTh, kPause, kBoundary, kSchwa, kM, kN, kL, kNg, kMSyl, kNSyl, kLSyl,
  kNgSyl, kTap, kPc, kJ, kTShTSh, kTSh, kTShC, kDZhDZh, kDZh, kDZhC, kS, kSh, kZ, kZh, k3r, k9r, kNames
};
// Entry k is the name for id_[k], so the order has to follow the Name enum above. The pairs with a
// blank are single phonemes that join a closure and its release.
const char *const kNameText[kNames] = {
    "dc d", "tc th", "dc", "d", "tc", "th", "d_\\(", "th_\\(", ".pau", "*", "&", "m", "n", "l", "N", "m=", "n=",
    "l=", "N=", "n_\\(", "pc", "j", "tSc tS", "tS", "tSc", "dZc dZ", "dZ", "dZc", "s", "S", "z", "Z", "3r", "9r"};

// Child ranges [start, end] of n parents from the children's parent links, in order.
template <typename C, typename P, typename Link, typename Set>
void Ranges(const C *child, int nchild, P *parent, int nparent, Link link, Set set) {
  // Children must be sorted by parent. A parent without children gets an end one below its start,
  // which is 65535 when the start is 0; Rebuild and Nuclei test for that form of an empty range.
  int at = 0;
  for (int j = 0; j < nparent; ++j) {
    int start = at;
    while (at < nchild && link(child[at]) == j) ++at;
    set(parent[j], static_cast<uint16_t>(start), static_cast<uint16_t>(at - 1));
  }
}

template <typename T>
void RemoveAt(T *array, uint16_t *size, int i) {
  memmove(array + i, array + i + 1, (*size - i - 1) * sizeof(T));
  --*size;
}

// Removes parent lost when no child links to it any more: its own parent, or -1 when it stays.
template <typename P, typename C, typename Up>
int Drop(P *parents, uint16_t *nparents, C *children, int nchildren, uint16_t C::*link, int lost, Up up) {
  // Called after the child itself is gone. When another child still links to the record, nothing
  // changes and -1 ends the climb in Rebuild; otherwise the record goes and links above it move
  // down by one to keep naming the same parents.
  if (lost >= *nparents) return -1;
  for (int i = 0; i < nchildren; ++i)
    if (children[i].*link == lost) return -1;
  const int next = up(parents[lost]);
  RemoveAt(parents, nparents, lost);
  for (int i = 0; i < nchildren; ++i)
    if (children[i].*link > lost) --(children[i].*link);
  return next;
}

// Works on one utterance, in model phonemes: Code turns a stored phIndex into one, Stored turns
// one back. The two numberings differ once the utterance has a name table of its own, which
// nameCount above 0 shows. Insert and Delete rebuild the tree after every phone, so the rules can
// ask about stress and neighbours between edits.
class Rules {
 public:
  Rules(const Pronun3_Constant *m, Pronun4_Utt *u) : m_(m), u_(u), finished_(u->nameCount > 0) {
    classes_.assign(m->nphonemes, 0);
    for (int k = 0; k < PRONUN3_CLASSES; ++k)
      for (int i = 0; m->classes[k] && i < m->classSize[k]; ++i)
        if (m->classes[k][i] < m->nphonemes) classes_[m->classes[k][i]] |= static_cast<uint16_t>(1 << k);
    // The rules' names by their first character, so each phoneme is held against a few.
    static const std::vector<std::vector<int>> byFirst = [] {
      std::vector<std::vector<int>> v(256);
      for (int k = 0; k < kNames; ++k) v[static_cast<unsigned char>(kNameText[k][0])].push_back(k);
      return v;
    }();
    // A name the model lacks stays -1. Named then fails for it and Storable refuses it, so a rule
    // that needs it leaves the phones alone.
    std::fill(id_, id_ + kNames, -1);
    for (int i = 0; i < m->nphonemes; ++i) {
      const char *name = Pronun_PhonemeName(m, i);
      const char *first = name;
      while (*first == '\\') ++first;
      for (int k : byFirst[static_cast<unsigned char>(*first)])
        if (id_[k] < 0 && SameName(name, kNameText[k])) id_[k] = i;
    }
    stored_.assign(m->nphonemes, -2);
    if (finished_)
      for (int i = 0; i < u->nameCount; ++i) toModel_.push_back(Find(Pronun_UttName(u, i)));
  }

  void Run(const uint8_t *settings);

  int Insert(int pos, bool takePrevious, int phIndex, int flags);
  void Delete(int pos);

 private:
  // The lowest phoneme of the name.
  int Find(const char *name) const {
    for (int i = 0; name && i < m_->nphonemes; ++i)
      if (SameName(Pronun_PhonemeName(m_, i), name)) return i;
    return -1;
  }
  // The model phoneme a stored phIndex stands for, -1 for none.
  int Model(int phIndex) const {
    if (!finished_) return phIndex < m_->nphonemes ? phIndex : -1;
    return phIndex < static_cast<int>(toModel_.size()) ? toModel_[phIndex] : -1;
  }
  // The phIndex to store for a model phoneme, -1 when the name table is full.
  int Stored(int p) {
    if (!finished_) return p;
    // Asking may add a name to the utterance's table. toModel_ is extended by the new entries, or
    // Model would give -1 for the index just handed out.
    if (stored_[p] == -2) {
      stored_[p] = Pronun_UttNameIndex(u_, Pronun_PhonemeName(m_, p));
      while (stored_[p] >= 0 && static_cast<int>(toModel_.size()) < u_->nameCount)
        toModel_.push_back(Find(Pronun_UttName(u_, static_cast<int>(toModel_.size()))));
    }
    return stored_[p];
  }
  // Has to be asked before a rule edits anything: a name without room in the table would otherwise
  // leave the rule half done.
  bool Storable(std::initializer_list<int> ps) {
    for (int p : ps)
      if (p < 0 || Stored(p) < 0) return false;
    return true;
  }

  int Size() const { return u_->phoneSz; }
  // Positions outside the utterance give -1, so rules look at i - 1 or i + 1 without a bounds
  // check.
  int Code(int i) const { return i >= 0 && i < Size() ? Model(u_->phones[i].phIndex) : -1; }
  uint16_t Class(int i) const {
    int p = Code(i);
    return p >= 0 ? classes_[p] : 0;
  }
  bool Is(int i, uint16_t cls) const { return (Class(i) & cls) != 0; }
  bool Named(int i, int p) const { return p >= 0 && Code(i) == p; }
  // Follows the links from phone to phoneme to syllable; a link past its table counts as
  // unstressed. The position itself is not checked.
  bool Stressed(int i) const {
    int q = u_->phones[i].phoneme;
    if (q >= u_->phonemeSz) return false;
    int s = u_->phonemes[q].syllable;
    return s < u_->syllableSz && u_->syllables[s].stress == PRONUN4_STRESSED;
  }
  void Set(int i, int p) { u_->phones[i].phIndex = static_cast<uint16_t>(Stored(p)); }

  int InsertModel(int pos, bool takePrevious, int p, int flags) { return Insert(pos, takePrevious, Stored(p), flags); }
  // [ phones s … e-1 ]; the position behind the closing mark.
  int Optional(int s, int e) {
    // The closing mark goes in first, while s still names the first phone. For s = 4 and e = 5 the
    // marks end up at 4 and 6, and 7 is returned.
    InsertModel(e, true, kOptClose, PRONUN4_CLOSE);
    InsertModel(s, false, kOptOpen, PRONUN4_OPEN);
    return e + 2;
  }
  /*
   * ( s … e-1 | add ), or ( add | s … e-1 ) with addFirst. The phones in
   * place keep their durations; marks and added phones are built from the
   * right, so that each joins the phoneme of the group's phones.
   */
  int Alternatives(int s, int e, const std::vector<int> &add, int addFlags, bool addFirst, bool openTakesPrevious) {
    InsertModel(e, true, kAltClose, PRONUN4_CLOSE);
    int at = addFirst ? s : e;
    if (addFirst) InsertModel(at, false, kAltSep, PRONUN4_ALTERNATIVE);
    // Taken from the last to the first at one position, so they end up in their order. With s = 4,
    // e = 6 and one phone added behind, the group fills 4 to 9: open, two phones, separator, added
    // phone, close; 10 is returned.
    for (size_t k = add.size(); k-- > 0;) InsertModel(at, false, add[k], addFlags);
    if (!addFirst) InsertModel(at, false, kAltSep, PRONUN4_ALTERNATIVE);
    InsertModel(s, openTakesPrevious, kAltOpen, PRONUN4_OPEN);
    return e + static_cast<int>(add.size()) + 3;
  }
  // The marks can be named and a group of them (with its phones) still fits the phone count.
  bool Marks(bool alternatives) {
    // A group adds at most five phones, three marks and two palatals, so this leaves room and
    // keeps Insert from refusing halfway at 65535.
    if (Size() + 8 > 0xFFFF) return false;
    return alternatives ? Storable({kAltOpen, kAltClose, kAltSep}) : Storable({kOptOpen, kOptClose});
  }

  void Flap(int mode);
  void Syllabify(int mode);
  void NasalTap(int mode);
  void StopRedux(int mode);
  void FinalRelease(int mode);
  void Palatalize(int mode);
  void RetroflexRedux(int mode);
  void GlideRedux(int mode);
  void Merge();

  void Rebuild(int lostPhoneme);
  void Nuclei(const std::vector<int> &old);

  const Pronun3_Constant *m_;
  Pronun4_Utt *u_;
  bool finished_;
  std::vector<uint16_t> classes_;
  int id_[kNames];
  std::vector<int> stored_, toModel_;
};

void Rules::Flap(int mode) {
  const int dcd = id_[kDcD], tcth = id_[kTcTh], dc = id_[kDc], d = id_[kD], tc = id_[kTc], th = id_[kTh],
            flapD = id_[kFlapD], flapTh = id_[kFlapTh];
  for (int p = 2; p < Size();) {
    if (!Is(p, kV)) {
      ++p;
      continue;
    }
    int s = -1, flap = -1;
    // Closure and release are tried as a pair before the release alone; otherwise the phone before
    // s would be the closure, not a vowel, and the rule would not apply.
    if (Named(p - 1, d) && Named(p - 2, dc)) s = p - 2, flap = flapD;
    else if (Named(p - 1, th) && Named(p - 2, tc)) s = p - 2, flap = flapTh;
    else if (Named(p - 1, dcd) || Named(p - 1, d)) s = p - 1, flap = flapD;
    else if (Named(p - 1, tcth) || Named(p - 1, th)) s = p - 1, flap = flapTh;
    if (s < 1 || !Is(s - 1, kV) || !Storable({flap})) {
      ++p;
      continue;
    }
    if (mode == PRONUN_RULE_OBLIGATORY) {
      Set(s, flap);
      if (p - s == 2) Delete(s + 1);
      p = s + 1;
    } else if (Marks(true)) {
      p = Alternatives(s, p, {flap}, PRONUN4_SOUND, false, false);
    } else {
      ++p;
    }
  }
}

void Rules::Syllabify(int mode) {
  const int pau = id_[kPause], star = id_[kBoundary], schwa = id_[kSchwa];
  const int plain[4] = {id_[kM], id_[kN], id_[kL], id_[kNg]};
  const int syllabic[4] = {id_[kMSyl], id_[kNSyl], id_[kLSyl], id_[kNgSyl]};
  for (int p = 2; p < Size(); ++p) {
    // Schwa and a nasal or glide before a pause, a boundary or a vowel join into the syllabic
    // phone: "& n .pau" becomes "n= .pau". The class tested for the following phone is the vowels,
    // not kV.
    if (!(Named(p, pau) || Named(p, star) || Is(p, kVowel)) || !Is(p - 1, kNasal | kGlide) || !Named(p - 2, schwa))
      continue;
    int syl = -1;
    for (int k = 0; k < 4; ++k)
      if (Named(p - 1, plain[k])) syl = syllabic[k];
    if (!Storable({syl})) continue;
    if (mode == PRONUN_RULE_OBLIGATORY) {
      Set(p - 2, syl);
      Delete(p - 1);
      p -= 2;  // the loop's step lands on the phone behind the deletion
    } else if (Marks(true)) {
      // The syllabic phone is flagged as an opening mark: the listing spaces it so.
      p = Alternatives(p - 2, p, {syl}, PRONUN4_OPEN, false, true) - 1;
    }
  }
}

void Rules::NasalTap(int mode) {
  const int tcth = id_[kTcTh], tc = id_[kTc], th = id_[kTh], n = id_[kN], tap = id_[kTap];
  for (int p = 3; p < Size(); ++p) {
    // Wants a stressed vowel, "n", then "tc th" as one phone or two or just "th", and this
    // unstressed vowel; the nasal becomes the tap and the stop goes.
    if (!Is(p, kV) || Stressed(p)) continue;
    int st = -1;
    if (Named(p - 1, tcth)) st = p - 1;
    else if (Named(p - 1, th)) st = Named(p - 2, tc) ? p - 2 : p - 1;
    const int nasal = st - 1;
    if (st < 0 || nasal < 1 || !Named(nasal, n) || !Is(nasal - 1, kV) || !Stressed(nasal - 1) || !Storable({tap}))
      continue;
    if (mode == PRONUN_RULE_OBLIGATORY) {
      Set(nasal, tap);
      // Each deletion moves the rest down, so the same position is deleted once per phone of the
      // stop. The vowel ends up at st, where the loop's step lands.
      for (int k = st; k < p; ++k) Delete(st);
      p = st - 1;
    } else if (Marks(true)) {
      p = Alternatives(nasal, p, {tap}, PRONUN4_SOUND, false, false) - 1;
    }
  }
}

void Rules::StopRedux(int mode) {
  const bool obligatory = mode == PRONUN_RULE_OBLIGATORY;
  // a: closure release closure release keeps the first closure and the last release.
  for (int i = 0; i + 3 < Size();) {
    if (!(Is(i, kClosure) && Is(i + 1, kRelease) && Is(i + 2, kClosure) && Is(i + 3, kRelease))) {
      ++i;
    } else if (obligatory) {
      Delete(i + 1);
      Delete(i + 1);
      i += 1;
    } else {
      // Here the first closure and its release are bracketed together, while the obligatory form
      // takes out the first release and the second closure.
      i = Marks(false) ? Optional(i, i + 2) : i + 1;
    }
  }
  // b: of two stops in a row the first goes.
  for (int i = 0; i + 1 < Size();) {
    if (!(Is(i, kStop) && Is(i + 1, kStop))) {
      ++i;
    } else if (obligatory) {
      // i stays, so in a row of three stops the first two go and the last is kept.
      Delete(i);
    } else {
      i = Marks(false) ? Optional(i, i + 1) : i + 1;
    }
  }
  // c: a nasal's following closure goes. The exemption names phones that are
  // no closure and release, so it never applies; kept as the rule has it.
  const int n = id_[kN], pc = id_[kPc];
  for (int i = 0; i + 2 < Size();) {
    if (!(Is(i, kNasal) && Is(i + 1, kClosure) && Is(i + 2, kRelease)) || (Named(i + 1, n) && Named(i + 2, pc))) {
      ++i;
    } else if (obligatory) {
      Delete(i + 1);
      i += 1;
    } else {
      i = Marks(false) ? Optional(i + 1, i + 2) : i + 1;
    }
  }
}

void Rules::FinalRelease(int mode) {
  const int pau = id_[kPause], star = id_[kBoundary];
  for (int i = 0; i < Size();) {
    const bool last = i + 1 == Size() || Named(i + 1, pau) || Named(i + 1, star);
    if (!Is(i, kRelease) || !last) ++i;
    else if (mode == PRONUN_RULE_OBLIGATORY) Delete(i);
    else i = Marks(false) ? Optional(i, i + 1) : i + 1;
  }
}

void Rules::Palatalize(int mode) {
  const int j = id_[kJ];
  struct Form {
    int one, pair, closure;  // the phone; a release after its closure
    int palatal, palatalClosure;
  };
  const Form forms[] = {
      {id_[kTcTh], -1, -1, id_[kTShTSh], -1}, {-1, id_[kTh], id_[kTc], id_[kTSh], id_[kTShC]},
      {id_[kDcD], -1, -1, id_[kDZhDZh], -1},  {-1, id_[kD], id_[kDc], id_[kDZh], id_[kDZhC]},
      {id_[kS], -1, -1, id_[kSh], -1},        {id_[kZ], -1, -1, id_[kZh], -1},
  };
  for (int i = 0; i + 1 < Size();) {
    if (!Named(i + 1, j)) {
      ++i;
      continue;
    }
    std::vector<int> palatal;
    int s = i;
    for (const Form &f : forms) {
      // i is the phone before "j". With the closure found before it both phones are replaced and s
      // goes back by one; a release alone gets just the palatal release.
      if (Named(i, f.one)) palatal = {f.palatal};
      else if (Named(i, f.pair) && Named(i - 1, f.closure)) palatal = {f.palatalClosure, f.palatal}, s = i - 1;
      else if (Named(i, f.pair)) palatal = {f.palatal};
      if (!palatal.empty()) break;
    }
    bool ok = !palatal.empty();
    for (int p : palatal) ok = ok && Storable({p});
    if (!ok || (mode == PRONUN_RULE_OPTIONAL && !Marks(true))) {
      ++i;
      continue;
    }
    int jpos = i + 1;
    // An unstressed "j" before another phone merges into the palatal.
    const bool dropJ = !Stressed(jpos) && jpos + 1 < Size();
    if (mode == PRONUN_RULE_OBLIGATORY) {
      // In place, one for one, so no phone is added: "tc th j" becomes "tSc tS", followed by "j"
      // unless that is dropped.
      for (size_t k = 0; k < palatal.size(); ++k) Set(s + static_cast<int>(k), palatal[k]);
      if (dropJ) Delete(jpos);
      i = dropJ ? jpos : jpos + 1;
    } else {
      jpos = Alternatives(s, jpos, palatal, PRONUN4_SOUND, true, false);
      // The optional form of "tc th j" is ( tSc tS | tc th ) [ j ]. dropJ was worked out before
      // the marks went in and still holds for the moved "j".
      i = dropJ && Marks(false) ? Optional(jpos, jpos + 1) : jpos + 1;
    }
  }
}

void Rules::RetroflexRedux(int mode) {
  const int r = id_[k3r], schwa = id_[kSchwa];
  for (int i = 0; i < Size();) {
    if (!Named(i, r) || Stressed(i) || Named(i + 1, schwa) || !Storable({schwa})) ++i;
    else if (mode == PRONUN_RULE_OBLIGATORY) Set(i++, schwa);
    else i = Marks(true) ? Alternatives(i, i + 1, {schwa}, PRONUN4_SOUND, true, false) : i + 1;
  }
}

void Rules::GlideRedux(int mode) {
  const int r = id_[k9r];
  for (int i = 1; i < Size();) {
    // The "9r" goes after a vowel or diphthong unless one, or a syllabic phone, comes next; at the
    // end of the utterance Is gives false, so it goes there too.
    if (!Named(i, r) || !Is(i - 1, kV) || Is(i + 1, kV | kSyllabic)) ++i;
    else if (mode == PRONUN_RULE_OBLIGATORY) Delete(i);
    else i = Marks(false) ? Optional(i, i + 1) : i + 1;
  }
}

void Rules::Merge() {
  for (int i = 0; i + 1 < Size();) {
    // Runs even with all rules off. The first of two equal neighbours goes and i stays, so a run
    // shrinks to its last phone; vowels, diphthongs and syllabic phones may repeat.
    if (u_->phones[i].phIndex == u_->phones[i + 1].phIndex && !Is(i, kV | kSyllabic)) Delete(i);
    else ++i;
  }
}

void Rules::Run(const uint8_t *settings) {
  // No settings means all rules off, and the test below takes a value other than the two modes as
  // off too.
  auto mode = [&](int rule) { return settings ? static_cast<int>(settings[rule]) : static_cast<int>(PRONUN_RULE_OFF); };
  auto on = [&](int rule) { return mode(rule) == PRONUN_RULE_OBLIGATORY || mode(rule) == PRONUN_RULE_OPTIONAL; };
  // The order counts: each rule sees the phones that earlier ones left, marks included, and a mark
  // between two phones keeps patterns from matching across it.
  if (on(PRONUN_FLAP)) Flap(mode(PRONUN_FLAP));
  if (on(PRONUN_SYLLABIFY)) Syllabify(mode(PRONUN_SYLLABIFY));
  if (on(PRONUN_NASALTAP)) NasalTap(mode(PRONUN_NASALTAP));
  if (on(PRONUN_STOPREDUX)) StopRedux(mode(PRONUN_STOPREDUX));
  if (on(PRONUN_FINALRELEASE)) FinalRelease(mode(PRONUN_FINALRELEASE));
  if (on(PRONUN_PALATALIZATION)) Palatalize(mode(PRONUN_PALATALIZATION));
  if (on(PRONUN_RETROFLEXREDUX)) RetroflexRedux(mode(PRONUN_RETROFLEXREDUX));
  if (on(PRONUN_GLIDEREDUX)) GlideRedux(mode(PRONUN_GLIDEREDUX));
  Merge();
}

int Rules::Insert(int pos, bool takePrevious, int phIndex, int flags) {
  Pronun4_Utt *u = u_;
  const int n = u->phoneSz;
  // An empty utterance is refused because a new phone takes its phoneme from a neighbour; 65535 is
  // the largest count the field holds.
  if (phIndex < 0 || pos < 0 || pos > n || n == 0 || n == 0xFFFF) return -1;
  // At the end the last phoneme is joined, otherwise that of the phone at pos, or of the one
  // before it with takePrevious. The phones stay sorted by phoneme either way, as Ranges needs.
  uint16_t phoneme;
  if (pos == n) phoneme = u->phones[n - 1].phoneme;
  else if (takePrevious && pos > 0 && u->phones[pos].phoneme != 0) phoneme = u->phones[pos - 1].phoneme;
  else phoneme = u->phones[pos].phoneme;
  u->phones = static_cast<Pronun4_Phone *>(XREALLOC(u->phones, (n + 1) * sizeof(Pronun4_Phone)));
  memmove(u->phones + pos + 1, u->phones + pos, (n - pos) * sizeof(Pronun4_Phone));
  Pronun4_Phone &ph = u->phones[pos];
  memset(&ph, 0, sizeof ph);
  ph.phIndex = static_cast<uint16_t>(phIndex);
  ph.flags = static_cast<uint8_t>(flags);
  ph.phoneme = phoneme;
  u->phoneSz = static_cast<uint16_t>(n + 1);
  Rebuild(-1);
  return 0;
}

void Rules::Delete(int pos) {
  Pronun4_Utt *u = u_;
  if (pos < 0 || pos >= u->phoneSz) return;
  Pronun4_Phone &ph = u->phones[pos];
  if (ph.pitchTimes) XFREE(ph.pitchTimes);
  if (ph.pitchValues) XFREE(ph.pitchValues);
  const int lost = ph.phoneme;
  RemoveAt(u->phones, &u->phoneSz, pos);
  Rebuild(lost);
}

/*
 * The tree again after a phone came or went: the records that the lost
 * phone's removal leaves without children go (records that had none
 * stay, so the n-best utterances keep their words in step), and every
 * child range, syllable position and nucleus follows the links.
 */
void Rules::Rebuild(int lost) {
  Pronun4_Utt *u = u_;
  std::vector<int> nucleus(u->syllableSz);
  for (int s = 0; s < u->syllableSz; ++s) nucleus[s] = u->syllables[s].nucleus;
  // Climbs from the lost phone's phoneme to its syllable, word, token and phrase. Each Drop gives
  // the index to try next, and the first record that still has a child stops the climb with -1.
  if (lost >= 0) {
    const int syllable = Drop(u->phonemes, &u->phonemeSz, u->phones, u->phoneSz, &Pronun4_Phone::phoneme, lost,
                              [](const Pronun4_Phoneme &p) { return p.syllable; });
    // The phoneme was removed: nuclei behind it move down by one, the one on it becomes -1. With
    // phoneme 3 lost, 5 turns into 4 and 2 stays.
    if (syllable >= 0)
      for (int &k : nucleus) k = k == lost ? -1 : k > lost ? k - 1 : k;
    lost = syllable;
  }
  if (lost >= 0) {
    const int word = Drop(u->syllables, &u->syllableSz, u->phonemes, u->phonemeSz, &Pronun4_Phoneme::syllable, lost,
                          [](const Pronun4_Syllable &p) { return p.word; });
    // Keeps the list in step with the syllables, since Nuclei reads both by the same index.
    if (word >= 0) nucleus.erase(nucleus.begin() + lost);
    lost = word;
  }
  if (lost >= 0)
    lost = Drop(u->words, &u->wordSz, u->syllables, u->syllableSz, &Pronun4_Syllable::word, lost,
                [](const Pronun4_Word &p) { return p.token; });
  if (lost >= 0)
    lost = Drop(u->tokens, &u->tokenSz, u->words, u->wordSz, &Pronun4_Word::token, lost,
                [](const Pronun4_Token &p) { return p.phrase; });
  if (lost >= 0)
    Drop(u->phrases, &u->phraseSz, u->tokens, u->tokenSz, &Pronun4_Token::phrase, lost,
         [](const Pronun4_Phrase &) { return 0; });
  Ranges(u->phones, u->phoneSz, u->phonemes, u->phonemeSz, [](const Pronun4_Phone &c) { return c.phoneme; },
         [](Pronun4_Phoneme &p, uint16_t s, uint16_t e) { p.phoneStart = s, p.phoneEnd = e; });
  Ranges(u->phonemes, u->phonemeSz, u->syllables, u->syllableSz, [](const Pronun4_Phoneme &c) { return c.syllable; },
         [](Pronun4_Syllable &p, uint16_t s, uint16_t e) { p.phonemeStart = s, p.phonemeEnd = e; });
  Ranges(u->syllables, u->syllableSz, u->words, u->wordSz, [](const Pronun4_Syllable &c) { return c.word; },
         [](Pronun4_Word &p, uint16_t s, uint16_t e) { p.syllableStart = s, p.syllableEnd = e; });
  Ranges(u->words, u->wordSz, u->tokens, u->tokenSz, [](const Pronun4_Word &c) { return c.token; },
         [](Pronun4_Token &p, uint16_t s, uint16_t e) { p.wordStart = s, p.wordEnd = e; });
  Ranges(u->tokens, u->tokenSz, u->phrases, u->phraseSz, [](const Pronun4_Token &c) { return c.phrase; },
         [](Pronun4_Phrase &p, uint16_t s, uint16_t e) { p.tokenStart = s, p.tokenEnd = e; });
  int at = 0;  // a word's phonemes are its syllables'
  for (int w = 0; w < u->wordSz; ++w) {
    Pronun4_Word &wd = u->words[w];
    // The cast is needed because the ranges are 16 bits: an empty range from 0 ends at 65535, not
    // -1. A word without syllables gets an empty phoneme range right behind the previous word's.
    if (wd.syllableEnd != static_cast<uint16_t>(wd.syllableStart - 1)) {
      wd.phonemeStart = u->syllables[wd.syllableStart].phonemeStart;
      wd.phonemeEnd = u->syllables[wd.syllableEnd].phonemeEnd;
      at = wd.phonemeEnd + 1;
    } else {
      wd.phonemeStart = static_cast<uint16_t>(at);
      wd.phonemeEnd = static_cast<uint16_t>(at - 1);
    }
  }
  for (int i = 0; i < u->phonemeSz; ++i) {
    const int s = u->phonemes[i].syllable;
    if (s < u->syllableSz) u->phonemes[i].syllPos = static_cast<uint16_t>(i - u->syllables[s].phonemeStart);
  }
  Nuclei(nucleus);
}

// The first vowel or diphthong; a syllable without one keeps its nucleus, or takes its last phoneme.
void Rules::Nuclei(const std::vector<int> &old) {
  Pronun4_Utt *u = u_;
  for (int s = 0; s < u->syllableSz; ++s) {
    Pronun4_Syllable &sy = u->syllables[s];
    if (sy.phonemeEnd == static_cast<uint16_t>(sy.phonemeStart - 1)) {  // had no phonemes before either
      if (old[s] >= 0 && old[s] < u->phonemeSz) sy.nucleus = static_cast<uint16_t>(old[s]);
      else if (u->phonemeSz) sy.nucleus = static_cast<uint16_t>(u->phonemeSz - 1);
      continue;
    }
    int found = -1;
    for (int i = sy.phonemeStart; i <= sy.phonemeEnd && found < 0; ++i) {
      int p = Model(u->phonemes[i].phIndex);
      if (p >= 0 && (classes_[p] & kV)) found = i;
    }
    if (found < 0) found = old[s] >= sy.phonemeStart && old[s] <= sy.phonemeEnd ? old[s] : sy.phonemeEnd;
    sy.nucleus = static_cast<uint16_t>(found);
  }
}

}  // namespace

extern "C" {

// Rules run for languages 0 and 5 only; Pronun_UttTimes is called for any utterance, also when no
// rule was run.
void Pronun_ApplyBuiltinRules(const Pronun3_Constant *m, Pronun4_Utt *u, const uint8_t *settings) {
  if (!u) return;
  if (m && (m->language == 0 || m->language == 5) && u->phoneSz) Rules(m, u).Run(settings);
  Pronun_UttTimes(u);
}

// phIndex goes in as given, in the utterance's own numbering, without passing through Stored. The
// result is 0, or -1 when nothing was inserted.
int Pronun_InsertPhone(const Pronun3_Constant *m, Pronun4_Utt *u, int position, int takePrevious, int phIndex,
                       int flags) {
  return Rules(m, u).Insert(position, takePrevious != 0, phIndex, flags);
}

void Pronun_DeletePhone(const Pronun3_Constant *m, Pronun4_Utt *u, int position) { Rules(m, u).Delete(position); }

}  // extern "C"
