// scorecast as the builder runs it: MIDI files made by csvmidi from text, or
// built byte by byte where a file must be damaged in a precise way, and the song
// checked byte for byte against a model computed from midicsv's dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <utility>

#include "harness.h"
#include "midifix.h"
#include "midiread.h"
#include "songconv.h"
#include "songstream/song.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both a conversion's progress output and the usage text begin with this, so it is compared at the
// very start of the output.
const std::string kBanner = "\nSCORECAST version 1.02\n";

std::string ReadFixture(const std::string& name) { return th::ReadFile(std::string(FIXTURES) + "/" + name); }

// A small MIDI file in the CSV form; `events` are track 1's lines after Start_track.
std::string Csv(int division, const std::string& events, int type = 0) {
  return "0, 0, Header, " + std::to_string(type) + ", 1, " + std::to_string(division) +
         "\n1, 0, Start_track\n" + events + "0, 0, End_of_file\n";
}

// Shifts the highest wanted byte out first and drops bits above `bytes` bytes: BigEndian(960, 2)
// gives 03 C0.
std::string BigEndian(uint32_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
// The length is taken from the body, so it is right by construction. Cases that need a wrong
// length write "MTrk" and the count by hand.
std::string Chunk(const std::string& id, const std::string& body) {
  return id + BigEndian(static_cast<uint32_t>(body.size()), 4) + body;
}
std::string Header(int type, int tracks, int division) {
  return Chunk("MThd", BigEndian(type, 2) + BigEndian(tracks, 2) + BigEndian(division, 2));
}
// Appends byte by byte, so zero bytes stay in the string, where a plain C string literal would end
// at the first one.
std::string Hex(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
const std::string kEndOfTrack = Hex({0, 0xFF, 0x2F, 0});
// Delta 0, then a tempo event of three data bytes: 07A120h is 500000 microseconds per quarter
// note, or 120 beats a minute.
const std::string kTempo120 = Hex({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20});

// The values of a song source's .DB1 rows, read without the project's reader.
Bytes RowValues(const std::string& mca) {
  // Only lines that begin with ".DB1 " count, so the label, the directives and the blank lines add
  // no values. Each value is parsed in base 16, where stoi stops at the closing "h": "0ffh" gives
  // 255.
  Bytes out;
  std::istringstream in(mca);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(".DB1 ", 0) != 0) continue;
    // Cuts off the comment of a verbose row before splitting, since its text could otherwise be
    // parsed as values. The 5 is the length of ".DB1 " and is subtracted because substr takes a
    // count, not an end position.
    std::string values = line.substr(5, line.find(';') == std::string::npos ? std::string::npos : line.find(';') - 5);
    std::istringstream vs(values);
    std::string v;
    while (std::getline(vs, v, ','))
      if (v.find_first_not_of(' ') != std::string::npos) out.push_back(static_cast<uint8_t>(std::stoi(v, nullptr, 16)));
  }
  return out;
}

// One run of the tool and what it wrote; `mca` and `song` stay empty when the run left no output
// file.
struct Conversion {
  th::RunResult run;
  std::string mca;
  Bytes song;
};

Conversion Convert(const th::TempDir& dir, const std::string& mid, bool verbose = false) {
  std::vector<std::string> args = {mid, "out.mca", "SONG"};
  if (verbose) args.push_back("-v");
  Conversion c;
  c.run = th::RunTool("scorecast", args, dir);
  if (dir.Exists("out.mca")) {
    c.mca = dir.Read("out.mca");
    c.song = RowValues(c.mca);
    // Removed once read, so that a second conversion in the same folder cannot pick up this
    // result, and so that a folder listing shows only what the tool itself left behind.
    std::remove((dir / "out.mca").c_str());
  }
  return c;
}

// Converts a CSV-described file in a fresh folder.
Conversion ConvertCsv(const std::string& csv, bool verbose = false) {
  th::TempDir dir;
  // CsvToMidi has already recorded the test failure here, so the empty result only lets the caller
  // carry on.
  if (!midifix::CsvToMidi(dir, "in.mid", csv)) return {};
  return Convert(dir, "in.mid", verbose);
}

Conversion ConvertBytes(const std::string& midi) {
  th::TempDir dir;
  dir.Write("in.mid", midi);
  return Convert(dir, "in.mid");
}

// Writes seven bits a byte, high part first, with the top bit set on the first of two: 210 is 1 *
// 128 + 82 and gives 81 52. There is no third byte, so `d` must be at most 3FFFh; callers clip it
// first.
void AddDelta(Bytes* out, uint64_t d) {
  if (d >= 128) out->push_back(static_cast<uint8_t>(0x80 | d >> 7));
  out->push_back(static_cast<uint8_t>(d & 0x7F));
}

