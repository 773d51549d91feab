/*
 * Runs one encoding from command line to assembler text. The samples are read, resampled if their
 * rate is too high and levelled as a whole, because the level factor and the noise floor must be
 * known before the first frame. Each frame of 256 samples then passes through the sliding window,
 * the classifier and the coder of the chosen mode into a FrameRecord, which is packed at once. The
 * coders' peak goes into the stream's head after the last frame. Run holds the settings and open
 * files, so that a failure can remove partial outputs.
 */
#include "program.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis.h"
#include "args.h"
#include "frame_record.h"
#include "lpc.h"
#include "mca_writer.h"
#include "packing.h"
#include "prepass.h"
#include "qz_coder.h"
#include "settings.h"
#include "toolscommon/preprocess.h"
#include "toolscommon/timestamp.h"
#include "wav_input.h"
#include "wave_coders.h"

namespace qz {

namespace {

// A process status keeps only its low eight bits, so the shell sees 999 as 231.
constexpr int kFatal = 999;
// The slots include the program name, which leaves 31 for arguments.
constexpr size_t kMaxSlots = 32, kMaxArgLength = 255;
// A segment may be four characters longer than a symbol, so the default SEG_ prefix fits before
// the longest symbol.
constexpr size_t kMaxSymbol = 63, kMaxSegment = 67, kMaxArea = 79;

const char* const kUsage[] = {
    "usage: \nquadrel [options] infile outfile\n",
    "\ninfile:  .RAW 16-bits 8 Khz or 9.3 kHz file, or .WAV file, 16-bits.\n",
    "outfile:   .MCA file\n",
    "options:\n",
    "-R name:  output result statistics to a text file\n",
    "-Q name:  output synthesized speech to a .RAW file\n",
    "-T0/1:   disable (0) or enable (1:default) silence thresholding\n",
    "-K0/1/2: select level of dynamic range compression (0:default)\n",
    "-C1:     select QZ compression technology (default)\n",
    "-C0:\t select 4-bit adpcm compression technology\n",
    "-C2/3/4/8: select high rate compression technology (2-bit/3-bit/4-bit/8-bit)\n",
    "-H1..12:  select number of pulses for QZ compression (6:default)\n",
    "-H0       select CELP compression\n",
    "-L0/1:   disable (0) or enable (1:default) long term predictor\n",
    "-G <n>:  set gain factor (0..1.0, 1.0=default)\n",
    "-N <symbol name>   default symbol name is input file root\n",
    "-S <segment name>  default segment name is symbol name with prefix SEG_\n",
    "-A <address area>  default address area is CONST\n",
    "-P0/1/2: select preemphasis level (0=none, default)\n",
    "-D0/1/2: select deemphasis level (0=none, default) (C != 1 only)\n",
    "-F0/1: disable (0:default) or enable (1) post filtering\n",
    "-Z0/1: sample rate (0: default = 8.0 KHz, 1: 9.3 KHz)\n",
};

// unique_ptr calls its deleter only for a non-null pointer, so fclose never gets null here.
struct Closer {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, Closer>;

/// One run's open files; a fatal error reports through it and removes partial outputs.
struct Run {
  Settings s;
  File results, quant, input, output;

  int Fatal(const std::string& msg) {
    std::printf("\nFATAL ERROR: %s\n", msg.c_str());
    std::fflush(stdout);
    if (results) std::fprintf(results.get(), "\nFATAL ERROR: %s\n", msg.c_str());
    return Abandon();
  }

