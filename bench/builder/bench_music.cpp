// MIDI encoding and lip sync over a hundred sounds each, in one run:
//  - 100 MIDI songs encoded by the builder with one job per processor against
//    xargs -P running the same four tools over prepared job folders;
//  - an automatic lip sync of 100 speech sounds with the tests' stand-in
//    program against a shell script making the same copies and list files
//    and running the same stand-in; and the builder's own cost per sound.
// BENCH_SOUNDS sets another number of sounds, BENCH_RUNS the rounds (3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "core/builder.h"
#include "core/compressrun.h"
#include "core/lipsync.h"
#include "core/runner.h"
#include "core/soundlabels.h"
#include "fakes/fakes.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A single quote cannot stand inside single quotes in the shell, so each one closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'. Other characters pass through
// untouched, so paths with spaces or dollar signs stay one word.
std::string Quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Song k: two tracks, a melody of eight notes on program k % 4 and a bass line.
std::string SongCsv(int k) {
  // The header gives format 1, two tracks and 480 ticks a quarter note. Tempo is in microseconds a
  // quarter, so song 0 plays at 400000 (150 beats a minute) and song 9 at 580000. Both tracks end
  // at tick 7680, which is eight melody steps of 960.
  std::string csv = "0, 0, Header, 1, 2, 480\n1, 0, Start_track\n1, 0, Tempo, " + std::to_string(400000 + 20000 * k) +
                    "\n1, 7680, End_track\n2, 0, Start_track\n2, 0, Program_c, 0, " + std::to_string(k % 4) +
                    "\n2, 0, Program_c, 1, 33\n";
  // Pairs of tick and the rest of the CSV record. The note-offs of the long bass notes fall after
  // later melody events, so records are gathered first and written once sorted.
  std::vector<std::pair<int, std::string>> events;
  const auto note = [&](int t, int length, int channel, int key) {
    events.emplace_back(t, ", Note_on_c, " + std::to_string(channel) + ", " + std::to_string(key) + ", 100\n");
    events.emplace_back(t + length, ", Note_off_c, " + std::to_string(channel) + ", " + std::to_string(key) + ", 0\n");
  };
  // The last melody note runs from 6720 to 7620 and the last bass note from 5760 to 7560, so each
  // note ends before the track does. Keys stay within one octave from 60: note 3 of song 2 is 60 +
  // 17 % 12 = 65.
  for (int n = 0; n < 8; ++n) {
    note(n * 960, 900, 0, 60 + (n * 5 + k) % 12);
    if (n % 2 == 0) note(n * 960, 1800, 1, 36 + k % 7);
  }
  // A track's records must run forward in time. The stable sort keeps records of the same tick in
  // the order they were added, so a song's text is the same in every run.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [t, e] : events) csv += "2, " + std::to_string(t) + e;
  return csv + "2, 7680, End_track\n0, 0, End_of_file\n";
}

