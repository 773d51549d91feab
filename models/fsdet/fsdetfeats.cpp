// fsdetfeats: the endpoint detector's training frames of labelled utterances,
// each frame marked speech or not by the phone under its centre (".pau" is
// not speech), followed by stretches of silence, hum and noise (not speech).
//
//   fsdetfeats mfcc RATE FRAME_MS OUT WAV...
//   fsdetfeats va VA12.ob SET OUT WAV...
//
// mfcc: rows as `imfccdd update -shortout` gives them (RATE Hz, 22 filters at
// 8 kHz and 28 above, FRAME_MS frames in windows of 1.6 frames, 13 cepstra),
// 39 values. va: the detector SET of VA12.ob hears the wave and every frame's
// 36-value net vector is a row. Each WAV (16-bit mono at the front end's rate)
// has its labels beside it (<name>.lab, "<start s>\t<end s>\t<phone>").
// OUT: per row its values (int16) and 1 for speech or 0 (uint16), little-endian.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <tcl.h>

#include "gs_result.h"
#include "labelled.h"
#include "mfccdd.h"
#include "obfile.h"
#include "voiceactivation.h"

namespace {

using corpus::Label;

bool Fail(const std::string &msg) {
  fprintf(stderr, "fsdetfeats: %s\n", msg.c_str());
  return false;
}

bool ReadWave(const std::string &path, int rate, std::vector<int16_t> *x) {
  std::string err;
  return corpus::ReadWave(path, uint32_t(rate), x, &err) || Fail(err);
}

bool ReadLabels(const std::string &path, std::vector<Label> *labels) {
  std::string err;
  return corpus::ReadLabels(path, labels, &err) || Fail(err);
}

bool Speech(const std::vector<Label> &labels, double t) {
  for (const Label &l : labels)
    if (t >= l.start && t < l.end) return l.phone != ".pau";
  return false;
}

// A second of what is not speech: silence, mains hum with its harmonics, or noise, at a seeded level.
std::vector<int16_t> NotSpeech(int rate, std::mt19937 &rng) {
  std::vector<int16_t> x(size_t(rate), 0);
  const int kind = int(rng() % 3);
  const double level = std::pow(10.0, -double(rng() % 50) / 20.0) * 8000;
  std::normal_distribution<double> g(0, 1);
  const double mains = rng() % 2 ? 50 : 60;
  for (size_t n = 0; n < x.size(); ++n) {
    double v = 0;
    if (kind == 1)
      for (int h = 1; h <= 5; h += 2) v += level / h * std::sin(2 * M_PI * mains * h * double(n) / rate);
    else if (kind == 2)
      v = level * 0.3 * g(rng);
    x[n] = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, v))));
  }
  return x;
}

struct Out {
  std::string bytes;
  void Row(const int16_t *v, int width, bool speech) {
    for (int k = 0; k < width; ++k) {
      bytes.push_back(char(v[k] & 0xFF));
      bytes.push_back(char((v[k] >> 8) & 0xFF));
    }
    bytes.push_back(char(speech ? 1 : 0));
    bytes.push_back(0);
  }
};

struct Front {
  virtual ~Front() = default;
  virtual int Rate() const = 0;
  /// Every row of the samples with its centre in seconds.
  virtual void Rows(const std::vector<int16_t> &x, const std::vector<Label> *labels, Out *out) = 0;
};

struct Mfcc : Front {
  Imfccdd_Constant *k = nullptr;
  Mfccdd_Descriptor d;
  int rate;
  Mfcc(int r, float frameMs) : rate(r) {
    d = Mfccdd_Default();
    d.samplerate = r;
    d.nfilts = r > 8000 ? 28 : 22;
    d.framesize = frameMs;
    d.windowsize = frameMs * 1.6f;
    GS_Result *res = GS_NewResult();
    k = Imfccdd_NewConstant(res, &d);
    if (!k) Fail(GS_GetResult(res));
    GS_FreeResult(res);
  }
  int Rate() const override { return rate; }
  void Rows(const std::vector<int16_t> &x, const std::vector<Label> *labels, Out *out) override {
    Imfccdd_Variable *v = Imfccdd_NewVariable(k);
    int64_t n = Imfccdd_FramesAvailable(v, int64_t(x.size()), 0);
    const int width = 3 * d.noutput;
    std::vector<int16_t> rows(size_t(std::max<int64_t>(n, 1)) * width);
    if (n > 0) Imfccdd_RunShort(v, x.data(), int64_t(x.size()), rows.data(), n, nullptr, 0);
    for (int64_t f = 0; f < n; ++f) {
      double centre = (d.framesize * double(f) + d.windowsize / 2) / 1000.0;
      out->Row(rows.data() + f * width, width, labels && Speech(*labels, centre));
    }
    Imfccdd_FreeVariable(v);
  }
};