// The song a file should give, computed from midicsv's dump: kept events in
// time order (on equal times the later track first), times scaled so that the
// fastest tempo fits the player, lead-in at most one tick, long deltas clipped,
// and overlapping repeats of a note removed with their time carried on.
Bytes ExpectedSong(std::vector<midifix::Record> dump) {
  // An event of the model, with its time still in unscaled ticks. Tempo events start with FF 51
  // alone and get their value later, when the shift is known.
  struct Ev {
    uint64_t time;
    Bytes bytes;
    uint32_t us;  // tempo events
  };
  // The header record belongs to track 0, so at time 0 it sorts behind the events of the other
  // tracks. That is why `division` is used only after the whole loop below.
  midifix::SongOrder(&dump);
  std::vector<Ev> evs;
  int division = 0;
  // The song ends where the longest track ends, so the latest End_track is kept rather than the
  // last one in the dump.
  uint64_t end = 0;
  // Bends the fixtures use, with the bytes the player's bend table gives them.
  const std::map<int, int> bend = {{0, 0x18}, {8192, 0x01}, {16383, 0x03}};
  for (const midifix::Record& r : dump) {
    auto n = [&](size_t i) { return r.Int(i); };
    const std::string& type = r.type;
    // Records that match no branch keep empty bytes and are left out of `evs`. Their time is not
    // lost, because the next kept event measures its delta from the last kept one.
    Ev ev{r.time, {}, 0};
    if (type == "Header") division = n(2);
    else if (type == "End_track") end = std::max(end, r.time);
    else if (type == "Note_on_c" && n(2) > 0) ev.bytes = {uint8_t(0x90 | n(0)), uint8_t(n(1)), uint8_t(n(2))};
    else if (type == "Note_on_c" || type == "Note_off_c") ev.bytes = {uint8_t(0x80 | n(0)), uint8_t(n(1))};
    else if (type == "Control_c" && (n(1) == 7 || n(1) == 10 || n(1) == 64))
      ev.bytes = {uint8_t(0xB0 | n(0)), uint8_t(n(1)), uint8_t(n(2))};
    else if (type == "Program_c") ev.bytes = {uint8_t(0xC0 | n(0)), uint8_t(n(0) == 9 ? 128 : n(1))};
    else if (type == "Pitch_bend_c") ev.bytes = {uint8_t(0xE0 | n(0)), uint8_t(bend.at(n(1)))};
    else if (type == "Tempo") ev.bytes = {0xFF, 0x51}, ev.us = static_cast<uint32_t>(n(0));
    if (!ev.bytes.empty()) evs.push_back(ev);
  }
  // Song ticks per player tick, times 65536, rounded to nearest. At 500000 microseconds and 480
  // ticks a quarter, a song tick lasts 1041.67 microseconds and a player tick 500.63, which gives
  // 31497.
  auto tempo = [&](uint32_t us) {
    return static_cast<uint64_t>(std::floor(1000000 / 1997.5 / (double(us) / division) * 65536 + 0.5));
  };
  // The model adds no default tempo, so it only fits files that have a tempo event no later than
  // the tick of their first note.
  uint64_t fastest = 0;
  for (const Ev& e : evs)
    if (e.us) fastest = std::max(fastest, tempo(e.us));
  // One shift serves tempos and deltas alike, which keeps the playing speed. The limit 8000h
  // itself still fits; 62993 needs one halving.
  int shift = 0;
  while ((fastest >> shift) > 0x8000) ++shift;

  Bytes song;
  // Counts the note ons still open for each channel and key, under the note on status byte and the
  // key.
  std::map<int, int> sounding;
  // `last` moves on with each event, written or not, while `pending` gathers the scaled time since
  // the last written one.
  uint64_t last = 0, pending = 0;
  bool note_seen = false, first = true;
  // Added after the sort, so the end event comes behind all others, even those on the same tick.
  evs.push_back(Ev{end, {0xFF, 0x2F}, 0});
  for (const Ev& e : evs) {
    // Each delta is shifted by itself, before any are summed, so a remainder is lost at each step:
    // at shift 1, two deltas of 1 give 0, not 1.
    uint64_t d = (e.time - last) >> shift;
    last = e.time;
    // `note_seen` is set further down, so the delta that leads to the first note still counts as
    // lead-in and shrinks to at most one tick.
    d = note_seen ? std::min<uint64_t>(d, 0x3FFF) : std::min<uint64_t>(d, 1);
    pending += d;
    Bytes bytes = e.bytes;
    int kind = bytes[0] & 0xF0;
    if (kind == 0x90) {
      note_seen = true;
      // Only the first of several overlapping note ons is written. The `continue` skips the reset
      // of `pending`, so the time of a dropped event passes to the next written one.
      if (++sounding[bytes[0] << 8 | bytes[1]] > 1) continue;
    } else if (kind == 0x80) {
      // Setting bit 10h turns the note off status into the note on status, so both find the same
      // counter.
      int& count = sounding[(bytes[0] | 0x10) << 8 | bytes[1]];
      // A note off is dropped when nothing sounds, or when an earlier note on still waits for its
      // own. The zero test comes first so that the count cannot go negative.
      if (count == 0 || --count > 0) continue;
    } else if (e.us) {
      // A slow tempo can shift down to 0, so 1 is the least value written. It goes out high byte
      // first.
      uint64_t v = std::max<uint64_t>(tempo(e.us) >> shift, 1);
      bytes.push_back(uint8_t(v >> 8)), bytes.push_back(uint8_t(v));
    }
    // Sums of dropped deltas can exceed the limit although each one was clipped before, hence the
    // second clip. The first written event gets no delta, because a song starts with an event.
    if (!first) AddDelta(&song, std::min<uint64_t>(pending, 0x3FFF));
    first = false;
    pending = 0;
    song.insert(song.end(), bytes.begin(), bytes.end());
  }
  return song;
}