  /// Closes every file and removes the outputs that would look complete.
  int Abandon() {
    // The results file is closed but kept, as it holds the error message. The other two are
    // removed only if this run has them open, so a path that could not be opened is left alone.
    results.reset();
    input.reset();
    if (quant) quant.reset(), std::remove(s.quant_path.c_str());
    if (output) output.reset(), std::remove(s.output.c_str());
    return kFatal;
  }
};

/// Anonymous temporary file, reachable by a path while it is open.
struct TempFile {
  File f;
  std::string path;
  bool Open() {
    f.reset(std::tmpfile());
    // Opening this path gives a new file offset at 0, even though f itself stands at the end of
    // what was written. The path dies with f, because a tmpfile is deleted on closing.
    if (f) path = "/proc/self/fd/" + std::to_string(fileno(f.get()));
    return static_cast<bool>(f);
  }
};

bool EndsInWav(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "wav";
}

/// Parses the options; returns -1 when all went well, else the exit status.
int ParseOptions(Run* run, const std::vector<std::string>& a, size_t* next) {
  Settings& s = run->s;
  size_t i = 1;
  // Slot 0 is the program name. The first argument without a leading dash ends the options, so a
  // switch after the file names is not parsed.
  for (; i < a.size() && !a[i].empty() && a[i][0] == '-'; ++i) {
    const std::string& arg = a[i];
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg.size() > 1 ? arg[1] : 0)));
    const char v = arg.size() > 2 ? arg[2] : 0;
    // Sets the field only on a match. A missing digit leaves v at 0, which matches nothing because
    // the loop stops at the terminator.
    auto digit = [&](const char* allowed, int* field) {
      for (const char* p = allowed; *p; ++p)
        if (v == *p) {
          *field = v - '0';
          return true;
        }
      return false;
    };
    // Moves i on to the value, so the outer loop does not take it for a switch.
    auto value = [&](std::string* field) {
      if (i + 1 >= a.size()) return false;
      *field = a[++i];
      return true;
    };
    bool ok = true;
    switch (letter) {
      case 'c': ok = digit("012348", &s.mode); break;
      case 'l': ok = digit("01", &s.ltp); break;
      case 't': ok = digit("01", &s.silence); break;
      case 'f': ok = digit("01", &s.postfilter); break;
      case 'z': ok = digit("01", &s.rate9k); break;
      case 'k': ok = digit("012", &s.compression); break;
      case 'p': ok = digit("012", &s.preemphasis); break;
      case 'd': ok = digit("012", &s.deemphasis); break;
      case 'h': {
        ok = std::isdigit(static_cast<unsigned char>(v)) != 0;
        unsigned n = 0;
        for (size_t j = 2; j < arg.size() && std::isdigit(static_cast<unsigned char>(arg[j])); ++j)
          n = (n * 10 + (arg[j] - '0')) % 256;
        // 16 is kMaxPulses, the pulse room of a FrameRecord.
        ok = ok && n <= 16;
        if (ok) s.pulses = static_cast<int>(n);
        break;
      }
      case 'g': {
        std::string g;
        if (!value(&g)) return run->Fatal("missing argument for -g switch");
        s.gain = std::atof(g.c_str());
        break;
      }
      case 'n':
        if (!value(&s.symbol)) return run->Fatal("missing argument for -n switch");
        break;
      case 's':
        if (!value(&s.segment)) return run->Fatal("missing argument for -s switch");
        break;
      case 'a':
        if (!value(&s.area)) return run->Fatal("missing argument for -a switch");
        break;
      case 'q':
        if (!value(&s.quant_path)) return run->Fatal("missing argument for -q switch");
        run->quant.reset(std::fopen(s.quant_path.c_str(), "wb"));
        if (!run->quant) return run->Fatal("unable to open synthesized output file");
        break;
      case 'r':
        if (!value(&s.results_path)) return run->Fatal("missing argument for -r switch");
        run->results.reset(std::fopen(s.results_path.c_str(), "w"));
        if (!run->results) {
          std::printf("\nError: unable to open result output file %s\n", s.results_path.c_str());
          // The message is already out, so only the clean-up is needed; a synthesis file opened by
          // an earlier switch is removed too.
          return run->Abandon();
        }
        break;
      default: ok = false; break;
    }
    if (!ok) return run->Fatal("unknown switch: " + arg);
  }
  *next = i;
  return -1;
}

}  // namespace

