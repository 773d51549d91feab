// The sound list's long commands: adding 1,000 waves in one run, sorting
// 10,000 sounds by label, and writing the wave of a 100-part sentence.
// References in the same run: soxi reading the 1,000 headers, sort -V on the
// 10,000 labels, and sox joining the sentence's waves.
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "core/compression.h"
#include "core/details.h"
#include "core/listedit.h"
#include "core/sentences.h"
#include "core/soundlist.h"
#include "fakes/fakes.h"

namespace {

// Appends the low n bytes of v, lowest first, whatever the host's byte order: 8000 (0x1F40) with n
// = 4 gives 40 1F 00 00. n must not exceed 4, as a shift by 32 or more is undefined for v.
void PutLe(std::string& s, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}

// Builds a mono 16-bit PCM wave in memory behind a 44-byte header. The RIFF size leaves out its
// own first 8 bytes, hence 36 plus the data: 2,000 samples give 4,000 data bytes, a size field of
// 4,036 and 4,044 bytes in all.
std::string Wave(uint32_t rate, uint32_t samples) {
  std::string h = "RIFF";
  PutLe(h, 36 + samples * 2, 4);
  h += "WAVEfmt ";
  PutLe(h, 16, 4);
  PutLe(h, 1, 2);
  PutLe(h, 1, 2);
  PutLe(h, rate, 4);
  PutLe(h, rate * 2, 4);
  PutLe(h, 2, 2);
  PutLe(h, 16, 2);
  h += "data";
  PutLe(h, samples * 2, 4);
  std::string data(samples * 2, '\0');
  // Only the low byte of each sample is set, so the values run from 0 to 255 and repeat every 256
  // samples: quiet, but not silence.
  for (uint32_t i = 0; i < samples; ++i) data[2 * i] = static_cast<char>(i * 37);
  return h + data;
}

// The builder takes references to the fakes, so they are declared before it. The list and the
// processing fake point back at b, so a Rig has to stay where it was constructed.
struct Rig {
  builder::fakes::FakeUi ui;
  builder::SoundList list;
  builder::fakes::FakeProcessing processing;
  builder::fakes::FakeBuildsAndWindow other;
  builder::Builder b{ui, list, processing, other, other};
  Rig(const std::string& dir) {
    list.b = &b;
    processing.b = &b;
    b.st.Project.ProjectFile = dir + "/bench.qxp";
    processing.ListBoxSetup();
    builder::SetDefaultCompression(b);
  }
};

}  // namespace

int main() {
  const std::string dir = bench::ScratchDir();
  const int runs = bench::Runs(5);

  // 1,000 waves of a quarter second, added with one dialog of each kind.
  std::vector<std::string> waves;
  for (int i = 0; i < 1000; ++i) {
    waves.push_back(dir + "/take " + std::to_string(i) + ".wav");
    // The temporary stream closes at the end of the statement, so the wave is complete on disk
    // before anything reads it.
    std::ofstream(waves.back(), std::ios::binary) << Wave(8000, 2000);
  }
  Rig add(dir);
  bench::Timing adding = bench::TimeFunction(
      [&] {
        // Each run starts from an empty list and fresh dialog answers; otherwise later rounds
        // would add to a list that already holds the waves.
        add.b.st.Sounds.Clear();
        add.ui.fileAnswers = {waves};
        add.ui.dialogAnswers = {{"TrueForAll", {}}, {"OKForAll", {}}};
        builder::AddWaveFiles(add.b, false);
      },
      runs);
  std::printf("%d sounds added, %d sorted\n", add.b.st.Sounds.Count(), 10000);
  std::vector<std::string> soxi = {"soxi", "-s"};
  soxi.insert(soxi.end(), waves.begin(), waves.end());
  bench::Timing soxiRef = bench::TimeCommand(soxi, dir, runs);

  // 10,000 sounds whose labels mix digits, case and sub-labels.
  Rig sort(dir);
  // The fixed seed gives the same random sequence in every run of the program.
  std::mt19937 rng(16);
  std::string labels;
  std::vector<builder::SoundEntry> sounds;
  for (int i = 0; i < 10000; ++i) {
    builder::SoundEntry s;
    s.Handle = i + 1;
    s.Type = i % 50 == 0 ? builder::kSentenceSound : builder::kSpeechSound;
    s.LabelName = std::string(i % 2 ? "Snd" : "snd") + std::to_string(rng() % 5000) + "_" + char('a' + rng() % 26);
    s.SubLabel = static_cast<int16_t>(rng() % 3);
    sounds.push_back(s);
    // The reference sorts the texts SortKey makes, one to a line, not the bare label names.
    labels += builder::SortKey(s) + "\n";
  }
  std::ofstream(dir + "/labels.txt") << labels;
  bench::Timing sorting = bench::TimeFunction(
      [&] {
        // Restores the unsorted order, since a second round would otherwise sort a sorted list.
        // The copy is part of the measured time.
        sort.b.st.Sounds.Items() = sounds;
        builder::SortSoundsByLabel(sort.b);
      },
      runs);
  bench::Timing sortRef = bench::TimeCommand({"sort", "-V", "-f", dir + "/labels.txt"}, dir, runs);

  // A sentence of 50 half-second sounds with a silence after each.
  Rig sentence(dir);
  std::string def;
  std::vector<std::string> joinArgs = {"sox"};
  for (int i = 0; i < 50; ++i) {
    std::string path = dir + "/part" + std::to_string(i) + ".wav";
    std::ofstream(path, std::ios::binary) << Wave(8000, 4000);
    builder::SoundEntry s;
    s.Handle = i + 1;
    s.LabelName = "part" + std::to_string(i);
    s.SrcName = path;
    s.SrcSampleRate = 8000;
    s.Checked = true;
    sentence.b.st.Sounds.Append(s);
    // 50 labels, each followed by its $100 silence, make the 100 parts.
    def += s.LabelName + " $100 ";
    joinArgs.push_back(path);
  }
  builder::SoundEntry sent;
  sent.Handle = 99;
  sent.Type = builder::kSentenceSound;
  sent.LabelName = "long";
  sent.Comment = def;
  sentence.b.st.Sounds.Append(sent);
  // sox takes its last argument as the output, so this path follows all the inputs. The silences
  // have no counterpart in the reference.
  joinArgs.push_back(dir + "/joined.wav");
  // The sentence was appended last, so the count, 50 + 1 = 51, is its position counting from one.
  const int index = sentence.b.st.Sounds.Count();
  bench::Timing expanding = bench::TimeFunction(
      [&] { builder::WriteSentenceWave(sentence.b, dir + "/tmp_.wav", index, builder::kSentenceSource); }, runs);
  bench::Timing soxRef = bench::TimeCommand(joinArgs, dir, runs);

  bench::Report("adding 1,000 waves (goal: under 1 s)", adding, "soxi -s on the 1,000 waves", soxiRef);
  bench::Report("sorting 10,000 sounds (goal: under 1 s)", sorting, "sort -V -f of the 10,000 labels", sortRef);
  bench::Report("100-part sentence wave (goal: under 1 s)", expanding, "sox joining its 50 waves", soxRef);
  std::printf("adding %.3f s, sorting %.3f s, sentence %.3f s (medians)\n", adding.median, sorting.median,
              expanding.median);
  return 0;
}
