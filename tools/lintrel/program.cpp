/*
 * Runs one job of the coder from its command line: a recording is analysed into parameters,
 * parameters are packed into a stream, and a stream is decoded to a WAV file. ParseArgs fills a
 * Settings and refuses impossible conversions before any file is written; RunLintrel then loads
 * the codebook table and walks the steps in that order, entering at the one that fits the input's
 * kind and leaving after the last output asked for. Steps hand over through files, named by the
 * user or temporary, except that freshly analysed records are also passed on in memory. Errors
 * travel as text in err and end the run through tc::Fail.
 */
#include "program.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "analysis.h"
#include "decoder.h"
#include "stream.h"
#include "toolscommon/options.h"
#include "toolscommon/paths.h"
#include "toolscommon/results.h"
#include "toolscommon/wavfile.h"

namespace qzl {
namespace {

// The values index Settings::out, so its size must follow any kind added here.
enum Kind { kNone, kWav, kRaw, kPar, kMca };

// The has_ flags tell a name given on the command line from one left to its default, which
// RunLintrel works out later.
struct Settings {
  std::string results, table, input, out[5];  // out indexed by Kind
  std::string label, segment, area;
  bool has_label = false, has_segment = false, has_area = false;
  int drc = 0, thresholding = 1, postfilter = 0;
  Kind in_kind = kNone;
};

Kind KindOf(const std::string& ext) {
  if (ext == "wav") return kWav;
  if (ext == "raw") return kRaw;
  if (ext == "par") return kPar;
  if (ext == "mca") return kMca;
  return kNone;
}

}  // namespace

void PrintUsage() {
  std::fputs(
      "\nlintrel [-r file] [-v file] -i file [-o file1] [-o file2] ...\n"
      "\n-r file   create results text file\n"
      "-v file     use specific vector quantization table\n"
      "-i file     specify input file (.wav, .raw, .par or .mca)\n"
      "-o file     specify output file (.wav, .raw, .par or .mca)\n"
      "-k #        specify dynamic range compressiong (0 (default),1,2)\n"
      "-t 0|1      specify silence thresholding (0 (none) or 1 (default)\n"
      "-p 0|1      specify postfiltering (0 (none -- default) or 1\n"
      "-n name     specify label name (default is input file root)\n"
      "-s name     specify segment name (default is SEG_ plus label name)\n"
      "-a name     specify address area (default is CONST)\n",
      stdout);
}

namespace {

bool IsDigitOption(char c) { return c == 'k' || c == 't' || c == 'p'; }

// Checks and stores the value of a digit option, joined (-k2) or separate (-k 2).
bool StoreDigit(char letter, int value, bool joined, Settings* s, std::string* err) {
  // Exclusive limit: -k takes 0 to 2, -t and -p take 0 or 1.
  const int limit = letter == 'k' ? 3 : 2;
  if (value < 0 || value >= limit) {
    if (joined)
      *err = letter == 'k' ? "\nError: expected 0,1 or 2 after -k switch\n"
                           : std::string("\nError: expected 0 or 1 after -") + letter + " switch\n";
    else
      *err = letter == 'k' ? "\nError: -k argument must be 0, 1 or 2.\n"
                           : std::string("\nError: -") + letter + " argument must be 0 or 1.\n";
    return false;
  }
  (letter == 'k' ? s->drc : letter == 't' ? s->thresholding : s->postfilter) = value;
  return true;
}

// Stores the value that follows a switch. Digit options go to StoreDigit before the length check;
// the other letters are those ParseArgs lets through.
bool StoreValue(char letter, const std::string& v, Settings* s, std::string* err) {
  if (IsDigitOption(letter)) return StoreDigit(letter, std::atoi(v.c_str()) & 255, false, s, err);
  if (!tc::CheckFieldLength(letter, v, err)) return false;
  switch (letter) {
    case 'r': s->results = v; break;
    case 'v': s->table = v; break;
    case 'i': s->input = v; break;
    case 'n': s->label = v, s->has_label = true; break;
    case 's': s->segment = v, s->has_segment = true; break;
    case 'a': s->area = v, s->has_area = true; break;
    case 'o': {
      if (!tc::HasExtension(v)) {
        *err = "\nError: output file name must have extension: " + v + "\n";
        return false;
      }
      const Kind k = KindOf(tc::ExtensionOf(v));
      // Raw is an input kind only, so out[kRaw] and out[kNone] stay empty for the whole run.
      if (k == kNone || k == kRaw) {
        *err = "\nError: output file must have extension .par, .wav or .mca: " + v + "\n";
        return false;
      }
      // One output per kind: a second -o of the same kind replaces the first, while .par, .mca and
      // .wav can be asked for together.
      s->out[k] = v;
      break;
    }
  }
  return true;
}

bool ParseArgs(const std::vector<std::string>& args, Settings* s, std::string* err) {
  // The switch letter still owed a value, or 0. While it is set, an argument starting with '-' is
  // an error, so no separate value can begin with a dash.
  char waiting = 0;
  for (const std::string& arg : args) {
    if (!arg.empty() && arg[0] == '-') {
      if (waiting) {
        *err = std::string("\nError: expected argument after switch: -") + waiting + "\n";
        return false;
      }
      // Case is ignored and just the first letter counts, so -Input acts as -i. A lone "-" gives 0
      // and is refused below.
      const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg.size() > 1 ? arg[1] : 0)));
      if (IsDigitOption(letter) && arg.size() > 2 && std::isdigit(static_cast<unsigned char>(arg[2]))) {
        if (!StoreDigit(letter, arg[2] - '0', true, s, err)) return false;
        continue;
      }
      if (letter == 0 || std::string("rvioktpnsa").find(letter) == std::string::npos) {
        *err = tc::UnknownArgument(arg);
        return false;
      }
      waiting = letter;
      continue;
    }
    if (!waiting) {
      *err = tc::UnknownArgument(arg);
      return false;
    }
    if (!StoreValue(waiting, arg, s, err)) return false;
    waiting = 0;
  }
  if (waiting) {
    *err = std::string("\nError: expected argument after switch: -") + waiting + "\n";
    return false;
  }
  if (s->input.empty()) {
    *err = "\nError: no input file specified\n";
    return false;
  }
  if (!tc::HasExtension(s->input)) {
    *err = "\nError: input file must have extension: " + s->input + "\n";
    return false;
  }
  s->in_kind = KindOf(tc::ExtensionOf(s->input));
  if (s->in_kind == kNone) {
    *err = "\nError: input file must have extension .raw,.wav,.par or .mca: " + s->input + "\n";
    return false;
  }
  // A stream cannot be turned back into parameters, nor parameters into themselves.
  for (Kind k : {kPar, kMca}) {
    // WAV and raw input can give both kinds, .par input just .mca, and .mca input neither. WAV
    // output needs no test, as every input kind can reach it.
    const bool can = s->in_kind == kWav || s->in_kind == kRaw || (s->in_kind == kPar && k == kMca);
    if (!s->out[k].empty() && !can) {
      *err = "\nError: output file " + s->out[k] + " cannot be made from input file " + s->input + "\n";
      return false;
    }
  }
  // WAV or raw input passes without any output: the analysis still runs and can fill the results
  // file.
  if ((s->in_kind == kPar || s->in_kind == kMca) && s->out[kWav].empty() && s->out[kMca].empty()) {
    *err = "\nError: no output file specified for input file " + s->input + "\n";
    return false;
  }
  return true;
}

