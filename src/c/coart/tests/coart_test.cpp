// The coarticulation engines: the phone table's matching, the default
// engine's one-call path against an independent Python model (seeded
// sequences and festival's phone times), its incremental path and audio,
// the settings and durations that are refused, and the edge engine.
#include "coart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

#include "harness.h"

namespace {

// Two parallel vectors, as Coart_Pipe takes them, with durations in seconds. Add keeps their
// lengths equal.
struct Phones {
  std::vector<std::string> names;
  std::vector<float> durations;
  void Add(const std::string &n, float d) {
    names.push_back(n);
    durations.push_back(d);
  }
};

// Owns the engine passed in and the result object, and frees both at the end of the scope. Do not
// copy an Engine: both destructors would free the same pointers. The default argument is evaluated
// on each construction, so every test object gets an engine of its own.
struct Engine {
  CoartEngine *e;
  GS_Result *r = GS_NewResult();
  explicit Engine(double rate = 200, bool check = true, CoartEngine *made = Coart_NewDefault()) : e(made) {
    // The period is in seconds: a rate of 200 gives 0.005. The period and the check are set before
    // Coart_InitEngine, while single tests change prune, limit or global afterwards through s().
    Coart_Settings(e)->period = (float)(1.0 / rate);
    Coart_Settings(e)->checkdeform = check;
    Coart_InitEngine(e);
  }
  ~Engine() {
    Coart_Free(e);
    GS_FreeResult(r);
  }
  CoartSettings &s() { return *Coart_Settings(e); }
  // For calls that must succeed. It returns a value, so it can only use EXPECT: the fatal ASSERT
  // macros need a void function. Tests of refused input call Coart_Pipe directly.
  CoartTracks Pipe(const Phones &p, bool flush = true, CoartAudio *audio = nullptr) {
    CoartTracks t;
    EXPECT_EQ(Coart_Pipe(e, p.names, p.durations, flush, &t, audio, r), 0) << GS_GetResult(r);
    return t;
  }
};

// Returns a pointer into the given tracks, valid only as long as they are, or null when the
// channel has no track. A channel without keys can be missing altogether, so tests check for null
// first.
const CoartTrack *Track(const CoartTracks &t, int channel) {
  for (const CoartTrack &k : t)
    if (k.channel == channel) return &k;
  return nullptr;
}

TEST(CoartTable, NamesMatchOneKey) {
  int n, ns;
  const CoartPhone *rows = Coart_PhoneTable(&n);
  Coart_SplitTable(&ns);
  EXPECT_EQ(n, 80);
  EXPECT_EQ(ns, 15);
  struct Case {
    const char *name, *key;
  };
  // A null key means that no row may match. Pairs such as d and dx, or N and Nx, show exact keys
  // refusing a longer name, while .pau, .garbage and dZc9 show prefix keys accepting one.
  const Case cases[] = {
      {"dx", nullptr}, {"d", "d"},   {"dZ", "dZ"},       {"dZc9", "dZc"},    {"d_(x", "d_("},
      {"o", "o"},      {"ox", nullptr}, {".pau", ".p"}, {"pau", "pa"},      {".garbage", ".g"},
      {"i:", "i:"},    {"ix", "ix"},  {"ng", "ng"},      {"N", "N"},         {"Nx", nullptr},
      {"th_", "th_"},  {"th", "th"},  {"u_", "u_"},      {"?", "?"},         {"", nullptr},
  };
  for (const Case &c : cases) {
    int row = Coart_FindPhone(c.name);
    if (!c.key) {
      EXPECT_EQ(row, -1) << c.name;
    } else {
      ASSERT_GE(row, 0) << c.name;
      EXPECT_STREQ(rows[row].key, c.key) << c.name;
    }
  }
  // No name matches two keys: every key, and every key with a letter after it.
  int splits;
  const CoartSplit *sp = Coart_SplitTable(&splits);
  // The hits are counted with a matcher written out here, not with Coart_FindPhone, because the
  // first-match lookup would hide a second matching row. A split match counts as a hit as well.
  for (int i = 0; i < n; i++) {
    for (std::string name : {std::string(rows[i].key), std::string(rows[i].key) + "x"}) {
      int hits = Coart_FindSplit(name.c_str()) >= 0;
      for (int j = 0; j < n; j++)
        hits += rows[j].exact ? name == rows[j].key : name.rfind(rows[j].key, 0) == 0;
      // At most one hit, not exactly one: an exact key with x after it, such as dx, rightly
      // matches nothing.
      EXPECT_LE(hits, 1) << name;
    }
  }
  // A split name must not resolve as a phone, or the two tables would disagree about it. Both of
  // its parts must resolve.
  for (int i = 0; i < splits; i++) {
    EXPECT_EQ(Coart_FindPhone(sp[i].key), -1) << sp[i].key;
    EXPECT_GE(Coart_FindPhone(sp[i].first), 0);
    EXPECT_GE(Coart_FindPhone(sp[i].second), 0);
  }
  EXPECT_EQ(rows[Coart_FindPhone("pau")].channel, 1);
  EXPECT_EQ(rows[Coart_FindPhone("u_")].channel, 2);
  for (int c = 0; c < 3; c++) EXPECT_EQ(Coart_ChannelIndex(Coart_ChannelName(c)), c);
  EXPECT_STREQ(Coart_ChannelName(0), "vis_A");
  EXPECT_STREQ(Coart_ChannelName(2), "vis_u_x");
  EXPECT_EQ(Coart_ChannelName(3), nullptr);
  EXPECT_EQ(Coart_ChannelName(-1), nullptr);
  EXPECT_EQ(Coart_ChannelIndex("vis_a"), -1);
}

/// One utterance for the model, with the settings it is computed under.
struct Utterance {
  std::string name;
  double rate;
  bool check;
  Phones phones;
};

// festival's phone set to the table's names.
const std::map<std::string, std::string> kFestival = {
    {"aa", "A"},  {"ae", "&"}, {"ah", "^"},  {"ao", ">"},  {"aw", "aU"}, {"ax", "@"},  {"ay", "aI"},
    {"b", "b"},   {"ch", "tS"}, {"d", "d"},   {"dh", "D"},  {"eh", "E"},  {"er", "3"},  {"ey", "eI"},
    {"f", "f"},   {"g", "g"},  {"hh", "h"},  {"ih", "I"},  {"iy", "i:"}, {"jh", "dZ"}, {"k", "k"},
    {"l", "l"},   {"m", "m"},  {"n", "n"},   {"ng", "N"},  {"ow", "oU"}, {"oy", ">I"}, {"p", "p"},
    {"r", "9r"},  {"s", "s"},  {"sh", "S"},  {"t", "t"},   {"th", "T"},  {"uh", "U"},  {"uw", "u"},
    {"v", "v"},   {"w", "w"},  {"y", "j"},   {"z", "z"},   {"zh", "Z"},  {"pau", "pau"},
};

// Phone times of festival's own synthesis of a few sentences (kal voice).
std::vector<Phones> FestivalSentences(const th::TempDir &dir) {
  // Without the tool the list is empty, and the model comparison then runs on the seeded sequences
  // alone.
  std::string festival = th::RequireTool("festival", "festival");
  if (festival.empty()) return {};
  const char *sentences[] = {
      "Hello world, this is a test of the mouth.",
      "The quick brown fox jumps over the lazy dog.",
      "Would you like a cup of tea, or perhaps some orange juice?",
      "Seventy two boats sailed around the rocky island at noon.",
  };
  // The script prints a line utt before each sentence and then one line per segment with its name
  // and end time. The loop below relies on that layout.
  std::string script = "(voice_kal_diphone)\n";
  for (const char *s : sentences)
    script += std::string("(format t \"utt\\n\")(mapcar (lambda (s) (format t \"%s %f\\n\" (item.name s) ") +
              "(item.feat s \"end\"))) (utt.relation.items (SynthText \"" + s + "\") 'Segment))\n";
  dir.Write("segs.scm", script);
  th::RunResult r = th::Run(festival, {"--batch", (dir / "segs.scm").string()}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Phones> out;
  std::istringstream in(r.out);
  std::string name;
  double end, prev = 0;
  while (in >> name) {
    // End times count from the start of each utterance, so the previous end goes back to zero
    // here. Ends of 0.22 and 0.30 then give durations of 0.22 and 0.08.
    if (name == "utt") {
      out.emplace_back();
      prev = 0;
      continue;
    }
    in >> end;
    auto m = kFestival.find(name);
    EXPECT_NE(m, kFestival.end()) << name;
    // An unmapped name has already failed the expectation above; skipping it only avoids reading
    // past the map. The empty check covers a segment printed before the first utt line.
    if (m == kFestival.end() || out.empty()) continue;
    out.back().Add(m->second, (float)(end - prev));
    prev = end;
  }
  EXPECT_EQ(out.size(), 4u);
  return out;
}

// Seeded phone sequences over every key, the splits and the silences,
// with durations from shorter than a frame to a third of a second.
std::vector<Phones> SeededSequences(int count) {
  // The seed is fixed, so a failure reported as seed17 can be reproduced. The standard fixes the
  // output of mt19937 but not that of the distribution classes, and plain remainders therefore
  // give the same sequences with every library.
  std::mt19937 rng(20261219);
  int n, ns;
  const CoartPhone *rows = Coart_PhoneTable(&n);
  const CoartSplit *splits = Coart_SplitTable(&ns);
  std::vector<Phones> out;
  for (int s = 0; s < count; s++) {
    Phones p;
    // Between 2 and 19 phones.
    int len = 2 + rng() % 18;
    for (int i = 0; i < len; i++) {
      // Out of 100 picks, 70 take a table key, 15 a split, 8 a pause and 7 the u_ shape. This
      // keeps the two side channels present in many sequences.
      uint32_t pick = rng() % 100;
      std::string name = pick < 70   ? rows[rng() % n].key
                         : pick < 85 ? splits[rng() % ns].key
                         : pick < 93 ? "pau"
                                     : "u_";
      // From 0.001 to 0.350 s. A frame is 5 ms at rate 200 and about 42 ms at rate 24, so some
      // phones fall between two frames.
      float d = (float)((1 + rng() % 350) / 1000.0);
      p.Add(name, d);
    }
    out.push_back(p);
  }
  return out;
}

TEST(CoartDefault, OneCallAgreesWithTheModel) {
  th::TempDir dir;
  std::vector<Utterance> utts;
  std::vector<Phones> seeded = SeededSequences(200);
  // The index walks through the four pairs of settings: 0 is rate 200 with the check, 1 is 24 with
  // it, 2 is 200 without and 3 is 24 without. Each pair gets 50 of the 200 sequences.
  for (size_t i = 0; i < seeded.size(); i++)
    utts.push_back({"seed" + std::to_string(i), i % 2 ? 24.0 : 200.0, (i / 2) % 2 == 0, seeded[i]});
  std::vector<Phones> fest = FestivalSentences(dir);
  // Each sentence runs under all four pairs. Rate and check go into the name because the model's
  // answers are looked up by name, and equal names would merge their keys.
  for (size_t i = 0; i < fest.size(); i++)
    for (double rate : {24.0, 200.0})
      for (bool check : {true, false})
        utts.push_back({"festival" + std::to_string(i) + "_" + std::to_string((int)rate) + (check ? "c" : ""), rate,
                        check, fest[i]});
  std::string input;
  char buf[64];
  // The model reads one block per utterance: a header with name, rate and check, one line per
  // phone, and end. All the blocks go through a single run of the interpreter.
  for (const Utterance &u : utts) {
    input += "utt " + u.name + " " + std::to_string((int)u.rate) + (u.check ? " 1\n" : " 0\n");
    for (size_t i = 0; i < u.phones.names.size(); i++) {
      // Nine significant digits bring a float back exactly, so the model starts from the same
      // durations as the engine.
      snprintf(buf, sizeof buf, " %.9g\n", (double)u.phones.durations[i]);
      input += u.phones.names[i] + buf;
    }
    input += "end\n";
  }
  th::RunResult r = th::Run(PYTHON3, {COART_MODEL}, dir.path(), input);
  ASSERT_EQ(r.status, 0) << r.err;
  // name -> channel -> keys
  std::map<std::string, std::map<int, std::vector<CoartKey>>> want;
  std::istringstream model(r.out);
  std::string line, name;
  int channel = -1;
  while (std::getline(model, line)) {
    if (line.rfind("track ", 0) == 0) {
      std::istringstream w(line.substr(6));
      w >> name >> channel;
      // The bare lookup creates the channel even if no key line follows, so a track without keys
      // still counts when the numbers of tracks are compared.
      want[name][channel];
    } else if (!line.empty()) {
      CoartKey k;
      double v;
      std::istringstream(line) >> k.time >> v;
      k.value = (float)v;
      want[name][channel].push_back(k);
    }
  }
  size_t keys = 0;
  for (const Utterance &u : utts) {
    Engine e(u.rate, u.check);
    CoartTracks got = e.Pipe(u.phones);
    const auto &w = want[u.name];
    // Equal counts plus a successful lookup for each track rule out both missing and extra
    // channels.
    ASSERT_EQ(got.size(), w.size()) << u.name;
    for (const CoartTrack &t : got) {
      auto it = w.find(t.channel);
      ASSERT_NE(it, w.end()) << u.name << " channel " << t.channel;
      const std::vector<CoartKey> &wk = it->second;
      ASSERT_EQ(t.keys.size(), wk.size()) << u.name << " channel " << t.channel;
      for (size_t i = 0; i < wk.size(); i++) {
        // Times are whole milliseconds and must be identical. Values may differ by 0.001, since
        // the two programs round differently.
        ASSERT_EQ(t.keys[i].time, wk[i].time) << u.name << " channel " << t.channel << " key " << i;
        ASSERT_NEAR(t.keys[i].value, wk[i].value, 1e-3) << u.name << " channel " << t.channel << " key " << i;
      }
      keys += wk.size();
    }
  }
  // Guards against passing on empty output: if both sides gave almost no keys, the loops above
  // would have compared nothing.
  EXPECT_GT(keys, 10000u);
}

TEST(CoartDefault, EdgeCasesOfTheModel) {
  {  // Only a pause: no vis_A key, the rest shape has keys.
    Engine e;
    Phones p;
    p.Add(".pau", 0.3f);
    CoartTracks t = e.Pipe(p);
    EXPECT_EQ(Track(t, 0), nullptr);
    ASSERT_NE(Track(t, 1), nullptr);
    EXPECT_FALSE(Track(t, 1)->keys.empty());
  }
  {  // A diphthong is two targets, a syllabic consonant a schwa and its consonant.
    // The split name goes to one engine and its two phones, with the durations worked out here, to
    // another. The tracks must agree, which ties the engine to the meaning of fraction in the
    // split table.
    for (auto [split, first, second] : {std::tuple{"aI", "^", "I"}, std::tuple{"l=", "&", "l"}}) {
      Engine a, b;
      Phones one, two;
      one.Add("pau", 0.2f);
      one.Add(split, 0.3f);
      one.Add("pau", 0.2f);
      int ns;
      const CoartSplit &s = Coart_SplitTable(&ns)[Coart_FindSplit(split)];
      two.Add("pau", 0.2f);
      // For l= lasting 0.3 s the fraction 0.164 gives 0.0492 s of & and 0.2508 s of l.
      two.Add(first, (float)(0.3f * s.fraction));
      two.Add(second, (float)((1 - s.fraction) * 0.3f));
      two.Add("pau", 0.2f);
      CoartTracks ta = a.Pipe(one), tb = b.Pipe(two);
      ASSERT_NE(Track(ta, 0), nullptr);
      // Fatal, because the loop below indexes both tracks with the same i.
      ASSERT_EQ(Track(ta, 0)->keys.size(), Track(tb, 0)->keys.size()) << split;
      for (size_t i = 0; i < Track(ta, 0)->keys.size(); i++) {
        EXPECT_EQ(Track(ta, 0)->keys[i].time, Track(tb, 0)->keys[i].time);
        EXPECT_NEAR(Track(ta, 0)->keys[i].value, Track(tb, 0)->keys[i].value, 1e-3);
      }
    }
  }
  {  // Keys of one track are sorted, with one key per millisecond.
    Engine e(200, false);
    Phones p;
    // Phones of 4 ms are shorter than the 5 ms frame, so their targets crowd onto the same few
    // frames. With prune at -1 the keys are not thinned out before the order is checked.
    for (const char *n : {"A", "o", "@", "E", "A"}) p.Add(n, 0.004f);
    e.s().prune = -1;
    CoartTracks t = e.Pipe(p);
    const CoartTrack *a = Track(t, 0);
    ASSERT_NE(a, nullptr);
    // The strict comparison covers both claims at once: two keys at the same time would fail it
    // just as keys out of order would.
    for (size_t i = 1; i < a->keys.size(); i++) EXPECT_LT(a->keys[i - 1].time, a->keys[i].time);
  }
}

// The count of keys that pruning leaves for one utterance.
size_t KeysWithPrune(float prune) {
  Engine e;
  e.s().prune = prune;
  Phones p;
  p.Add("pau", 0.2f);
  p.Add("A", 0.6f);
  p.Add("pau", 0.2f);
  CoartTracks t = e.Pipe(p);
  return Track(t, 0) ? Track(t, 0)->keys.size() : 0;
}

TEST(CoartDefault, PruneLimitAndNormalize) {
  size_t none = KeysWithPrune(-1), zero = KeysWithPrune(0), two = KeysWithPrune(2);
  // Zero prunes no more than -1 does on this utterance, while 2 must remove some keys.
  EXPECT_EQ(none, zero);
  EXPECT_LT(two, none);
  {  // A held value on consecutive frames shrinks to its first and last key.
    Engine e;
    Phones p;
    p.Add("pau", 0.2f);
    p.Add("A", 0.6f);
    p.Add("pau", 0.2f);
    CoartTracks t = e.Pipe(p);
    const std::vector<CoartKey> &k = Track(t, 0)->keys;
    int runs = 0;
    // At 200 frames a second keys on neighbouring frames are 5 ms apart, so three of them span 10
    // ms. Three equal values that close together mean that a redundant middle key was left in. A
    // wider gap is what pruning leaves behind and does not count.
    for (size_t i = 2; i < k.size(); i++)
      runs += k[i].value == k[i - 1].value && k[i - 1].value == k[i - 2].value && k[i].time - k[i - 2].time <= 10;
    EXPECT_EQ(runs, 0);
  }
  {  // global 2 takes values past 100: limit clamps them, without it they stay.
    for (bool limit : {true, false}) {
      Engine e;
      e.s().global = 2;
      e.s().limit = limit;
      Phones p;
      p.Add("A", 0.5f);
      CoartTracks t = e.Pipe(p);
      float top = 0;
      for (const CoartKey &k : Track(t, 0)->keys) top = std::max(top, k.value);
      if (limit) {
        EXPECT_EQ(top, 100.0f);
      } else {
        EXPECT_GT(top, 150.0f);
      }
    }
  }
  {  // Normalize: where channels share a time and add up past 100 the smaller ones give way.
    // The limit is off so that only normalizing can bring the sum down, and pruning is off so that
    // both channels keep their keys on the frames they share.
    Engine e;
    e.s().normalize = true;
    e.s().limit = false;
    e.s().prune = -1;
    Phones p;
    p.Add("A", 0.2f);
    p.Add("pau", 0.2f);
    CoartTracks t = e.Pipe(p);
    std::map<int32_t, std::vector<float>> at;
    for (const CoartTrack &k : t)
      for (const CoartKey &key : k.keys) at[key.time].push_back(key.value);
    int shared = 0;
    for (auto &[time, values] : at) {
      // A time with one channel has nothing to share, so only times with two or more values are
      // checked. The count below makes sure that there were some.
      if (values.size() < 2) continue;
      shared++;
      float sum = 0;
      for (float v : values) sum += v;
      EXPECT_LE(sum, 100.001f) << time;
    }
    EXPECT_GT(shared, 0);
  }
}

TEST(CoartDefault, PiecesGiveEveryKeyOnceAndAudioInStep) {
  Phones all;
  std::mt19937 rng(7);
  const char *names[] = {"pau", "h", "@", "l", "oU", "w", "3", "l", "d", "pau", "u_", "s", "aI", "m", "pau"};
  for (int rep = 0; rep < 2; rep++)
    for (const char *n : names) all.Add(n, (float)((60 + rng() % 90) / 1000.0));
  double seconds = 0;
  for (float d : all.durations) seconds += d;
  int samples = (int)(seconds * COART_RATE);
  std::vector<int16_t> wave(samples);
  // A ramp in steps of 31 that wraps inside the 16-bit range. Neighbouring samples differ, so a
  // lost, doubled or moved sample shows in the final comparison.
  for (int i = 0; i < samples; i++) wave[i] = (int16_t)(i * 31 % 65536 - 32768);
  // Ten pieces of phones, each with its share of the audio.
  Engine e(24, false);
  std::vector<int16_t> out;
  std::map<std::pair<int, int32_t>, std::vector<float>> handed;  // (channel, time) -> values of every call
  // The 30 phones divided by ten, rounded up, give 3 per piece and exactly ten pieces.
  size_t per = (all.names.size() + 9) / 10, fed = 0;
  int64_t maxKey = -1;
  // Audio runs up to the onset of the first target still pending, whose rise
  // is not final yet: at most a full target's rise ahead of the final keys.
  double p = (double)e.s().stpow, rise = std::pow(std::log(95.0) / 0.013, 1 / p);
  // Keys are filed by channel and time across all calls, including the flush. Several values under
  // one entry are allowed here and judged at the end.
  auto hand = [&](const CoartTracks &t) {
    for (const CoartTrack &k : t)
      for (const CoartKey &key : k.keys) {
        maxKey = std::max<int64_t>(maxKey, key.time);
        handed[{k.channel, key.time}].push_back(key.value);
      }
  };
  for (size_t start = 0; start < all.names.size(); start += per) {
    Phones piece;
    for (size_t i = start; i < std::min(all.names.size(), start + per); i++) piece.Add(all.names[i], all.durations[i]);
    // Each piece brings a tenth of the samples, and the last one brings whatever the integer
    // division left over.
    size_t upto = start + per >= all.names.size() ? samples : std::min<size_t>(samples, fed + samples / 10);
    CoartAudio audio{std::vector<int16_t>(wave.begin() + fed, wave.begin() + upto)};
    fed = upto;
    // The audio object works in both directions: it carries this piece's samples in and holds the
    // samples released by the call afterwards. Without flush the engine may keep back both keys
    // and audio.
    hand(e.Pipe(piece, false, &audio));
    out.insert(out.end(), audio.samples.begin(), audio.samples.end());
    // rise is the time in ms for 95 * exp(-0.013 * t^stpow) to fall to 1, from the largest amp and
    // the smallest on value of the table. With stpow 1.05 it is about 265 ms.
    EXPECT_LE((double)out.size() / COART_RATE * 1000.0, (double)maxKey + rise) << "piece at " << start;
  }
  // Some audio must still be waiting before the flush, or the check of the flush below would prove
  // nothing.
  EXPECT_LT(out.size(), wave.size());
  CoartAudio rest;
  CoartTracks last;
  Coart_Flush(e.e, &last, &rest);
  hand(last);
  out.insert(out.end(), rest.samples.begin(), rest.samples.end());
  // Released pieces and flushed rest together must be the input, sample for sample.
  EXPECT_EQ(out, wave);
  // A target sampled twice would hand out a run of its keys again: equal
  // values at the same times on consecutive frames (one such key can be a
  // coincidence of two targets' curves).
  std::map<int, std::vector<int32_t>> again;
  for (auto &[at, values] : handed) {
    // Sorting puts equal values side by side, so the loop finds a repeat whichever calls produced
    // it.
    std::sort(values.begin(), values.end());
    for (size_t i = 1; i < values.size(); i++)
      if (values[i] > 0 && values[i] == values[i - 1]) again[at.first].push_back(at.second);
  }
  int twice = 0;
  // A frame at rate 24 is about 42 ms, so three repeated keys within 84 ms lie on consecutive
  // frames. The times are ascending because the map they come from is ordered by channel and then
  // time.
  for (auto &[channel, times] : again)
    for (size_t i = 2; i < times.size(); i++) twice += times[i] - times[i - 2] <= 2 * 42;
  EXPECT_EQ(twice, 0);
  EXPECT_GT(handed.size(), 100u);
}

TEST(CoartDefault, RefusedSettingsAndDurations) {
  struct Case {
    float stpow, minexcitation, global;
    bool ok;
  };
  // By the formula used for rise in the pieces test, global only enters through a logarithm: 1e30
  // stretches the reach to roughly 3.8 s, which passes, while infinity does not. A small stpow is
  // a large exponent, so 0.2 is refused. A minexcitation of zero or less is never reached by the
  // falling curve.
  const Case cases[] = {
      {1.05f, 1, 1, true},     {0.00001f, 1, 1, false}, {0.2f, 1, 1, false}, {1.05f, 0, 1, false},
      {1.05f, -1, 1, false},   {1.05f, 1, INFINITY, false}, {1.05f, 1, 1e30f, true}, {1.05f, 1e-30f, 1, true},
      {2.0f, 1, 1, true},      {1.05f, 200, 1, true},
  };
  for (const Case &c : cases) {
    CoartSettings s;
    s.stpow = c.stpow;
    s.minexcitation = c.minexcitation;
    s.global = c.global;
    std::string err;
    EXPECT_EQ(Coart_CheckSettings(s, &err), c.ok) << c.stpow << " " << c.minexcitation << " " << c.global;
    if (!c.ok) {
      EXPECT_EQ(err, "-stpow, -minexcitation and -global give targets a reach beyond 60 seconds");
    }
  }
  Engine e;
  for (float d : {-0.1f, NAN, INFINITY, 3e6f}) {
    Phones p;
    // A good phone stands before the bad one on purpose: if the call kept it, the flush at the end
    // of the test would give keys.
    p.Add("A", 0.1f);
    p.Add("A", d);
    CoartTracks t;
    EXPECT_EQ(Coart_Pipe(e.e, p.names, p.durations, true, &t, nullptr, e.r), 1);
    EXPECT_NE(std::string(GS_GetResult(e.r)).find("bad duration"), std::string::npos);
    EXPECT_TRUE(t.empty());
  }
  // Nothing was added by the refused calls, an unknown phone's included.
  Phones p;
  p.Add("A", 0.1f);
  p.Add("dx", 0.1f);
  CoartTracks t;
  // Called without flush, so an A that had been kept would stay pending and come out of the
  // Coart_Flush below.
  EXPECT_EQ(Coart_Pipe(e.e, p.names, p.durations, false, &t, nullptr, e.r), 1);
  EXPECT_STREQ(GS_GetResult(e.r), "Could not add phone \"dx\"");
  Coart_Flush(e.e, &t, nullptr);
  EXPECT_TRUE(t.empty());
}

}  // namespace

namespace {

// The edge engine hands out no tracks; its result is one value per frame for each of the three
// channels. The frames are copied into the return value before the engine is freed at the end of
// the function.
std::vector<std::vector<float>> EdgeRun(bool check, const Phones &p, bool flush = true) {
  Engine e(200, check, Coart_NewEdge());
  CoartTracks unused;
  EXPECT_EQ(Coart_Pipe(e.e, p.names, p.durations, flush, &unused, nullptr, e.r), 0) << GS_GetResult(e.r);
  EXPECT_TRUE(unused.empty());
  const std::vector<float> *f = Coart_EdgeFrames(e.e);
  return {f[0], f[1], f[2]};
}

TEST(CoartEdge, SegmentsRiseHoldAndFall) {
  Phones p;
  // The pauses cover 0 to 0.3, 0.7 to 1.0 and 1.2 to 1.5 s, the speech 0.3 to 0.7 and u_ 1.0 to
  // 1.2. At 200 frames a second index 100 is 0.5 s, inside A, and index 180 is 0.9 s.
  for (auto [n, d] : {std::pair{"pau", 0.3f}, {"h", 0.1f}, {"A", 0.2f}, {"l", 0.1f}, {"pau", 0.3f}, {"u_", 0.2f},
                      {"pau", 0.3f}})
    p.Add(n, d);
  std::vector<std::vector<float>> off = EdgeRun(false, p), on = EdgeRun(true, p);
  ASSERT_EQ(off[0].size(), off[1].size());
  ASSERT_GT(off[0].size(), 100u);
  // The speech segment "h A l" is one segment at the first phone's full value (74).
  float top = 0;
  for (float v : off[0]) top = std::max(top, v);
  // The level comes from h with amp 0.74, and the larger 0.95 of A does not raise it.
  EXPECT_FLOAT_EQ(top, 74.0f);
  EXPECT_EQ(off[0].front(), 0.0f);
  EXPECT_EQ(off[0][10], 0.0f);            // 0.05 s: before the rise of the speech
  EXPECT_FLOAT_EQ(off[0][100], 74.0f);    // 0.5 s: inside the speech
  EXPECT_FLOAT_EQ(off[1][100 + 80], 89.0f);  // 0.9 s: the second pause
  float round = 0;
  for (float v : off[2]) round = std::max(round, v);
  EXPECT_FLOAT_EQ(round, 93.0f);
  // The check scales each value by the other channels' sum in its frame.
  const double deform[3] = {65, 65, 20};
  int scaled = 0;
  for (size_t i = 0; i < off[0].size(); i++) {
    for (int c = 0; c < 3; c++) {
      double others = 0;
      for (int k = 0; k < 3; k++)
        if (k != c) others += off[k][i];
      // With a value of 50, others adding up to 40 and a deform of 65, the factor is 1 - 0.26 and
      // the result 37. The sums come from the run without the check, so the order of the channels
      // plays no part. Large sums stop at zero.
      double want = off[c][i] > 0 ? std::max(0.0, off[c][i] * (1 - others * deform[c] * 0.0001)) : off[c][i];
      EXPECT_NEAR(on[c][i], want, 1e-4) << c << " " << i;
      scaled += on[c][i] != off[c][i];
    }
  }
  // If no value had changed, the comparison above would also pass with a check that does nothing.
  EXPECT_GT(scaled, 0);
  // Without flush only the frames before the current segment's rise are out.
  Phones first;
  first.Add("pau", 0.3f);
  first.Add("A", 0.2f);
  // The same two phones are run with and without flush, and the shorter result must be a real
  // part: not empty, but not complete either.
  std::vector<std::vector<float>> part = EdgeRun(false, first, false);
  EXPECT_GT(part[0].size(), 0u);
  EXPECT_LT(part[0].size(), EdgeRun(false, first, true)[0].size());
}

TEST(CoartEdge, RefusesSplitsAndUnknownPhonesAndResets) {
  Engine e(200, true, Coart_NewEdge());
  CoartTracks t;
  // aI is a valid name for the default engine, which splits it; this engine refuses it just like
  // an unknown one. The same engine then accepts a valid utterance, so a refusal does not block
  // later calls.
  for (const char *bad : {"aI", "dx"}) {
    Phones p;
    p.Add(bad, 0.1f);
    EXPECT_EQ(Coart_Pipe(e.e, p.names, p.durations, true, &t, nullptr, e.r), 1);
    EXPECT_EQ(std::string(GS_GetResult(e.r)), std::string("Could not add phone transition to\"") + bad + "\"");
  }
  Phones p;
  p.Add("pau", 0.2f);
  p.Add("A", 0.2f);
  p.Add("pau", 0.2f);
  ASSERT_EQ(Coart_Pipe(e.e, p.names, p.durations, true, &t, nullptr, e.r), 0);
  // A copy, because the engine's own frames change with the reset and the second run.
  std::vector<float> once = Coart_EdgeFrames(e.e)[0];
  Coart_Reset(e.e);
  ASSERT_EQ(Coart_Pipe(e.e, p.names, p.durations, true, &t, nullptr, e.r), 0);
  // Equal frames show that the reset cleared both the old frames and the position in time.
  EXPECT_EQ(Coart_EdgeFrames(e.e)[0], once);
  EXPECT_EQ(Coart_Flush(e.e, &t, nullptr), 0);
  EXPECT_TRUE(t.empty());
}

}  // namespace
