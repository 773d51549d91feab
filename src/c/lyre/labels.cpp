/*
 * Keeps labels, which are runs of neighbouring columns or rows with a range of peak numbers in
 * each, and converts them to and from a text file. Editing works on the single current label of a
 * LabelSet: LabelNew opens it, LabelColumn and the top and bottom steps change it, and LabelSave
 * moves it into the saved list. Lookups by position go through LabelContains, which turns an
 * element into its peak number and tests that against the label's ranges. Peak number 0 stands for
 * no peak, and range ends such as c1 are exclusive.
 */
#include "labels.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textlines.h"

namespace lyre {

namespace {

// Tables of these end with a null key, which is what stops Lookup.
struct Word {
  const char *key, *text;
};

// Matches the whole key and its case, so "r" and "R" are different places. Null means that the
// caller adds nothing.
const char *Lookup(const Word *table, const std::string &key) {
  for (const Word *w = table; w->key; ++w)
    if (key == w->key) return w->text;
  return nullptr;
}

// Texts here end in a blank because ClassDescription strings them together as they are.
const Word kPlaces[] = {{"bl", "Bilabial "}, {"lv", "Labiovelar "}, {"id", "Interdental "}, {"al", "Alveolar "},
                        {"pa", "Palatal "},  {"vl", "Velar "},      {"f", "Front "},        {"c", "Central "},
                        {"b", "Back "},      {"h", "High "},        {"m", "Mid "},          {"l", "Low "},
                        {"R", "Retroflex "}, {"r", "reduced "},     {nullptr, nullptr}};
const Word kCategories[] = {{"A", "Aspiration "}, {"F", "Frication "}, {"O", "Other "},   {"P", "Plosive "},
                            {"Q", "Question "},   {"S", "Silence "},   {"V", "Voiced "}, {nullptr, nullptr}};
const Word kParts[] = {{"b", "burst "}, {"c", "closure "},       {"f", "formant "},         {"n", "noise "},
                       {"p", "glottal pulse "}, {"r", "region "}, {"s", "speech-related "}, {"v", "voicebar "},
                       {nullptr, nullptr}};
const Word kDetails[] = {{"1", "1"},           {"12", "1/2"},       {"2", "2"},           {"23", "2/3"},
                         {"3", "3"},           {"4", "4"},          {"5", "5"},           {"s", "(sibilant)"},
                         {"v", "(voiced)"},    {"vs", "(voiced sibilant)"}, {"ls", "lip-smack"},
                         {"bi", "breath-in"},  {"bo", "breath-out"}, {"ct", "clear-throat"}, {"sz", "sneeze"},
                         {"cf", "cough"},      {"sn", "sniff"},     {"lf", "laugh"},      {nullptr, nullptr}};

// NormaliseWaveName tries these in order, so when a name contains several, the earliest in this
// list wins, not the leftmost in the name.
const char *const kCorpusFolders[] = {"approximants", "diphthongs",  "fricatives",   "introcons",
                                      "introduction", "introsound",  "introspeech",  "introvowel",
                                      "monophthongs", "nasals",      "othercorpora", "otherphones",
                                      "phrases",      "plosives",    "syllables",    "words"};

}  // namespace

std::vector<LabelClass> ParseLabelClasses(const std::string &text) {
  std::vector<LabelClass> out;
  for (const std::string &line : SplitLines(text)) {
    char name[256];
    LabelClass c;
    // A line without a name and three numbers takes up no index, so class numbers count accepted
    // lines only. The width 255 leaves room for the terminating null in name.
    if (std::sscanf(line.c_str(), "%255s %f %f %f", name, &c.r, &c.g, &c.b) != 4) continue;
    c.name = name;
    out.push_back(c);
  }
  return out;
}

int FindClass(const std::vector<LabelClass> &classes, const std::string &name) {
  for (size_t i = 0; i < classes.size(); ++i)
    if (classes[i].name == name) return static_cast<int>(i);
  return -1;
}

// Walks the name one character at a time, each marker choosing the table for the text beside it.
// "bl^P" finds "bl" at the '^' and then 'P', giving "Bilabial Plosive "; "h$A_r+v" gives "/h/
// Aspiration region (voiced)".
std::string ClassDescription(const std::string &name) {
  std::string out;
  size_t n = name.size();
  for (size_t k = 0; k < n; ++k) {
    char c = name[k];
    // A character right before '$' belongs to the quoted symbol, so it must not also be read as a
    // category or place marker.
    bool beforeDollar = k + 1 < n && name[k + 1] == '$';
    const char *t = nullptr;
    if (c == '^' && !beforeDollar) {
      t = Lookup(kPlaces, name.substr(0, k));
    } else if (c == '$') {
      out += "/" + name.substr(0, k) + "/ ";
    } else if (c == '_' && k + 1 < n) {
      t = Lookup(kParts, std::string(1, name[k + 1]));
    } else if (c == '+') {
      // Everything after '+' is one key, so "vs" is not read as 'v' and 's'; the loop ends here
      // for the same reason.
      t = Lookup(kDetails, name.substr(k + 1));
      if (t) out += t;
      break;
    } else if (!beforeDollar) {
      t = Lookup(kCategories, std::string(1, c));
    }
    if (t) out += t;
  }
  return out.empty() ? name : out;
}

// Drops whatever precedes the corpus folder, so the same recording compares equal from different
// directories: "/x/nasals/f01.wav" becomes "SPECDATA/nasals/f01.wav". A name already in that form
// comes back unchanged.
std::string NormaliseWaveName(const std::string &name) {
  for (const char *folder : kCorpusFolders) {
    size_t p = name.find(folder);
    if (p != std::string::npos) return "SPECDATA/" + name.substr(p);
  }
  return name;
}

int LabelGrid::ColumnPeak(int i, int j) const {
  if (!colPeaks || i < 0 || i >= columns || j < 0 || j >= rows) return 0;
  return colPeaks->NumberAt(i, j);
}

int LabelGrid::RowPeak(int i, int j) const {
  if (!rowPeaks || i < 0 || i >= columns || j < 0 || j >= rows) return 0;
  // The row table is indexed by row first, so the two indices change places here.
  return rowPeaks->NumberAt(j, i);
}

namespace {

// Needs one entry in ranges for each index of [first, end). Rejecting k = 0 matters because a
// range still at {0, 0} would otherwise match elements without a peak.
bool InRanges(int first, int end, const std::vector<PeakRange> &ranges, int at, int k) {
  if (k == 0 || at < first || at >= end) return false;
  const PeakRange &r = ranges[static_cast<size_t>(at - first)];
  return k >= r.lo && k <= r.hi;
}

bool ColumnHas(const Label &l, int i, int k) { return InRanges(l.c0, l.c1, l.cols, i, k); }

}  // namespace

// When both kinds are set in type, the column ranges alone decide.
bool LabelContains(const Label &l, const LabelGrid &g, int type, int i, int j) {
  if (type & kColumnLabels) return ColumnHas(l, i, g.ColumnPeak(i, j));
  if (type & kRowLabels) return InRanges(l.r0, l.r1, l.rows, j, g.RowPeak(i, j));
  return false;
}

const Label *LabelAt(const LabelSet &s, const LabelGrid &g, int type, int i, int j) {
  for (const Label &l : s.saved)
    if (LabelContains(l, g, type, i, j)) return &l;
  return nullptr;
}

// Unlike LabelAt, this skips inactive labels, so an active label later in the list still shows
// where an inactive one overlaps it.
int ActiveClassAt(const LabelSet &s, const LabelGrid &g, int type, int i, int j) {
  for (const Label &l : s.saved)
    if (l.active && LabelContains(l, g, type, i, j)) return l.cls;
  return -1;
}

bool AnyActive(const LabelSet &s) {
  for (const Label &l : s.saved)
    if (l.active) return true;
  return false;
}

namespace {

// Whether a saved label already holds peak k of column i.
bool Taken(const LabelSet &s, int i, int k) {
  // Inactive labels count as well: switching a label off does not free its peaks.
  for (const Label &l : s.saved)
    if (ColumnHas(l, i, k)) return true;
  return false;
}

// The pointer leads into the label's cols vector, so it must not be used after an insertion there.
PeakRange *CurrentRange(LabelSet *s) {
  Label &l = s->current;
  if (!s->hasCurrent || l.current < l.c0 || l.current >= l.c1) return nullptr;
  return &l.cols[static_cast<size_t>(l.current - l.c0)];
}

void Extend(std::vector<PeakRange> *v, int first, int at, int k) {
  PeakRange &r = (*v)[static_cast<size_t>(at - first)];
  // {0, 0} marks a range not yet set. Without this case the minimum would stay at 0, which is not
  // a peak number.
  if (r.lo == 0 && r.hi == 0) {
    r = {k, k};
  } else {
    r.lo = std::min(r.lo, k);
    r.hi = std::max(r.hi, k);
  }
}

}  // namespace

std::string LabelReport(const LabelSet &s, const LabelGrid &g) {
  // A label that is still an outline has no peak ranges to report.
  if (!s.hasCurrent || !s.current.outline.empty()) return "";
  const Label &l = s.current;
  PeakRange r{0, 0};
  if (l.current >= l.c0 && l.current < l.c1) r = l.cols[static_cast<size_t>(l.current - l.c0)];
  int peaks = g.colPeaks ? g.colPeaks->Count(l.current) : 0;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d %d %d %d %d", l.number, l.current, r.lo, r.hi, peaks);
  return buf;
}

// Flag 0 reopens the saved label under the element, 1 starts a label from the single peak there,
// and other values start an outline at that point. On failure the previous current label is left
// as it was.
bool LabelNew(LabelSet *s, const LabelGrid &g, int type, int column, int row, int flag, std::string *err) {
  int p = (type & kColumnLabels) ? g.ColumnPeak(column, row) : g.RowPeak(column, row);
  if (p == 0) {
    *err = "No column peak";
    return false;
  }
  const Label *f = LabelAt(*s, g, type, column, row);
  if (flag == 0) {
    if (!f) {
      *err = "Not labeled";
      return false;
    }
    // This is a copy; the saved label stays in the list until LabelSave replaces it by number.
    s->current = *f;
  } else {
    int number = 0;
    // Numbering goes on from the largest number in use, not from the count: saved labels 1, 2 and
    // 5 give 6. LabelSave relies on numbers to find the label to replace.
    for (const Label &l : s->saved) number = std::max(number, l.number);
    Label l;
    l.number = number + 1;
    l.active = true;
    if (flag == 1) {
      if (type & kColumnLabels) {
        l.c0 = column;
        l.c1 = column + 1;
        l.cols.push_back({p, p});
      }
      if (type & kRowLabels) {
        int q = g.RowPeak(column, row);
        l.r0 = row;
        l.r1 = row + 1;
        l.rows.push_back({q, q});
      }
    } else {
      l.outline.push_back({column, row});
    }
    s->current = std::move(l);
  }
  s->hasCurrent = true;
  s->current.current = column;
  return true;
}

// Moves to a column the label already covers, or grows the label by one column. Growth works only
// from the end next to the new column, which keeps the columns contiguous; other requests change
// nothing.
void LabelColumn(LabelSet *s, const LabelGrid &g, int n) {
  if (!s->hasCurrent || n < 0 || n >= g.columns) return;
  Label &l = s->current;
  if (n >= l.c0 && n < l.c1) {
    l.current = n;
    return;
  }
  bool before = n == l.c0 - 1 && l.current == l.c0;
  bool after = n == l.c1 && l.current == l.c1 - 1;
  if (!before && !after) return;
  PeakRange *r = CurrentRange(s);
  if (!r || !g.colPeaks) return;
  // The current range is turned into the elements it covers, since peak numbers of neighbouring
  // columns need not correspond. The new column gets the free peaks met in that stretch, so a
  // range 2-3 here may become 3-4 there.
  const Peak *lo = g.colPeaks->Get(l.current, r->lo), *hi = g.colPeaks->Get(l.current, r->hi);
  if (!lo || !hi) return;
  int kmin = INT_MAX, kmax = 0;
  for (int e = lo->first; e <= hi->last; ++e) {
    int k = g.ColumnPeak(n, e);
    if (k && !Taken(*s, n, k)) {
      kmin = std::min(kmin, k);
      kmax = std::max(kmax, k);
    }
  }
  // No free peak was met, so the label keeps its extent.
  if (kmax == 0) return;
  if (before) {
    // cols[i] belongs to column c0 + i, so inserting at the front and lowering c0 have to go
    // together.
    l.cols.insert(l.cols.begin(), {kmin, kmax});
    l.c0 = n;
  } else {
    l.cols.push_back({kmin, kmax});
    l.c1 = n + 1;
  }
  l.current = n;
}

namespace {

// Moves one end of the current column's range to k when that peak is free.
void Step(LabelSet *s, const LabelGrid &g, bool top, int delta, bool needSpan) {
  PeakRange *r = CurrentRange(s);
  if (!r || !g.colPeaks) return;
  // Moves that shrink the range need at least two peaks in it, otherwise lo would pass hi.
  if (needSpan && r->lo >= r->hi) return;
  int col = s->current.current;
  int k = (top ? r->hi : r->lo) + delta;
  if (!g.colPeaks->Get(col, k) || Taken(*s, col, k)) return;
  (top ? r->hi : r->lo) = k;
}

}  // namespace

void LabelTopPlus(LabelSet *s, const LabelGrid &g) { Step(s, g, true, 1, false); }
void LabelTopMinus(LabelSet *s, const LabelGrid &g) { Step(s, g, true, -1, true); }
void LabelBottomPlus(LabelSet *s, const LabelGrid &g) { Step(s, g, false, 1, true); }
void LabelBottomMinus(LabelSet *s, const LabelGrid &g) { Step(s, g, false, -1, false); }

namespace {

// The ranges of one kind of an outline: along is the index that labels run over (columns
// for column labels), across the one peaks are found along.
bool OutlineKind(const std::vector<std::pair<int, int>> &pts, bool columns, const LabelGrid &g, int *first,
                 int *end, std::vector<PeakRange> *ranges, std::string *err) {
  // These accessors let the same loop serve both kinds, with the coordinates swapped for rows.
  auto along = [&](const std::pair<int, int> &p) { return columns ? p.first : p.second; };
  auto across = [&](const std::pair<int, int> &p) { return columns ? p.second : p.first; };
  auto peak = [&](int a, int c) { return columns ? g.ColumnPeak(a, c) : g.RowPeak(c, a); };
  int lo = INT_MAX, hi = INT_MIN;
  for (const auto &p : pts) {
    lo = std::min(lo, along(p));
    hi = std::max(hi, along(p));
  }
  *first = lo;
  *end = hi + 1;
  ranges->assign(static_cast<size_t>(hi - lo + 1), PeakRange{0, 0});
  const char *none = columns ? "No column peak" : "No row peak";
  for (size_t e = 0; e < pts.size(); ++e) {
    // The modulo joins the last point back to the first. The closed path thus passes every index
    // from lo to hi, leaving no range at {0, 0} on success.
    const auto &p = pts[e], &q = pts[(e + 1) % pts.size()];
    int a0 = along(p), a1 = along(q), b0 = across(p), b1 = across(q);
    // An edge at a single index would divide by zero below. Its two ends are enough, as the range
    // spans whatever lies between them.
    if (a0 == a1) {
      for (int b : {b0, b1}) {
        int k = peak(a0, b);
        if (!k) return *err = none, false;
        Extend(ranges, lo, a0, k);
      }
      continue;
    }
    int step = a1 > a0 ? 1 : -1;
    for (int a = a0;; a += step) {
      // From (2, 10) to (6, 20), index 4 gives 10 + trunc(10 * 2 / 4) = 15. Each point stepped
      // through must lie on a peak, or the whole outline is refused.
      int b = b0 + static_cast<int>(static_cast<double>(b1 - b0) * (a - a0) / (a1 - a0));
      int k = peak(a, b);
      if (!k) return *err = none, false;
      Extend(ranges, lo, a, k);
      // Tested after the work, so that the end point is included in either direction.
      if (a == a1) break;
    }
  }
  return true;
}

}  // namespace

bool OutlineToRanges(Label *l, const LabelGrid &g, int type, std::string *err) {
  if (l->outline.empty()) return *err = "No column peak", false;
  // With all corners inside the grid, the points interpolated between them are inside too.
  for (const auto &p : l->outline)
    if (p.first < 0 || p.first >= g.columns || p.second < 0 || p.second >= g.rows)
      return *err = (type & kColumnLabels) ? "No column peak" : "No row peak", false;
  // -1 marks a kind the label does not have; the file format writes the same value.
  l->c0 = l->c1 = l->r0 = l->r1 = -1;
  l->cols.clear();
  l->rows.clear();
  if ((type & kColumnLabels) && !OutlineKind(l->outline, true, g, &l->c0, &l->c1, &l->cols, err)) return false;
  if ((type & kRowLabels) && !OutlineKind(l->outline, false, g, &l->r0, &l->r1, &l->rows, err)) return false;
  l->outline.clear();
  l->current = l->c0 >= 0 ? l->c0 : 0;
  return true;
}

bool LabelSave(LabelSet *s, const LabelGrid &g, int type, int flag, int cls, std::string *err) {
  if (!s->hasCurrent) return true;
  // The current label is taken out before any check, so it is gone afterwards even when the call
  // fails or the flag, a negative one or 2, merely discards it.
  Label l = std::move(s->current);
  s->hasCurrent = false;
  if (flag != 0 && flag != 1 && flag < 3) return true;
  if (cls < 0) return false;  // the caller names the class in the message
  if (flag >= 3 && !OutlineToRanges(&l, g, type, err)) return false;
  l.cls = cls;
  if (flag == 0) {
    // Replacing in place keeps the label's position, which decides overlaps in LabelAt and
    // ActiveClassAt. If the number is no longer in the list, the label is appended instead.
    for (Label &o : s->saved)
      if (o.number == l.number) {
        o = std::move(l);
        return true;
      }
  }
  s->saved.push_back(std::move(l));
  return true;
}

namespace {

// Joins neighbours with equal ranges into one line. For first = 5 and ranges 1-2, 1-2, 3-3 the
// column form is "LCS 5-6 1-2" followed by "LC 7 3-3"; run ends are inclusive here.
void RunLines(std::string *out, const char *single, const char *run, int first, const std::vector<PeakRange> &r) {
  char buf[128];
  size_t n = r.size();
  for (size_t a = 0; a < n;) {
    size_t b = a;
    while (b + 1 < n && r[b + 1] == r[a]) ++b;
    int c = first + static_cast<int>(a);
    if (b > a)
      std::snprintf(buf, sizeof buf, "%s %d-%d %d-%d\n", run, c, first + static_cast<int>(b), r[a].lo, r[a].hi);
    else
      std::snprintf(buf, sizeof buf, "%s %d %d-%d\n", single, c, r[a].lo, r[a].hi);
    *out += buf;
    a = b + 1;
  }
}

}  // namespace

std::string WriteLabelFile(const LabelSet &s, const std::vector<LabelClass> &classes, int type,
                           const std::string &wave, double colPerSecond) {
  std::string out = "2DLABELV1.0\n" + NormaliseWaveName(wave) + "\n";
  char buf[160];
  std::snprintf(buf, sizeof buf, "%f\n", colPerSecond);
  out += buf;
  bool cols = type & kColumnLabels, rows = !cols || (type & kRowLabels);
  for (const Label &l : s.saved) {
    const std::string &name = l.cls >= 0 && l.cls < static_cast<int>(classes.size()) ? classes[l.cls].name : "";
    // Ends on this line are exclusive, unlike those of the run lines: a label on column 5 alone is
    // written as 5-6. A kind that is not written becomes -1--1.
    std::snprintf(buf, sizeof buf, " %d-%d %d-%d\n", cols ? l.c0 : -1, cols ? l.c1 : -1, rows ? l.r0 : -1,
                  rows ? l.r1 : -1);
    out += "LABEL " + std::to_string(l.number) + " " + name + buf;
    if ((type & kColumnLabels) && l.c0 >= 0) RunLines(&out, "LC", "LCS", l.c0, l.cols);
    if ((type & kRowLabels) && l.r0 >= 0) RunLines(&out, "LR", "LRS", l.r0, l.rows);
  }
  return out;
}

namespace {

// Reads an int at p; false when there is none or it does not fit.
bool Int(const char *&p, int *v) {
  char *end;
  // strtol sets errno on overflow but does not clear it, so an earlier error would look like one
  // here.
  errno = 0;
  long x = std::strtol(p, &end, 10);
  if (end == p || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  *v = static_cast<int>(x);
  p = end;
  return true;
}

// "a-b".
bool Pair(const char *&p, int *a, int *b) {
  // Because strtol takes a sign, "-1--1" reads as -1, the separator, then -1, while in "3-7" the
  // first number stops at the '-'.
  if (!Int(p, a) || *p != '-') return false;
  ++p;
  return Int(p, b);
}

std::vector<std::string> Words(const std::string &line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (true) {
    i = line.find_first_not_of(" \t", i);
    if (i == std::string::npos) break;
    size_t j = line.find_first_of(" \t", i);
    if (j == std::string::npos) j = line.size();
    w.push_back(line.substr(i, j - i));
    i = j;
  }
  return w;
}

bool ReadInt(const std::string &w, int *v) {
  const char *p = w.c_str();
  // The whole word must be used up, so "12x" is refused.
  return Int(p, v) && *p == 0;
}

bool ReadPair(const std::string &w, int *a, int *b) {
  const char *p = w.c_str();
  return Pair(p, a, b) && *p == 0;
}

// The range lines of one kind ("LC"/"LCS" or "LR"/"LRS") for [first, end).
bool ReadRanges(const std::vector<std::string> &lines, size_t *at, const char *single, const char *run, int first,
                int end, const PeakTable &peaks, std::vector<PeakRange> *out, const std::string &missing,
                const std::string &invalid, std::string *err) {
  out->clear();
  // next is the first index not yet covered. Requiring a == next makes the lines ascend without
  // gaps or overlaps, and on success out holds exactly one entry per index, as InRanges needs.
  for (int next = first; next < end;) {
    if (*at >= lines.size()) return *err = missing, false;
    std::vector<std::string> w = Words(lines[*at]);
    int a, b, lo, hi;
    bool ok;
    if (w.size() >= 3 && w[0] == run) {
      ok = ReadPair(w[1], &a, &b) && ReadPair(w[2], &lo, &hi);
    } else if (w.size() >= 3 && w[0] == single) {
      ok = ReadInt(w[1], &a) && ReadPair(w[2], &lo, &hi);
      b = a;
    } else {
      return *err = missing, false;
    }
    if (!ok || a != next || b < a || b >= end || lo < 1 || hi < lo) return *err = invalid, false;
    for (int c = a; c <= b; ++c) {
      // The peak count differs between columns, so a run is checked against every column it
      // covers.
      if (hi > peaks.Count(c)) return *err = invalid, false;
      out->push_back({lo, hi});
    }
    next = b + 1;
    ++*at;
  }
  return true;
}

// A label line's range: [a, b) inside [0, limit], or -1 -1.
bool RangeOk(int a, int b, int limit) {
  // Only the exact pair -1 -1 means an absent kind; other negative starts are errors.
  if (a < 0) return a == -1 && b == -1;
  return a < b && b <= limit;
}

}  // namespace

// Checks the three header lines against the current recording, then reads label blocks until a
// line does not start one. The caller's type is written only on success.
bool ReadLabelFile(const std::string &text, const std::string &wave, double colPerSecond,
                   const std::vector<LabelClass> &classes, int columns, int rows, const PeakTable &colPeaks,
                   const std::function<const PeakTable *()> &rowPeaks, std::vector<Label> *out, int *type,
                   std::string *err) {
  const std::string pre = "LABEL read - ";
  std::vector<std::string> lines = SplitLines(text);
  out->clear();
  auto fail = [&](const std::string &m) {
    // Labels read before the error are dropped, so a failed read leaves an empty list.
    out->clear();
    *err = m;
    return false;
  };
  std::vector<std::string> w = lines.empty() ? std::vector<std::string>() : Words(lines[0]);
  if (w.empty()) return fail(pre + "Invalid 2D Label ID Line");
  if (w[0] != "2DLABELV1.0") return fail(pre + "Invalid 2D Label ID " + w[0]);
  w = lines.size() > 1 ? Words(lines[1]) : std::vector<std::string>();
  if (w.empty()) return fail(pre + "Invalid wavefilename line");
  std::string mine = NormaliseWaveName(wave);
  if (w[0] != mine) return fail(pre + "Current wave " + mine + " does not match original wave " + w[0]);
  w = lines.size() > 2 ? Words(lines[2]) : std::vector<std::string>();
  double rate = 0;
  char *end = nullptr;
  if (!w.empty()) rate = std::strtod(w[0].c_str(), &end);
  if (w.empty() || end == w[0].c_str()) return fail(pre + "Invalid framerate line");
  // Compared as written, so a rate that "%f" rounds still reads back.
  char ours[64], theirs[64];
  std::snprintf(ours, sizeof ours, "%f", colPerSecond);
  std::snprintf(theirs, sizeof theirs, "%f", rate);
  if (std::strcmp(ours, theirs) != 0)
    return fail(pre + "Framerate " + ours + " does not match original framerate " + theirs);
  int t = *type;
  size_t at = 3;
  while (at < lines.size()) {
    w = Words(lines[at]);
    Label l;
    int c0, c1, r0 = -1, r1 = -1;
    // The first line that is not a well-formed label header ends the reading without an error, and
    // what follows it is ignored.
    if (w.size() < 4 || w[0] != "LABEL" || !ReadInt(w[1], &l.number) || !ReadPair(w[3], &c0, &c1)) break;
    // The row range is optional; a missing or malformed one counts as absent.
    if (w.size() >= 5 && !ReadPair(w[4], &r0, &r1)) r0 = r1 = -1;
    ++at;
    if (!RangeOk(c0, c1, columns) || !RangeOk(r0, r1, rows)) return fail(pre + "Invalid LABEL line");
    // Both bits are set anew for each label, so the last one read decides the type. A file without
    // labels leaves it alone.
    t = c0 >= 0 ? (t | kColumnLabels) : (t & ~kColumnLabels);
    t = r0 >= 0 ? (t | kRowLabels) : (t & ~kRowLabels);
    l.active = false;
    l.c0 = c0;
    l.c1 = c1;
    l.r0 = r0;
    l.r1 = r1;
    l.current = c0 >= 0 ? c0 : 0;
    if (c0 >= 0 && !ReadRanges(lines, &at, "LC", "LCS", c0, c1, colPeaks, &l.cols, pre + "Missing LABELCOLUMN line",
                               pre + "Invalid LABELCOLUMN line", err))
      return fail(*err);
    if (r0 >= 0) {
      // The row peak table is asked for only when a label has rows, so files with column labels
      // alone do not need it.
      const PeakTable *rp = rowPeaks();
      if (!rp) return fail(pre + "Invalid LABELROW line");
      if (!ReadRanges(lines, &at, "LR", "LRS", r0, r1, *rp, &l.rows, pre + "Missing LABELROW line",
                      pre + "Invalid LABELROW line", err))
        return fail(*err);
    }
    // Classes are stored by name in the file and looked up here, so a reordered class list still
    // matches.
    l.cls = FindClass(classes, w[2]);
    if (l.cls < 0) return fail(w[2] + " - Invalid labelclass name");
    out->push_back(std::move(l));
  }
  *type = t;
  return true;
}

}  // namespace lyre