// The default table is looked for in the working folder, then beside the program.
std::string TablePath(const Settings& s, const std::string& exe_dir) {
  if (!s.table.empty()) return s.table;
  std::error_code ec;
  if (!std::filesystem::exists(kDefaultTable, ec) && !exe_dir.empty()) {
    const std::filesystem::path beside = std::filesystem::path(exe_dir) / kDefaultTable;
    if (std::filesystem::exists(beside, ec)) return beside.string();
  }
  // Also returned when neither place has the table, so that the loader's error names the default
  // file.
  return kDefaultTable;
}

// Not asking for a results file counts as success. A run that analyses and then writes a stream
// comes here twice, first with the analysed size, then with the bytes of the stream.
bool WriteResultsFile(const Settings& s, size_t frames, size_t bytes) {
  if (s.results.empty()) return true;
  return tc::WriteResults(static_cast<int64_t>(frames), kFrame, static_cast<int64_t>(bytes), 8000, s.results);
}

// Decodes a stream file to WAV, with the scale factor read from the stream itself. Once the output
// is open, each failure closes it before removing it.
int Decode(const Settings& s, const MsvqTable& table, const std::string& source) {
  const std::string& wav = s.out[kWav];
  FILE* f = tc::OpenFile(wav, "w+b");
  if (!f) return tc::Fail("\nError: unable to open output file " + wav + "\n");
  // Holds the header's place; the sample count is known only after decoding, when UpdateWaveHeader
  // fills it in.
  tc::WriteWaveHeader(f, 8000);
  std::vector<QzlRecord> records;
  uint16_t scale = 0;
  std::string err;
  if (!ReadVqSource(source, &records, &scale, &err)) {
    std::fclose(f);
    tc::RemovePartialOutput(wav);
    return tc::Fail(err);
  }
  uint32_t peak = 0;
  std::vector<int16_t> samples;
  RunQzlDecoder(table, records, scale, s.postfilter != 0, &peak, &samples);
  bool ok = tc::WriteSamples(f, samples.data(), samples.size());
  tc::UpdateWaveHeader(f, static_cast<uint32_t>(samples.size()));
  // The close comes first in the test so that it happens even after a failed write.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    tc::RemovePartialOutput(wav);
    return tc::Fail("\nError: unable to write output file " + wav + "\n");
  }
  return 0;
}

}  // namespace