// A mono 16-bit wave of `samples` samples at 16 kHz.
void WriteWave(const std::string& path, uint32_t samples) {
  // Appends the low `n` bytes of `v`, lowest first, as RIFF wants them: 16000 (0x3E80) in four
  // bytes is 80 3E 00 00.
  auto le = [](std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string w = "RIFF";
  // The RIFF size leaves out its own eight bytes: 4 for "WAVE", 24 for the format chunk, 8 for the
  // data chunk's header, then two bytes a sample. For 32000 samples it is 64036, in a file of
  // 64044 bytes.
  le(w, 36 + 2 * samples, 4);
  w += "WAVEfmt ";
  // In order: chunk length, PCM, one channel, samples a second, bytes a second (16000 * 2), bytes
  // a frame, bits a sample.
  le(w, 16, 4), le(w, 1, 2), le(w, 1, 2), le(w, 16000, 4), le(w, 32000, 4), le(w, 2, 2), le(w, 16, 2);
  w += "data";
  le(w, 2 * samples, 4);
  for (uint32_t i = 0; i < samples; ++i) le(w, static_cast<uint32_t>((i * 37) % 2000), 2);
  std::ofstream(path, std::ios::binary) << w;
}

// The order matters: main unchecks the flute by its position, 4 counting from one, while the
// peers' list leaves it out by name. Change both together.
const char* const kZones[] = {"piano", "bass", "strings", "flute", "drums"};

struct Project {
  builder::fakes::FakeBuilder fb;
  explicit Project(const std::string& dir) {
    fb.b.st.Project.ProjectFile = dir + "/bench.qxp";
    fb.b.st.CommandBusy = false;
    fb.b.st.TechLibraryPath = CHIPLIB;
    for (const char* z : kZones)
      fb.b.st.Instruments.Append(builder::InstrumentEntry{std::string("standard\\") + z + ".zon", true, true});
    // The callback answers the compression window's OK button whenever the fake event loop turns,
    // so no run waits for a user. It holds `this`, so a Project must stay where it was built and
    // not be copied or moved.
    fb.ui.onPump = [this] {
      if (fb.ui.compress.okEnabled && fb.ui.compress.tag == "Active") builder::OnCompressOk(fb.b);
    };
    fs::create_directories(dir);
  }
  void Add(int16_t type, const std::string& src, int i) {
    builder::SoundEntry s;
    s.Handle = fb.b.st.NextHandle++;
    s.Type = type;
    s.LabelName = "s" + std::to_string(i);
    s.SrcName = src;
    s.SrcSampleRate = 16000;
    s.Volume = 100;
    s.Checked = true;
    fb.b.st.Sounds.Append(s);
  }
  int Current() const {
    int n = 0;
    for (const builder::SoundEntry& s : fb.b.st.Sounds) n += s.CmpCurrent;
    return n;
  }
};

// One timed run of the peer's command; false, saying `why`, when it fails.
bool TimePeer(const std::vector<std::string>& argv, const std::string& dir, const char* why, double* seconds) {
  // The time includes starting the process. `seconds` is written on success alone, so callers must
  // not use it after false.
  const Clock::time_point start = Clock::now();
  if (!bench::RunQuiet(argv, dir)) {
    std::fprintf(stderr, "%s\n", why);
    return false;
  }
  *seconds = Seconds(start);
  return true;
}

void Line(const std::string& what, double ours, const std::string& peer, double theirs, double goal) {
  const double ratio = ours / theirs;
  std::printf("%-40s %8.2f s   %-40s %8.2f s   ratio %.3f (goal at most %.2f: %s)\n", what.c_str(), ours,
              peer.c_str(), theirs, ratio, goal, ratio <= goal ? "met" : "missed");
}

}  // namespace

