// nnfeats: the net's training frames of labelled utterances, computed exactly
// as the aligner computes them (the integer front end at 8 kHz, 22 filters,
// 10-ms frames in 16-ms windows, the whole file, no flush).
//
//   nnfeats UNITS OUT WAV...
//
// Each WAV (8 kHz, 16-bit mono) has its labels beside it (<name>.lab: "<start s>\t
// <end s>\t<phone>" a line). UNITS: a line per phone, "<phone>\t<first third's
// unit>\t<middle>\t<last third's>" (# starts a comment; units.py writes it). OUT: per frame its features (int16) and the
// unit of the phone part under the frame's centre (10k + 8 ms; uint16), all
// little-endian. Errors go to the error stream, with a non-zero exit and no OUT.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gs_result.h"
#include "labelled.h"
#include "mfccdd.h"

namespace {

using corpus::Label;

bool Fail(const std::string &msg) {
  fprintf(stderr, "nnfeats: %s\n", msg.c_str());
  return false;
}

bool ReadWave(const std::string &path, std::vector<int16_t> *x) {
  std::string err;
  return corpus::ReadWave(path, 8000, x, &err) || Fail(err);
}

bool ReadLabels(const std::string &path, std::vector<Label> *labels) {
  std::string err;
  return corpus::ReadLabels(path, labels, &err) || Fail(err);
}

bool Run(int argc, char **argv) {
  if (argc < 4) return Fail("usage: nnfeats UNITS OUT WAV...");
  std::map<std::string, std::vector<uint16_t>> units;
  std::ifstream uf(argv[1]);
  if (!uf) return Fail(std::string("cannot read ") + argv[1]);
  for (std::string line; std::getline(uf, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string phone;
    unsigned a, b, c;
    if (!(f >> phone >> a >> b >> c) || a > 65535 || b > 65535 || c > 65535)
      return Fail(std::string(argv[1]) + ": bad line \"" + line + "\"");
    units[phone] = {uint16_t(a), uint16_t(b), uint16_t(c)};
  }
  GS_Result *r = GS_NewResult();
  Mfccdd_Descriptor d = Mfccdd_Default();
  Imfccdd_Constant *k = Imfccdd_NewConstant(r, &d);
  GS_FreeResult(r);
  if (!k) return Fail("no front end");
  Imfccdd_Variable *v = Imfccdd_NewVariable(k);
  const int width = 3 * d.noutput;
  std::string out;
  bool ok = true;
  for (int i = 3; i < argc && ok; ++i) {
    std::string wav = argv[i], lab = wav.substr(0, wav.rfind('.')) + ".lab";
    std::vector<int16_t> x;
    std::vector<Label> labels;
    ok = ReadWave(wav, &x) && ReadLabels(lab, &labels);
    if (!ok) break;
    Imfccdd_Reset(v, 1);
    int64_t frames = Imfccdd_FramesAvailable(v, int64_t(x.size()), 0);
    std::vector<int16_t> rows(size_t(frames > 0 ? frames : 0) * width);
    if (frames > 0) Imfccdd_RunShort(v, x.data(), int64_t(x.size()), rows.data(), frames, nullptr, 0);
    size_t l = 0;
    for (int64_t f = 0; f < frames && ok; ++f) {
      double centre = 0.010 * double(f) + 0.008;
      while (l + 1 < labels.size() && centre >= labels[l].end) ++l;
      const Label &p = labels[l];
      auto u = units.find(p.phone);
      if (u == units.end()) {
        ok = Fail(lab + ": " + p.phone + " has no units");
        break;
      }
      double span = p.end - p.start;
      int part = span > 0 ? int(3.0 * (centre - p.start) / span) : 1;
      part = part < 0 ? 0 : part > 2 ? 2 : part;
      for (int j = 0; j < width; ++j) {
        uint16_t s = uint16_t(rows[size_t(f) * width + j]);
        out.push_back(char(s & 0xFF));
        out.push_back(char(s >> 8));
      }
      out.push_back(char(u->second[part] & 0xFF));
      out.push_back(char(u->second[part] >> 8));
    }
  }
  Imfccdd_FreeVariable(v);
  Imfccdd_FreeConstant(k);
  if (!ok) return false;
  std::string part = std::string(argv[2]) + ".part";
  FILE *f = fopen(part.c_str(), "wb");
  bool written = f && fwrite(out.data(), 1, out.size(), f) == out.size();
  if (f && fclose(f) != 0) written = false;
  if (written && rename(part.c_str(), argv[2]) != 0) written = false;
  if (!written) {
    remove(part.c_str());
    return Fail(std::string("cannot write ") + argv[2]);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) { return Run(argc, argv) ? 0 : 1; }