TEST(Scorecast, ThreeTracksGiveTheSongOfTheirDump) {
  th::TempDir dir;
  ASSERT_TRUE(midifix::CsvToMidi(dir, "song.mid", ReadFixture("three_tracks.csv")));
  Bytes expected = ExpectedSong(midifix::Dump(dir, "song.mid"));
  // Without this, a nearly empty fixture could pass by matching a nearly empty model.
  ASSERT_GT(expected.size(), 60u);

  Conversion plain = Convert(dir, "song.mid");
  ASSERT_EQ(plain.run.status, 0) << plain.run.out;
  EXPECT_EQ(plain.song, expected);
  // The verbose form differs only in layout and comments, so its values must equal those of the
  // plain form.
  Conversion verbose = Convert(dir, "song.mid", true);
  ASSERT_EQ(verbose.run.status, 0);
  EXPECT_EQ(verbose.song, expected);

  // The source around the values.
  for (const Conversion* c : {&plain, &verbose})
    EXPECT_EQ(c->mca.rfind(".PUBLIC SONG\n.TYPE SONG (.NOCHECK)\n.RSEG MIDSEG_SONG, const\nSONG:\n", 0), 0u);
  EXPECT_TRUE(plain.mca.ends_with("\n.DB1 0ffh,02fh\n.end"));
  EXPECT_TRUE(verbose.mca.ends_with("\n.DB1 0ffh,02fh          ;End of File\n\n.end"));
  std::istringstream rows(plain.mca);
  std::string line;
  size_t values = 0;
  while (std::getline(rows, line))
    if (line.rfind(".DB1", 0) == 0) {
      // Commas plus one is the number of values in the row. Only the row that completes the song
      // may hold fewer than eight.
      size_t n = static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1;
      values += n;
      EXPECT_TRUE(n == 8 || values == expected.size()) << line;
    }
  // The comments count channels from 1 while the status byte counts from 0: 99h is a note on for
  // channel 10, and key 24h is 36.
  EXPECT_NE(verbose.mca.find("\n.DB1 099h,024h,064h     ;Note On    Ch 10: 36\n.DB1 000h               ; 0 ticks\n"),
            std::string::npos);
  EXPECT_NE(verbose.mca.find("\n.DB1 0c1h,028h          ;Program    Ch  2: Violin\n"), std::string::npos);
  EXPECT_NE(verbose.mca.find("\n.DB1 0b0h,00ah,028h     ;Controller Ch  1: 10 40\n"), std::string::npos);
  EXPECT_NE(verbose.mca.find("\n.DB1 081h,052h          ; 210 ticks\n"), std::string::npos);
  EXPECT_NE(verbose.mca.find("\n.DB1 0ffh,051h,03dh,084h;Tempo Change\n"), std::string::npos);
  EXPECT_NE(verbose.mca.find("\n.DB1 0e0h,003h          ;Pitch Bend Ch  1\n"), std::string::npos);
  EXPECT_NE(verbose.mca.find("\n.DB1 0ffh,02fh          ;End of File\n"), std::string::npos);

  // The text is matched as one piece from the start, so the order of the lines counts too. The
  // first pass numbers tracks from 0, the merge from 1.
  const std::string& out = plain.run.out;
  EXPECT_EQ(out.rfind(kBanner + "MIDI file type:     1\nNumber of tracks:   3\nTimebase:         480\n\n"
                                "\nProcessing track 0 pass 1... \nProcessing track 1 pass 1... "
                                "\nProcessing track 2 pass 1... \nlargest delta= 1920\nfastest tempo= 39371\n"
                                "merging track 2...\nmerging track 3...\n\nupdating tempo values...\nwriting output..."
                                "\n\nDone! Final file size: " + std::to_string(expected.size()) + " bytes\n",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.find("Warning"), std::string::npos);
  // Convert has removed the song source, so any other name listed would be a scratch file the tool
  // left behind.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"song.mid"});

  // Both forms assemble.
  for (const Conversion* c : {&plain, &verbose}) {
    dir.Write("song.mca", c->mca);
    th::RunResult r = th::RunTool("asmolder", {"song.mca"}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(dir.Exists("song.mco"));
    // Otherwise the object file of the plain form would satisfy the existence check for the
    // verbose one.
    std::filesystem::remove(dir / "song.mco");
  }
}

TEST(Scorecast, EqualTimesAcrossManyTracksPutTheLaterTrackFirst) {
  // Seven tracks whose events fall on the same ticks, some ending early.
  std::string csv = "0, 0, Header, 1, 7, 96\n";
  for (int t = 1; t <= 7; ++t) {
    std::string tr = std::to_string(t), ch = std::to_string(t - 1);
    csv += tr + ", 0, Start_track\n";
    // The tempo sits in the middle track, so at tick 0 the notes of tracks 5 to 7 come before it
    // in the song.
    if (t == 4) csv += tr + ", 0, Tempo, 600000\n";
    csv += tr + ", 0, Program_c, " + ch + ", " + std::to_string(10 * t) + "\n";
    // Gives tracks three, four or five notes, so they run out at different times during the merge.
    for (int k = 0; k < 3 + t % 3; ++k) {
      std::string on = std::to_string(24 * k), off = std::to_string(24 * k + 12);
      csv += tr + ", " + on + ", Note_on_c, " + ch + ", " + std::to_string(50 + k) + ", 100\n";
      // The controller and the note off share a tick and a track, so here the order within the
      // file decides.
      csv += tr + ", " + off + ", Control_c, " + ch + ", 7, " + std::to_string(t) + "\n";
      csv += tr + ", " + off + ", Note_off_c, " + ch + ", " + std::to_string(50 + k) + ", 0\n";
    }
    // The ends lie between 130 and 134 and not in track order: track 5 ends first, tracks 2 and 7
    // last. The last note off is at tick 108, so the end events follow all notes.
    csv += tr + ", " + std::to_string(130 + 7 * t % 5) + ", End_track\n";
  }
  csv += "0, 0, End_of_file\n";
  th::TempDir dir;
  ASSERT_TRUE(midifix::CsvToMidi(dir, "ties.mid", csv));
  Conversion c = Convert(dir, "ties.mid");
  ASSERT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_EQ(c.song, ExpectedSong(midifix::Dump(dir, "ties.mid")));
}

// With 480 ticks a quarter the tempo 31497 fits and the delta of 200 stays 81 48. With 960 it is
// 62993, so one halving gives 31496 (7B08h), and the deltas 200 and 1 become 100 and 0.
TEST(Scorecast, TempoAndDeltasHalvedUntilTheFastestTempoFits) {
  const std::string events = "1, 0, Tempo, 500000\n1, 0, Note_on_c, 0, 60, 100\n1, 200, Note_off_c, 0, 60, 0\n"
                             "1, 201, End_track\n";
  struct Case {
    int division;
    Bytes song;
  } cases[] = {
      {480, {0xFF, 0x51, 0x7B, 0x09, 0, 0x90, 60, 100, 0x81, 0x48, 0x80, 60, 1, 0xFF, 0x2F}},
      {960, {0xFF, 0x51, 0x7B, 0x08, 0, 0x90, 60, 100, 100, 0x80, 60, 0, 0xFF, 0x2F}},
  };
  for (const Case& c : cases) {
    Conversion conv = ConvertCsv(Csv(c.division, events));
    EXPECT_EQ(conv.run.status, 0);
    EXPECT_EQ(conv.song, c.song) << c.division;
    // The console reports the tempo before halving, so 62993 appears although the song holds
    // 31496.
    EXPECT_NE(conv.run.out.find(c.division == 480 ? "fastest tempo= 31497\n" : "fastest tempo= 62993\n"),
              std::string::npos);
  }
}

TEST(Scorecast, EventRulesOfTheSong) {
  // Bends at both ends and the centre, a note on of velocity 0, an overlapping
  // repeat of note 60, a dropped controller and a lead-in rest.
  Conversion c = ConvertCsv(Csv(480,
                                "1, 0, Tempo, 500000\n"
                                "1, 0, Pitch_bend_c, 0, 0\n"
                                "1, 1, Pitch_bend_c, 0, 8192\n"
                                "1, 2, Pitch_bend_c, 0, 16383\n"
                                "1, 5000, Note_on_c, 0, 60, 100\n"
                                "1, 5010, Note_on_c, 0, 60, 90\n"
                                "1, 5020, Control_c, 0, 1, 9\n"
                                "1, 5030, Note_off_c, 0, 60, 0\n"
                                "1, 5040, Note_on_c, 0, 60, 0\n"
                                "1, 5050, Note_on_c, 0, 62, 80\n"
                                "1, 5060, Note_on_c, 0, 62, 0\n"
                                "1, 5060, End_track\n"));
  ASSERT_EQ(c.run.status, 0) << c.run.out;
  // The first note's delta of 4998 shrinks to 1 as lead-in. The repeat at 5010 and the note off at
  // 5030 are dropped; the note on of velocity 0 at 5040 closes the note, 40 ticks after it began.
  EXPECT_EQ(c.song, (Bytes{0xFF, 0x51, 0x7B, 0x09, 0, 0xE0, 0x18, 1, 0xE0, 0x01, 1, 0xE0, 0x03, 1,
                           0x90, 60, 100, 40, 0x80, 60, 10, 0x90, 62, 80, 10, 0x80, 62, 0, 0xFF, 0x2F}));
  // Calls the encoder directly, which also covers bends between the ends and the centre that the
  // model's table lacks.
  for (auto [value, byte] : {std::pair{0, 0x18}, {0x2000, 0x01}, {0x3FFF, 0x03}, {0x1000, 0x00}, {0x3000, 0x02}, {0x2800, 0x8A}})
    EXPECT_EQ(scorecast::EncodePitchBend(value), byte) << value;
}

TEST(Scorecast, LongRestAfterTheFirstNoteIsClipped) {
  Conversion c = ConvertCsv(Csv(480,
                                "1, 0, Tempo, 500000\n1, 0, Note_on_c, 0, 60, 100\n1, 100, Note_off_c, 0, 60, 0\n"
                                "1, 20100, Note_on_c, 0, 62, 100\n1, 20200, End_track\n"));
  ASSERT_EQ(c.run.status, 0);
  // The rest from tick 100 to 20100 is clipped from 20000 to 16383, written FF 7F. The 100 ticks
  // after it are unchanged, so the excess is not made up later.
  EXPECT_EQ(c.song, (Bytes{0xFF, 0x51, 0x7B, 0x09, 0, 0x90, 60, 100, 100, 0x80, 60, 0xFF, 0x7F, 0x90, 62, 100, 100,
                           0xFF, 0x2F}));
  EXPECT_NE(c.run.out.find("\nupdating tempo values...Delta Time (20000) larger than our maximum (16383) occurred "
                           "after 100 timebase ticks.\n\nwriting output..."),
            std::string::npos)
      << c.run.out;
  // Must be the very last text of the run, after the progress lines; a run without clipping prints
  // no such warning.
  const std::string warning = "\nWarning! There are one or more cases where delta times exceed internal limits!\n";
  EXPECT_TRUE(c.run.out.ends_with(warning)) << c.run.out;
}

TEST(Scorecast, OverlapFilterClipsTheTimeItCarries) {
  // Each delta fits, but the dropped repeat and its note off carry 32000 ticks
  // to the last note off.
  Conversion c = ConvertCsv(Csv(480,
                                "1, 0, Tempo, 500000\n1, 0, Note_on_c, 0, 60, 100\n1, 100, Note_on_c, 0, 60, 100\n"
                                "1, 16000, Note_off_c, 0, 60, 0\n1, 32000, Note_off_c, 0, 60, 0\n"
                                "1, 32000, End_track\n"));
  ASSERT_EQ(c.run.status, 0);
  // The steps of 100, 15900 and 16000 ticks each pass the first limit. Their sum of 32000 meets
  // the second one at the only note off written, and becomes 16383.
  EXPECT_EQ(c.song, (Bytes{0xFF, 0x51, 0x7B, 0x09, 0, 0x90, 60, 100, 0xFF, 0x7F, 0x80, 60, 0, 0xFF, 0x2F}));
  EXPECT_NE(c.run.out.find("Delta Time (32000) larger than our maximum (16383) occurred after 0 timebase ticks.\n"),
            std::string::npos)
      << c.run.out;
  EXPECT_NE(c.run.out.find("\nWarning! There are one or more"), std::string::npos);
}

TEST(Scorecast, TheSongStartsWithAnEventAfterManyDroppedNoteOffs) {
  // 130 note offs of notes never played carry 130 ticks to the first written
  // event: a delta of two bytes, none of which belongs in the song.
  std::string events;
  // Each note off is one tick after the last, which the lead-in limit leaves as it is, so only
  // their number pushes the carried time past the 127 that fit in one byte.
  for (int t = 1; t <= 130; ++t) events += "1, " + std::to_string(t) + ", Note_off_c, 0, 40, 0\n";
  events += "1, 150, Tempo, 500000\n1, 200, Note_on_c, 0, 60, 100\n1, 210, End_track\n";
  Conversion c = ConvertCsv(Csv(480, events));
  ASSERT_EQ(c.run.status, 0) << c.run.out;
  // The 50 ticks from the tempo to the first note shrink to 1, and the 10 after the note stay. The
  // tempo comes before the note, so no default is added.
  EXPECT_EQ(c.song, (Bytes{0xFF, 0x51, 0x7B, 0x09, 1, 0x90, 60, 100, 10, 0xFF, 0x2F}));
}

// The default equals 500000 microseconds a quarter, which at 96 ticks is 6299, or 189Bh. It is put
// in front when the first tempo comes later than the first note's tick. A tempo on that same tick
// is enough to prevent it, even when its track sorts behind the note.
TEST(Scorecast, DefaultTempoWhereNoneComesBeforeTheFirstNote) {
  struct Case {
    const char* what;
    std::string csv;
    Bytes song;
  } cases[] = {
      {"no tempo", Csv(96, "1, 0, Note_on_c, 0, 60, 100\n1, 96, Note_off_c, 0, 60, 0\n1, 96, End_track\n"),
       {0xFF, 0x51, 0x18, 0x9B, 0, 0x90, 60, 100, 96, 0x80, 60, 0, 0xFF, 0x2F}},
      {"tempo after the first note",
       Csv(96, "1, 10, Note_on_c, 0, 60, 100\n1, 20, Tempo, 1000000\n1, 30, End_track\n"),
       {0xFF, 0x51, 0x18, 0x9B, 1, 0x90, 60, 100, 10, 0xFF, 0x51, 0x0C, 0x4E, 10, 0xFF, 0x2F}},
      {"tempo of another track at the note's tick",
       "0, 0, Header, 1, 2, 96\n1, 0, Start_track\n1, 10, Tempo, 1000000\n1, 10, End_track\n"
       "2, 0, Start_track\n2, 10, Note_on_c, 0, 60, 100\n2, 20, End_track\n0, 0, End_of_file\n",
       {0x90, 60, 100, 0, 0xFF, 0x51, 0x0C, 0x4E, 10, 0xFF, 0x2F}},
  };
  for (const Case& c : cases) {
    Conversion conv = ConvertCsv(c.csv);
    EXPECT_EQ(conv.run.status, 0) << c.what;
    EXPECT_EQ(conv.song, c.song) << c.what;
  }
  // Four beats at 120 beats a minute last two seconds on the player (1997.5
  // ticks a second, the tempo value in song ticks per player tick × 65536).
  Conversion four = ConvertCsv(Csv(96, "1, 0, Note_on_c, 0, 60, 100\n1, 384, Note_off_c, 0, 60, 0\n"
                                       "1, 384, End_track\n"));
  // Guards the fixed positions read below: tempo event 4 bytes, delta 1, note on 3, then the
  // two-byte delta at index 8 and 9.
  ASSERT_EQ(four.song.size(), 15u);
  // The bytes 83 00 stand for 3 * 128 + 0 = 384 ticks. Divided by the tempo 6299 / 65536, that is
  // about 3995 player ticks, or 2.0 seconds at 1997.5 a second.
  double ticks = (four.song[8] & 0x7F) * 128 + four.song[9];
  double seconds = ticks * 65536 / (four.song[2] << 8 | four.song[3]) / 1997.5;
  EXPECT_NEAR(seconds, 2.0, 0.02);
}

TEST(Scorecast, RefusedFilesEndWithStatusOneAndNoSong) {
  // The damage is in how the bytes are put together. The cut track declares 11 bytes but holds 8,
  // the cut delta ends on a byte that announces another, and the short track declares 7, exactly
  // its tempo event, so its end event lies outside.
  struct Case {
    const char* what;
    std::string midi;
    std::string message;
  } cases[] = {
      {"SMPTE", Header(0, 1, 0xE728) + Chunk("MTrk", kEndOfTrack),
       "MIDI file type:     0\nSorry, MIDI files using the SMPTE format are not supported.\n  This means you have to "
       "use a different MIDI sequencer to generate your standard MIDI file\n\n."},
      {"type 2", Header(2, 1, 96) + Chunk("MTrk", kEndOfTrack),
       "Timebase:         96\n\nFile type = 2.  This program only parses standard MIDI files encoded as type 0 or 1\n"},
      {"division 0", Header(0, 1, 0) + Chunk("MTrk", kEndOfTrack),
       "\nError: MIDI file timebase is 0 ticks per quarter note\n"},
      {"tempo 0", Header(0, 1, 96) + Chunk("MTrk", Hex({0, 0xFF, 0x51, 3, 0, 0, 0}) + kEndOfTrack),
       "\nError: tempo of 0 microseconds per quarter note in track 0\n"},
      {"tempo of 2 bytes", Header(0, 1, 96) + Chunk("MTrk", Hex({0, 0xFF, 0x51, 2, 7, 0xA1}) + kEndOfTrack),
       "\nFata error in tempo change: unexpected number of bytes!\n"},
      {"file cut inside a track", Header(0, 1, 96) + Chunk("MTrk", kTempo120 + kEndOfTrack).substr(0, 16),
       "\nError: MIDI file ends inside track 0\n"},
      {"file cut inside a delta", Header(0, 1, 96) + "MTrk" + BigEndian(20, 4) + Hex({0x81}),
       "\nError: MIDI file ends inside track 0\n"},
      {"track shorter than its events",
       Header(0, 1, 96) + "MTrk" + BigEndian(7, 4) + kTempo120 + kEndOfTrack + Chunk("MTrk", kEndOfTrack),
       "\nError: track 0 ends before its end-of-track event\n"},
      {"missing track", Header(1, 2, 96) + Chunk("MTrk", kEndOfTrack), "\nError: MIDI file ends before track 1\n"},
      {"header cut", Header(0, 1, 96).substr(0, 12), "\nError: MIDI file ends inside its header\n"},
      {"data byte first", Header(0, 1, 96) + Chunk("MTrk", Hex({0, 60, 100}) + kEndOfTrack),
       "\nError: data byte 3c without a running status in track 0\n"},
      {"running status from the last track",
       Header(1, 2, 96) + Chunk("MTrk", Hex({0, 0x90, 60, 100, 0, 0xFF, 0x2F, 0})) +
           Chunk("MTrk", Hex({0, 62, 100}) + kEndOfTrack),
       "\nError: data byte 3e without a running status in track 1\n"},
  };
  for (const Case& c : cases) {
    th::TempDir dir;
    dir.Write("in.mid", c.midi);
    // A refused input must also remove an older output, or a build could go on with a song that
    // does not belong to this input.
    dir.Write("out.mca", "an earlier run's song");
    th::RunResult r = th::RunTool("scorecast", {"in.mid", "out.mca", "L"}, dir);
    EXPECT_EQ(r.status, 1) << c.what;
    // Searched for anywhere in the output, because banner and progress lines may come before it.
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_FALSE(dir.Exists("out.mca")) << c.what;
  }
  th::TempDir dir;
  dir.Write("out.mca", "an earlier run's song");
  th::RunResult r = th::RunTool("scorecast", {"none.mid", "out.mca", "L"}, dir);
  // An input that cannot be opened gives 255, where a refused one gives 1; the old output goes in
  // both cases.
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("Error: can't open MIDI input file none.mid\n"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.Exists("out.mca"));
  // Named as its own output, a refused input stays.
  dir.Write("in.mid", cases[0].midi);
  // Removing the output by name would delete the user's MIDI file here, so its content is compared
  // as well.
  EXPECT_EQ(th::RunTool("scorecast", {"in.mid", "in.mid", "L"}, dir).status, 1);
  EXPECT_EQ(dir.Read("in.mid"), cases[0].midi);
}

TEST(Scorecast, ChunksAndMessagesTakenByTheirLengths) {
  // A longer header, an unknown chunk between tracks, bytes after the end of a
  // track inside its chunk, running status, a split system exclusive message and
  // an escape packet whose data look like events, an unknown system status and
  // the system common messages with their data.
  std::string track0 = kTempo120 + Hex({0, 0x90, 60, 100, 10, 62, 90, 0, 0xF0, 2, 1, 2, 10, 0xF7, 3, 0x90, 64, 100,
                                        0, 0xF4, 0, 0xF1, 5, 0, 0xF2, 1, 2, 0, 0xF3, 3, 0, 0xF6, 0, 0x80, 60, 0}) +
                       kEndOfTrack + Hex({0x90, 1, 2});
  // Program change at tick 5, then a delta of 81 00, which is 128, so this track ends at tick 133.
  std::string track1 = Hex({5, 0xC1, 7, 0x81, 0x00, 0xFF, 0x2F, 0x00});
  // The header chunk declares 8 bytes, two more than its three fields need, so the reader must go
  // by the length to find the first track.
  std::string midi = Chunk("MThd", Hex({0, 1, 0, 2, 0, 96, 0xAA, 0xBB})) + Chunk("MTrk", track0) +
                     Chunk("XFIH", Hex({0x90, 0x40, 0x40})) + Chunk("MTrk", track1);
  Conversion c = ConvertBytes(midi);
  ASSERT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_NE(c.run.out.find("\nProcessing track 0 pass 1... Unknown event: f4\n"), std::string::npos) << c.run.out;
  // The second track's program at tick 5 splits the 10 ticks between the notes into 5 and 5. The
  // skipped messages still pass on their deltas, so the note off falls on tick 20 and the end 113
  // ticks later. Note 62 is never released, and no note off is made up for it.
  EXPECT_EQ(c.song, (Bytes{0xFF, 0x51, 0x18, 0x9B, 0, 0x90, 60, 100, 5, 0xC1, 7, 5, 0x90, 62, 90, 10, 0x80, 60,
                           113, 0xFF, 0x2F}));
}

TEST(Scorecast, TempoValuesIn64BitAndNeverShiftedToZero) {
  // The fastest tempo, 1 µs a quarter at 32767 ticks, needs 41 bits and 25 halvings;
  // the slowest then shifts to 0, which is kept at 1.
  std::string track = Hex({0, 0xFF, 0x51, 3, 0, 0, 1, 0, 0x90, 60, 100, 0, 0xFF, 0x51, 3, 0xFF, 0xFF, 0xFF}) +
                      kEndOfTrack;
  Conversion c = ConvertBytes(Header(0, 1, 0x7FFF) + Chunk("MTrk", track));
  ASSERT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_NE(c.run.out.find("fastest tempo= 1075052872090\n"), std::string::npos) << c.run.out;
  // 1075052872090 shifted by 25 is 32039, or 7D27h, while 24 would leave 64078. The slowest tempo
  // is 64078 before the shift and so would become 0.
  EXPECT_EQ(c.song, (Bytes{0xFF, 0x51, 0x7D, 0x27, 0, 0x90, 60, 100, 0, 0xFF, 0x51, 0x00, 0x01, 0, 0xFF, 0x2F}));
  EXPECT_EQ(scorecast::TempoValue(500000, 480), 31497u);
  // Doubling the division does not exactly double the value, since each result is rounded once on
  // its own: 62993, not 2 * 31497 = 62994.
  EXPECT_EQ(scorecast::TempoValue(500000, 960), 62993u);
}

TEST(Scorecast, ArgumentsNamesAndScratchFiles) {
  th::TempDir dir;
  ASSERT_TRUE(midifix::CsvToMidi(dir, "song.mid", Csv(96, "1, 0, Note_on_c, 0, 60, 1\n1, 9, End_track\n")));
  std::filesystem::create_directory(dir / "my.dir");
  std::filesystem::copy_file(dir / "song.mid", dir / "my.dir" / "song.mid");
  // Files a user might have under scratch-like names; the last check of this test makes sure that
  // no run has touched them.
  for (const char* name : {"tmp1.bin", "tmp2.bin", "tmp3.bin"}) dir.Write(name, "user data");
  const std::string usage =
      kBanner +
      "\n-------------------------------------------------------\nSCORECAST.EXE converts a standard MIDI file "
      "(.MID) to an assembly\nlanguage text file (.MCA) for the Kelvane4 SONORELL utility\n\n  scorecast "
      "<input_file.mid> <output_file.mca> <label> [-v]\n\n-v option creates verbose output files.\n"
      "-------------------------------------------------------\n\n";
  // No arguments, too few, or a fourth that is not the verbose option: each prints only the usage
  // text and ends with status 0.
  for (auto args : {std::vector<std::string>{}, {"song.mid", "o.mca"}, {"song.mid", "o.mca", "L", "-x"}}) {
    th::RunResult r = th::RunTool("scorecast", args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);
  }
  EXPECT_FALSE(dir.Exists("o.mca"));

  // A dot in a folder's name is no extension; a fifth argument turns -v off.
  th::RunResult r = th::RunTool("scorecast", {"my.dir/song", "my.dir/out", "L", "-v", "more"}, dir);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string mca = th::ReadFile(dir / "my.dir" / "out.mca");
  // Semicolons occur only in verbose rows, so their absence shows that the plain form was written.
  EXPECT_EQ(mca.find(';'), std::string::npos);
  EXPECT_NE(mca.find("\n.DB1 0ffh,051h,018h,09bh,000h,090h,03ch,001h\n.DB1 009h,0ffh,02fh\n.end"), std::string::npos)
      << mca;
  r = th::RunTool("scorecast", {"song.MID", "o.mca", "L", "-V"}, dir);
  EXPECT_EQ(r.status, 255);
  // The name has an extension already, so none is added, and its case is kept: song.MID is a
  // different file from song.mid here.
  EXPECT_EQ(r.out, kBanner + "Error: can't open MIDI input file song.MID\n");
  r = th::RunTool("scorecast", {"song", "no/such/folder/o", "L", "-V"}, dir);
  // The input converts well and only the writing fails, hence status 1 and not the 255 of an
  // unreadable input.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nwriting output...Fatal error: can't open output .MCA file no/such/folder/o.mca\n"),
            std::string::npos);
  for (const char* name : {"tmp1.bin", "tmp2.bin", "tmp3.bin"}) EXPECT_EQ(dir.Read(name), "user data");
}

// Damaged files: whatever the reader accepts must give a whole song.
TEST(Scorecast, DamagedFilesNeverBreakTheSong) {
  th::TempDir dir;
  ASSERT_TRUE(midifix::CsvToMidi(dir, "song.mid", ReadFixture("three_tracks.csv")));
  const std::string good = dir.Read("song.mid");
  // The fixed seed makes each run damage the files in the same way, so the round number in a
  // failure is enough to repeat it.
  std::mt19937 rng(13);
  int accepted = 0;
  for (int round = 0; round < 600; ++round) {
    std::string midi = good;
    // The kinds are: overwrite bytes, insert bytes, cut the file short, or overwrite with gentler
    // values in the header.
    int damage = static_cast<int>(rng() % 4);
    for (int k = 0, n = 1 + static_cast<int>(rng() % 6); k < n; ++k) {
      // The size is read anew at each step because inserting and cutting change it. Cuts keep at
      // least 15 bytes, so the modulus cannot be 0.
      size_t at = rng() % midi.size();
      if (damage == 0 || damage == 3) midi[at] = static_cast<char>(rng());
      if (damage == 1) midi.insert(at, 1, static_cast<char>(rng()));
      if (damage == 2 && at > 14) midi.resize(at);
      // Bytes 8 to 13 hold the file type, track count and division. Values of 0 to 2 there keep
      // the header plausible enough for some files to pass it.
      if (damage == 3 && at >= 8 && at < 14) midi[at] = static_cast<char>(rng() % 3);
    }
    scorecast::MidiSong parsed;
    std::string console;
    // Refusing a file is fine as long as the console says why; the song checks below apply only to
    // accepted ones.
    if (!scorecast::ReadMidiFile(midi, &parsed, &console)) {
      EXPECT_TRUE(console.find("Error") != std::string::npos || console.find("Sorry") != std::string::npos ||
                  console.find("File type") != std::string::npos || console.find("Fata") != std::string::npos)
          << console;
      continue;
    }
    ++accepted;
    scorecast::Song s = scorecast::ConvertSong(parsed, &console);
    const std::string source = scorecast::SongSource(s.bytes, "L", round % 2);
    Bytes song(s.bytes.begin(), s.bytes.end());
    // The vector named `song` does not hide the namespace, because a name before `::` is looked up
    // among namespaces and types only.
    song::Reader reader(song);
    song::Event ev;
    bool ended = false;
    while (!ended && reader.ReadEvent(&ev)) {
      ASSERT_NE(ev.kind, song::Event::kUnknown) << round;
      ASSERT_NE(ev.kind, song::Event::kUnknownMeta) << round;
      // Leaves before a delta is read, since none follows the end event.
      if ((ended = ev.kind == song::Event::kEnd)) break;
      size_t size = 0;
      uint32_t ticks;
      ASSERT_TRUE(reader.ReadDelta(&ticks, &size));
      // Two bytes hold at most 16383, the song's limit, so a longer delta would mean that clipping
      // was missed.
      ASSERT_LE(size, 2u) << round;
    }
    // The end event must be reached and be the last thing in the song, with no bytes behind it.
    EXPECT_TRUE(ended && reader.AtEnd()) << round;
    EXPECT_EQ(RowValues(source), song) << round;
  }
  // If nearly all files were refused, the checks above would hardly run and the test would prove
  // little.
  EXPECT_GT(accepted, 50);
}

}  // namespace