int main() {
  const std::string dir = bench::ScratchDir();
  const char* env = std::getenv("BENCH_SOUNDS");
  const int sounds = env && std::atoi(env) > 0 ? std::atoi(env) : 100;
  // An inherited setting must not decide the job count that both sides are given.
  unsetenv("SONAPLEX_JOBS");
  const int cores = builder::CompressJobs();
  const int runs = bench::Runs(3);

  const std::string bin = dir + "/app/bin";
  fs::create_directories(bin);
  for (const char* tool : {"scorecast", "tunelist", "bankmold", "tunerender"})
    fs::create_symlink(bench::BuiltProgram(tool), bin + "/" + tool);
  fs::create_symlink(FAKEGLOSSALY, bin + "/glossaly");
  // The builder finds its tools through this folder and the peers' scripts name the same links, so
  // both sides run the same programs.
  builder::SetAppFolder(dir + "/app");
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);

  // Ten songs, each used for a tenth of the sounds.
  std::vector<std::string> songs;
  for (int k = 0; k < 10; ++k) {
    const std::string csv = dir + "/song" + std::to_string(k) + ".csv", mid = dir + "/song" + std::to_string(k) + ".mid";
    // The temporary stream closes at the end of the statement, so the text is on file before
    // csvmidi reads it.
    std::ofstream(csv) << SongCsv(k);
    if (!bench::RunQuiet({"csvmidi", csv, mid}, dir)) {
      std::fprintf(stderr, "csvmidi is needed (Debian package midicsv)\n");
      return 1;
    }
    songs.push_back(mid);
  }
  std::printf("%d sounds each, %d processors\n", sounds, cores);

  // MIDI: the builder's run, and the same chains for xargs in folders of their own.
  Project midi(dir + "/midi");
  // The peers' folders pick songs by the same remainder, so sound i has the same song on both
  // sides: sound 23 gets song 3.
  for (int i = 0; i < sounds; ++i) midi.Add(builder::kMidiSound, songs[static_cast<size_t>(i) % songs.size()], i);
  std::string list;
  for (int i = 0; i < sounds; ++i) {
    const std::string f = dir + "/peer/" + std::to_string(i);
    fs::create_directories(f);
    fs::copy_file(songs[static_cast<size_t>(i) % songs.size()], f + "/_tmp.mid");
    std::ofstream lst(f + "/_tmp.lst", std::ios::binary);
    for (const char* z : kZones)
      if (std::string(z) != "flute") lst << '"' << CHIPLIB << "/data/music/instruments/standard/" << z << ".zon\"\n";
    std::ofstream(f + "/_tmp.use", std::ios::binary) << "_tmp.txt\n";
    std::ofstream(f + "/_tmp.cmd", std::ios::binary)
        << "-s _tmp.mca\n-i _tmp2.mca\n-o \"" << f << "/sim.wav\"\n-a _tmp.log\n-n \"" << f << "/song.mca\"\n-v 8\n";
    std::ofstream sh(f + "/chain.sh", std::ios::binary);
    const std::string out = " >>_tmp.log 2>/dev/null";
    // Old outputs are removed first, so each round creates its files anew. The steps are joined by
    // &&, so a failing tool ends the chain with a non-zero status, which xargs passes on as its
    // own failure and TimePeer reports.
    sh << "cd " << Quoted(f) << " || exit 1\nrm -f _tmp.log _tmp.mca _tmp.txt _tmp2.mca sim.wav song.mca\n"
       << Quoted(bin + "/scorecast") << " _tmp.mid _tmp.mca '#label#' -v" << out << " &&\n"
       << Quoted(bin + "/tunelist") << " _tmp.mca" << out << " &&\n{ echo; cat _tmp.txt; } >>_tmp.log &&\n"
       << Quoted(bin + "/bankmold") << " _tmp.lst _tmp2 '#label#' -u _tmp.use" << out << " &&\n"
       << Quoted(bin + "/tunerender") << " @_tmp.cmd" << out << "\n";
    list += f + "/chain.sh\n";
  }
  std::ofstream(dir + "/chains.txt") << list;
  // The flute overlaps nothing but is left out, as in the tests' projects.
  midi.fb.b.st.Instruments[4].Checked = false;

  double ours = 1e9, theirs = 1e9;
  // Lowered to the worst round's count, while the times keep each side's best.
  int current = sounds;
  for (int run = 0; run < runs; ++run) {
    setenv("SONAPLEX_JOBS", std::to_string(cores).c_str(), 1);
    const Clock::time_point start = Clock::now();
    builder::CompressSounds(midi.fb.b, builder::kCompressChecked);
    const double b = Seconds(start);
    current = std::min(current, midi.Current());
    double x = 0;
    // Each line of the list is one argument, spaces included, and each script gets a shell of its
    // own.
    if (!TimePeer({"xargs", "-a", dir + "/chains.txt", "-d", "\\n", "-P", std::to_string(cores), "-n", "1", "sh"}, dir,
                  "a song's chain failed under xargs", &x))
      return 1;
    ours = std::min(ours, b);
    theirs = std::min(theirs, x);
    std::printf("round %d: MIDI builder %.2f s, xargs %.2f s\n", run + 1, b, x);
  }
  std::printf("MIDI songs encoded: %d of %d\n", current, sounds);
  // Every chain deletes its song before encoding, so a file here comes from the last round. Folder
  // 0 stands for the rest.
  if (!fs::exists(dir + "/peer/0/song.mca")) {
    std::fprintf(stderr, "xargs's chains left no encoded song\n");
    return 1;
  }

  // Lip sync: the builder's serial run against the same steps in a script.
  Project sync(dir + "/sync");
  for (int i = 0; i < sounds; ++i) {
    const std::string src = dir + "/speech" + std::to_string(i) + ".wav";
    // Two seconds at 16 kHz. The files are numbered from 0, as the script's loop counts them.
    WriteWave(src, 32000);
    sync.Add(builder::kSpeechSound, src, i);
  }
  const std::string peerWork = dir + "/peerwork", peerTracks = dir + "/peertracks";
  fs::create_directories(peerWork);
  fs::create_directories(peerTracks);
  {
    std::ofstream sh(dir + "/sync.sh", std::ios::binary);
    sh << "cd " << Quoted(peerWork) << " || exit 1\nfor i in $(seq 0 " << sounds - 1 << "); do\n"
       << "  rm -f temp.prj temp.wav temp.lst\n  cp " << Quoted(dir) << "/speech$i.wav temp.wav || exit 1\n"
       << "  printf 'temp.wav \"\"\\r\\n' > temp.lst\n  " << Quoted(bin + "/glossaly") << " -batch temp.lst\n"
       << "  cp temp.prj " << Quoted(peerTracks) << "/$i.sync || exit 1\n  rm -f temp.prj temp.wav temp.lst\ndone\n";
  }
  const std::string records = dir + "/records";
  setenv("FAKEGLOSSALY_DIR", records.c_str(), 1);
  double syncOurs = 1e9, syncTheirs = 1e9;
  int tracks = sounds;
  for (int run = 0; run < runs; ++run) {
    // The records folder is emptied before each side's run, outside the timing, so neither starts
    // with the other's files.
    fs::remove_all(records);
    fs::create_directories(records);
    // With the names cleared, the count of tracks below covers this round's work alone.
    for (builder::SoundEntry& s : sync.fb.b.st.Sounds) s.SyncName.clear();
    sync.fb.soundList.FillSoundList();
    // The selection must follow the refill, as it is set on the rows that the list then holds.
    for (auto& row : sync.fb.ui.fileList.rows) row.selected = true;
    const Clock::time_point start = Clock::now();
    builder::AutoSyncSounds(sync.fb.b);
    const double b = Seconds(start);
    int made = 0;
    for (const builder::SoundEntry& s : sync.fb.b.st.Sounds) made += !s.SyncName.empty() && fs::exists(s.SyncName);
    tracks = std::min(tracks, made);
    fs::remove_all(records);
    fs::create_directories(records);
    double x = 0;
    if (!TimePeer({"sh", dir + "/sync.sh"}, dir, "the lip-sync script failed", &x)) return 1;
    syncOurs = std::min(syncOurs, b);
    syncTheirs = std::min(syncTheirs, x);
    std::printf("round %d: lip sync builder %.2f s, script %.2f s\n", run + 1, b, x);
  }
  std::printf("tracks made: %d of %d\n", tracks, sounds);

  Line("MIDI, builder with " + std::to_string(cores) + " jobs", ours, "xargs -P over the same four tools", theirs,
       1.10);
  Line("lip sync, builder", syncOurs, "shell script, same copies and program", syncTheirs, 1.2);
  // The difference of the two best times, spread over the sounds: 2.5 s against 2.0 s for 100
  // sounds is 5 ms each. It is negative when the builder is the faster side, which also meets the
  // goal.
  const double perSound = 1000 * (syncOurs - syncTheirs) / sounds;
  std::printf("the builder's own cost beyond the script's: %.2f ms a sound (goal at most 50 ms: %s)\n", perSound,
              perSound <= 50 ? "met" : "missed");
  builder::SetAppFolder("");
  return 0;
}