struct Va : Front {
  ObjEntry *e = nullptr;
  std::string bytes;  // the detector's serial form: each utterance starts from it
  GS_Result *r = GS_NewResult();
  Cntr *type = nullptr;
  bool ok = false;
  Va(const char *file, const char *set) {
    if (Va12_TypeInit(r, &type)) return;
    ObFile *f = ObFile_Open(r, file, 0);
    if (!f) return;
    e = ObFile_Read(r, f, set);
    ObFile_Close(r, f);
    ok = e != nullptr;
  }
  ~Va() override {
    if (e) Cntr_FreeObject(r, e);
    GS_FreeResult(r);
  }
  int Rate() const override { return static_cast<Va12 *>(e->data)->sampleRate; }
  struct Pass {
    const std::vector<Label> *labels;
    Out *out;
  };
  void Rows(const std::vector<int16_t> &x, const std::vector<Label> *labels, Out *out) override {
    ObjEntry *c = Cntr_CloneObject(r, e);
    Va12 *va = static_cast<Va12 *>(c->data);
    Va12_Prepare(va);
    Pass p{labels, out};
    Va12_Feed(va, x.data(), x.size(),
              [](Va12 *v, void *u) {
                Pass &p = *static_cast<Pass *>(u);
                if (v->frameCount < 4) return 0;
                int16_t vec[VA12_VECTOR];
                Va12_GetFrame(v, vec, nullptr);
                const int c = v->frameCount - 4;
                double centre = (double(c) * v->frameSamples + v->windowSamples / 2.0) / v->sampleRate;
                p.out->Row(vec, VA12_VECTOR, p.labels && Speech(*p.labels, centre));
                return 0;
              },
              &p);
    Cntr_FreeObject(r, c);
  }
};

bool Run(int argc, char **argv) {
  if (argc < 6) return Fail("usage: fsdetfeats mfcc RATE FRAME_MS OUT WAV... | va VA12.ob SET OUT WAV...");
  std::string kind = argv[1];
  Front *front = nullptr;
  if (kind == "mfcc") {
    auto *m = new Mfcc(atoi(argv[2]), float(atof(argv[3])));
    if (!m->k) return delete m, false;
    front = m;
  } else if (kind == "va") {
    auto *v = new Va(argv[2], argv[3]);
    if (!v->ok) {
      Fail(std::string("no detector ") + argv[3] + " in " + argv[2] + ": " + GS_GetResult(v->r));
      delete v;
      return false;
    }
    front = v;
  } else {
    return Fail("unknown front end " + kind);
  }
  Out out;
  std::mt19937 rng(144);
  bool ok = true;
  for (int i = 5; ok && i < argc; ++i) {
    std::string wav = argv[i], lab = wav.substr(0, wav.rfind('.')) + ".lab";
    std::vector<int16_t> x;
    std::vector<Label> labels;
    ok = ReadWave(wav, front->Rate(), &x) && ReadLabels(lab, &labels);
    if (!ok) break;
    front->Rows(x, &labels, &out);
    if (i % 2) front->Rows(NotSpeech(front->Rate(), rng), nullptr, &out);
  }
  delete front;
  if (!ok) return false;
  std::string part = std::string(argv[4]) + ".part";
  FILE *f = fopen(part.c_str(), "wb");
  if (!f || fwrite(out.bytes.data(), 1, out.bytes.size(), f) != out.bytes.size() || fclose(f) != 0 ||
      rename(part.c_str(), argv[4]) != 0) {
    remove(part.c_str());
    return Fail(std::string("cannot write ") + argv[4]);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Tcl_FindExecutable(argv[0]);
  setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
  unsetenv("MARVISH_CONTAINER_PATH");
  GS_Result *r = GS_NewResult();
  bool set = Cntr_MachineSetup(r) == 0;
  GS_FreeResult(r);
  if (!set) return Fail("no container machine"), 1;
  Cntr_SetPath(CNTR_GENERATED, 0);
  return Run(argc, argv) ? 0 : 1;
}