int QuadrelMain(int argc, char** argv) {
  if (argc <= 1) {
    std::printf("%s, Release %d\n", kVersion, kRelease);
    for (const char* line : kUsage) std::fputs(line, stdout);
    return -1;
  }
  std::vector<std::string> a(argv, argv + argc);
  // A list file is used only when it is the sole argument. Slot 0 is kept, so its tokens land
  // where typed arguments would.
  if (argc == 2 && argv[1][0] == '@') {
    a.resize(1);
    if (!ReadArgumentList(argv[1] + 1, &a)) {
      std::printf("\nError: unable to open argument list file %s\n", argv[1] + 1);
      return kFatal;
    }
  }
  Run run;
  Settings& s = run.s;
  if (a.size() > kMaxSlots) return run.Fatal("too many arguments (at most " + std::to_string(kMaxSlots - 1) + ")");
  for (const std::string& arg : a)
    if (arg.size() > kMaxArgLength) return run.Fatal("argument longer than 255 characters: " + arg.substr(0, 40) + "...");
  size_t i = 0;
  if (int st = ParseOptions(&run, a, &i); st != -1) return st;

  if (i >= a.size()) return run.Fatal("missing input file name");
  s.input = a[i];
  run.input.reset(std::fopen(s.input.c_str(), "rb"));
  if (!run.input) return run.Fatal("unable to open input file " + s.input);
  if (i + 1 >= a.size()) return run.Fatal("missing output file name");
  s.output = a[i + 1];
  // The output exists from here on, so later failures have to leave through Fatal to have it
  // removed.
  run.output.reset(std::fopen(s.output.c_str(), "w"));
  if (!run.output) return run.Fatal("unable to open output file " + s.output);

  std::vector<int16_t> samples;
  if (EndsInWav(s.input)) {
    int rate = 0;
    std::string err;
    // The open handle only proved that the file can be read; ReadWav takes the path.
    run.input.reset();
    if (!ReadWav(s.input, &samples, &rate, &err)) return run.Fatal(err + s.input);
    // Samples at or below the target rate are coded unchanged.
    if (rate > s.Rate()) {
      TempFile src, dst;
      if (!src.Open() || !dst.Open()) return run.Fatal("Cannot open temporary file for output");
      // Low byte first: 0x1234 is written as 34 12.
      for (int16_t v : samples) std::fputc(v & 0xff, src.f.get()), std::fputc((v >> 8) & 0xff, src.f.get());
      // The bytes must leave the stdio buffer before the file is read through its path.
      if (std::fflush(src.f.get()) != 0) return run.Fatal("Cannot open temporary file for output");
      uint32_t n = 0, peak = 0;
      std::string rerr;
      tc::ResampleRaw(src.path, dst.path, static_cast<uint32_t>(rate), static_cast<uint32_t>(s.Rate()), &n, &peak, &rerr);
      if (n == 0 || !ReadRaw(dst.path, &samples)) return run.Fatal("Error while resampling.");
    }
  } else {
    run.input.reset();
    if (!ReadRaw(s.input, &samples)) return run.Fatal("unable to open input file " + s.input);
  }

  // An output of beep.mca gives symbol beep and segment SEG_beep. The symbol has to be settled
  // first, and the length checks follow so that they cover derived names too.
  if (s.symbol.empty()) s.symbol = s.output.substr(0, s.output.rfind('.'));
  if (s.segment.empty()) s.segment = "SEG_" + s.symbol;
  if (s.area.empty()) s.area = "CONST";
  if (s.symbol.size() > kMaxSymbol) return run.Fatal("symbol name longer than 63 characters: " + s.symbol);
  if (s.segment.size() > kMaxSegment) return run.Fatal("segment name longer than 67 characters: " + s.segment);
  if (s.area.size() > kMaxArea) return run.Fatal("address area longer than 79 characters: " + s.area);

  // Not fatal, but it must come before StreamPacker is constructed, which writes the de-emphasis
  // command into the head at once.
  if (s.mode == kQz && s.deemphasis != 0) {
    std::printf("\nError: cannot do deemphasis when -C switch equals 1\n");
    s.deemphasis = 0;
  }

  double k = 1;
  // Levels 1 and 2 compress alike here; level 2 also turns on companding in the LPC analysis. For
  // a levelled peak of 2730, k becomes 4095 / 2730 = 1.5.
  LevelPrePass(&samples, s.compression != 0, s.preemphasis, &k);
  const std::vector<int16_t>& levelled = samples;
  const double noise = NoiseFloor(levelled, k);

  // Coding pass.
  SampleReader rd;
  rd.samples = &levelled;
  rd.k = k;
  FrameWindow win;
  double block[kSub] = {};
  // Fills the eight-block window with six zero blocks and two of input. After the next four blocks
  // those two stand at t = 0..127, so the first frame starts at the first sample and has two
  // blocks of lookahead.
  for (int b = 0; b < 6; ++b) win.Push(block);
  for (int b = 0; b < 2; ++b) rd.Block(block), win.Push(block);
  ClassifierState cst;
  FrameClasses fc;
  // Run for the history it leaves in cst; these classes are not coded.
  ClassifyFrame(win, noise, s.silence != 0, &cst, &fc);

  Predictor prev_pred, pred[4];
  // The frequencies of the last conversion that found them all, kept as its
  // roots (cos w) until a failed one needs them.
  double prev_freq[10], prev_roots[10];
  // Tells which of the two arrays holds the latest good set.
  bool prev_as_roots = false;
  // Evenly spaced start values, 372.4, 744.7 up to 3723.6, in case the very first conversion
  // fails.
  for (int j = 0; j < 10; ++j) prev_freq[j] = 4096.0 * (j + 1) / 11;
  struct {
    // Needed because poly starts as zeros, which must not pass for a converted set.
    bool known = false;
    double poly[10] = {}, roots[10] = {};
    bool found = false;
  } lsp_memo;
  QzState qst;
  QzTotals qtot;
  AdpcmState ast;
  WaveOutput wout;
  wout.deemphasis = s.deemphasis;
  wout.quant = run.quant.get();
  wout.quant_scale = s.mode == kAdpcm ? 1 : 4;
  long long frames = 0, voiced = 0, unvoiced = 0, silent = 0;
  // Each frame is packed as soon as it is coded: no parameter file.
  StreamPacker packer(s);
  bool packing = true;
  for (;;) {
    for (int b = 0; b < 4; ++b) rd.Block(block), win.Push(block);
    ++frames;
    ClassifyFrame(win, noise, s.silence != 0, &cst, &fc);
    FrameRecord r;
    r.frame = static_cast<int>(frames);
    for (int j = 0; j < 4; ++j) r.cls[j] = fc.cls[j];
    if (s.mode == kQz) {
      const bool any = fc.cls[0] || fc.cls[1] || fc.cls[2] || fc.cls[3];
      if (any) {
        AnalyseLpc(win, s.compression == 2, &prev_pred, pred);
      } else {
        for (Predictor& p : pred) p = Predictor{};
      }
      double poly[10];
      // The last sub-block's predictor supplies the spectrum for the whole frame. The sign flips
      // because alpha predicts the sample, while the error filter subtracts that prediction.
      for (int j = 0; j < 10; ++j) poly[j] = -pred[3].alpha[j];
      // A run of silent frames asks for the same conversion over and over.
      if (!lsp_memo.known || std::memcmp(poly, lsp_memo.poly, sizeof poly) != 0) {
        std::memcpy(lsp_memo.poly, poly, sizeof poly);
        lsp_memo.found = lpc::LpcToLspCosines(poly, lsp_memo.roots, 10, 128, 4, 1e-6) == 10;
        lsp_memo.known = true;
      }
      int levels[10];
      if (lsp_memo.found) {
        std::copy(lsp_memo.roots, lsp_memo.roots + 10, prev_roots);
        prev_as_roots = true;
        QuantizeLsfCosines(prev_roots, r.lsf, levels);
      } else {
        // Converts the saved roots once, at the first failure after a success; further failures
        // reuse prev_freq.
        if (prev_as_roots) {
          for (int j = 0; j < 10; ++j) prev_freq[j] = lpc::LspFrequency(prev_roots[j], 4096.0);
          prev_as_roots = false;
        }
        QuantizeLsf(prev_freq, r.lsf, levels);
      }
      r.ltp = s.ltp;
      r.pulses = s.pulses;
      QzCodeFrame(QzFrameInput{&win, &fc, pred, levels}, s, &qst, &r, &qtot, run.quant.get());
    } else if (s.mode == kAdpcm) {
      AdpcmFrame(win.x(), &ast, &r, &wout);
    } else {
      HighRateFrame(win.x(), s.mode, s.compression == 2, &r, &wout);
    }
    for (int c : r.cls) (c == 0 ? silent : c == 1 ? unvoiced : voiced)++;
    // Past the size limit frames are still coded, so the peak, statistics and synthesized speech
    // cover the whole input.
    if (packing) packing = packer.Add(r);
    // Tested after coding, so even an empty input yields one frame. The limit of two matches the
    // window's two blocks of lookahead.
    if (rd.end_count >= 2) break;
  }
  const unsigned peak = s.mode == kQz ? qtot.peak : wout.peak;
  const std::vector<uint8_t> stream = packer.Finish(peak);

  const std::string mca = MakeMca(s, stream, tc::GeneratedStamp("%H:%M:%S"), tc::GeneratedStamp("%m/%d/%y"));
  FILE* out = run.output.get();
  // Flushing here brings out a late write error, such as a full disk, while Fatal can still remove
  // the file.
  if (std::fwrite(mca.data(), 1, mca.size(), out) != mca.size() || std::fflush(out) != 0)
    return run.Fatal("unable to write output file " + s.output);
  if (run.quant && (std::fflush(run.quant.get()) != 0 || std::ferror(run.quant.get())))
    return run.Fatal("unable to write synthesized output file");

  if (s.mode == kQz) {
    // Never zero, as at least one frame of four sub-blocks was counted.
    const double all = static_cast<double>(voiced + unvoiced + silent);
    std::printf("voiced sub= %5.2f unvoiced sub= %5.2f silence sub= %5.2f\n", voiced * 100 / all,
                unvoiced * 100 / all, silent * 100 / all);
  }
  const long bytes = static_cast<long>(stream.size());
  // At 8000 Hz, 125 frames are 32000 samples or 4 seconds; 4000 bytes would then give 8000 bits
  // per second.
  const double seconds = frames * 256.0 / (s.rate9k ? 9321.0 : 8000.0);
  std::printf("\n%ld bytes in encoded file\n", bytes);
  std::printf("%ld frames (%-7.2f seconds ) processed\n", static_cast<long>(frames), seconds);
  std::printf("%-5.0f bits per second\n\n", bytes * 8 / seconds);
  const long long overflow = s.mode == kQz ? qtot.overflow : 0;
  if (run.results) {
    FILE* rf = run.results.get();
    std::fprintf(rf, "%ld bytes written\n", bytes);
    std::fprintf(rf, "%-7.3f seconds\n", seconds);
    std::fprintf(rf, "%-5.0f bits per second\n", bytes * 8 / seconds);
    std::fprintf(rf, "%lld overflow samples detected\n", overflow);
  }
  std::fflush(stdout);
  // Overflow is only a warning: the output stays and the status is still 0.
  if (overflow) std::fprintf(stderr, "**WARNING: overflow on %lld samples\n", overflow);
  if (qtot.coef_overflow) std::fprintf(stderr, "**WARNING: coefficient overflow %lld samples\n", qtot.coef_overflow);
  return 0;
}

}  // namespace qz