int RunLintrel(const std::vector<std::string>& args, const std::string& exe_dir) {
  Settings s;
  std::string err;
  if (!ParseArgs(args, &s, &err)) return tc::Fail(err);

  MsvqTable table;
  if (!LoadMsvqTable(TablePath(s, exe_dir), kOrder, &table, &err)) return tc::Fail(err);

  // The analysis needs a parameter file to write even if none was asked for, hence the temporary
  // name. ParseArgs has already refused a .par output for .par input.
  const std::string par = s.in_kind == kPar ? s.input : !s.out[kPar].empty() ? s.out[kPar] : "_tmp.par";
  // A results file that cannot be written fails the run: the builder reads it back.
  auto results_failed = [&] {
    if (!s.out[kPar].empty()) tc::RemovePartialOutput(s.out[kPar]);
    if (!s.out[kMca].empty()) tc::RemovePartialOutput(s.out[kMca]);
    return tc::Fail("\nError: unable to open results file " + s.results + "\n");
  };
  // The records of the parameter text just written, as reading it back gives them.
  std::vector<QzlRecord> analysed;
  if (s.in_kind == kWav || s.in_kind == kRaw) {
    AnalysisSettings a;
    a.input = s.input;
    a.wav = s.in_kind == kWav;
    a.thresholding = s.thresholding != 0;
    a.drc = s.drc;
    size_t bits = 0;
    const size_t frames = AnalyzeLsf(table, a, par, &bits, &err, &analysed);
    if (frames == 0) return tc::Fail(err);
    // Bits are rounded up to whole bytes: 53 bits count as 7.
    if (!WriteResultsFile(s, frames, (bits + 7) / 8)) return results_failed();
  }
  if (s.out[kWav].empty() && s.out[kMca].empty()) return 0;

  std::string source = s.input;
  if (s.in_kind != kMca) {
    std::vector<QzlRecord> records = std::move(analysed);
    // With .par input nothing was analysed, so the records come from the file.
    if (records.empty() && !ReadParFile(par, &records, &err)) return tc::Fail(err);
    uint32_t peak = 0;
    // A trial decode at scale 256 that keeps no samples; it serves to find the peak.
    RunQzlDecoder(table, records, 256, s.postfilter != 0, &peak, nullptr);
    uint32_t scale = 256;
    // 8388352 is 32767 * 256, so peak * scale / 256 cannot pass 32767. A peak of 16000 gives 524,
    // and 16000 * 524 / 256 is 32750. The cap lets the value fit the 16 bits it is cast to below,
    // and the mask makes it even. A peak of 0 keeps 256 and avoids the division.
    if (peak) scale = std::min<uint32_t>(8388352u / peak, 32767u) & ~1u;
    std::printf("max = %u\n", peak);
    std::printf("scaleFactor = %u\n", scale);
    // Decode reads a stream file, so WAV output needs one even when no .mca was asked for.
    source = !s.out[kMca].empty() ? s.out[kMca] : "_tmp.mca";
    SourceNames names;
    names.input = s.input;
    names.version = kVersionText;
    names.label = s.has_label ? s.label : tc::BaseNameNoExt(s.input);
    // Built on the label in use: -n greet without -s gives SEG_greet.
    names.segment = s.has_segment ? s.segment : "SEG_" + names.label;
    names.area = s.has_area ? s.area : "CONST";
    std::printf("writing %zu frames to mca file\n", records.size());
    const size_t bytes = WriteVqSource(records, kVersionId, static_cast<uint16_t>(scale), names, source);
    if (bytes == 0) return tc::Fail("\nError: unable to open output file " + source + "\n");
    if (!WriteResultsFile(s, records.size(), bytes)) return results_failed();
  }
  if (s.out[kWav].empty()) return 0;
  return Decode(s, table, source);
}

}  // namespace qzl
