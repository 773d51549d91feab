// chirpmint: one WAV of high tones per audio token, as the module's token decoder expects them.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kSlot = 0.1510486509681918;       // seconds from one tone's start to the next
constexpr double kToneLength = 0.04119508662768868;  // seconds
constexpr double kLength4 = 0.6453896760940552, kLength8 = 1.0985356569290161;
constexpr size_t kBufferSamples = 262144;
constexpr double kFrequency[6] = {0, 7575, 7800, 7975, 8170, 8400};  // by tone index

// Tone between two digits (earlier digit, later digit): differs from both digits' tones.
constexpr int kTransition[4][4] = {{5, 4, 5, 3}, {4, 5, 2, 4}, {5, 2, 2, 3}, {3, 4, 3, 2}};
// Closing tone of a 4-bit token (d0, d1).
constexpr int kClosing[4][4] = {{4, 5, 3, 4}, {5, 4, 5, 2}, {3, 5, 3, 2}, {4, 2, 2, 3}};

struct Settings {
  int bits = 0, first = 0, last = 0;
  std::string root;
  long rate = 22050;
  long ramp_up = 1, ramp_down = 1;  // ms
  long attenuation = 0;             // dB below full scale
};

void Usage() {
  std::fputs("\nchirpmint <num_bits> <first_token_#> <last_token_#> <wavfile_root_name> [options]\n", stdout);
  std::fputs("\n<num_bits> must be 4 or 8.\n", stdout);
  std::fputs("The token number will be appended to the wave file root name\n", stdout);
  std::fputs("\noptions:\n", stdout);
  std::fputs("-r rate     specify sample rate (default is 22050)\n", stdout);
  std::fputs("-u nnn      specify rampup time in msec (default is 1)\n", stdout);
  std::fputs("-d nnn      specify rampdown time in msec (default is 1)\n", stdout);
  std::fputs("-a nnn\t\tamplitude: attenuation from full scale (default is 0,\n", stdout);
  std::fputs("            -a 6 would mean half scale.\n", stdout);
}

bool Decimal(const char* s, long* v) {
  char* end = nullptr;
  errno = 0;
  long x = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || errno == ERANGE) return false;
  *v = x;
  return true;
}

/// Reads the command line; false when it is not a valid one (the usage is printed).
bool ParseArgs(int argc, char** argv, Settings* s) {
  if (argc < 5) return false;
  long bits, first, last;
  if (!Decimal(argv[1], &bits) || !Decimal(argv[2], &first) || !Decimal(argv[3], &last)) return false;
  if (bits != 4 && bits != 8) return false;
  long top = bits == 4 ? 15 : 255;
  if (first < 0 || last > top || first > last) return false;
  s->bits = int(bits), s->first = int(first), s->last = int(last);
  s->root = argv[4];
  for (int i = 5; i < argc; i += 2) {
    const char* opt = argv[i];
    long v;
    if (opt[0] != '-' || i + 1 >= argc || !Decimal(argv[i + 1], &v)) return false;
    switch (opt[1]) {
      case 'r': s->rate = v; break;
      case 'u': s->ramp_up = v; break;
      case 'd': s->ramp_down = v; break;
      case 'a': s->attenuation = v; break;
      default: return false;
    }
  }
  // A rate below 1 would divide by zero and a negative attenuation would overdrive the 16-bit samples.
  return s->rate >= 1 && s->rate <= 88200 && s->ramp_up >= 0 && s->ramp_up <= 20 && s->ramp_down >= 0 &&
         s->ramp_down <= 20 && s->attenuation >= 0;
}

/// Adds one tone of tone index `index` starting at `t0` seconds.
void GenerateTone(const Settings& s, std::vector<int16_t>& buf, int index, double t0) {
  const double R = double(s.rate);
  const long s0 = long(std::floor(R * t0 + 0.5));
  const long up = long(std::floor((s.ramp_up * 0.001 + t0) * R + 0.5));
  const long down = long(std::floor((t0 + kToneLength - s.ramp_down * 0.001) * R + 0.5));
  const long end = long(std::floor((t0 + kToneLength) * R + 0.5));
  const double A = 32767.0 * std::pow(10.0, -double(s.attenuation) / 20.0);
  const double w = 2 * M_PI * kFrequency[index] / R;
  double phase = 0;
  for (long i = s0; i < end && i < long(buf.size()); ++i) {
    phase += w;
    double e;
    if (i < up) e = double(i - s0) / double(up - s0);
    else if (i <= down) e = 1;
    else e = 1 - double(i - down) / double(end - down);
    buf[size_t(i)] = int16_t(std::trunc(std::sin(phase) * A * e));
  }
}

void Put16(std::string& out, uint32_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8 & 0xFF));
}
void Put32(std::string& out, uint32_t v) { Put16(out, v & 0xFFFF), Put16(out, v >> 16); }

/// Writes the WAV file of one token; false (with the message printed) when it cannot be written.
bool WriteTokenWave(const Settings& s, int token) {
  std::vector<int16_t> buf(kBufferSamples, 0);
  int d[4] = {token & 3, token >> 2 & 3, token >> 4 & 3, token >> 6 & 3};
  std::vector<int> plan = {1, d[0] + 2, kTransition[d[0]][d[1]], d[1] + 2};
  if (s.bits == 4) {
    plan.push_back(kClosing[d[0]][d[1]]);
  } else {
    plan.insert(plan.end(), {kTransition[d[1]][d[2]], d[2] + 2, kTransition[d[2]][d[3]], d[3] + 2});
  }
  for (size_t slot = 0; slot < plan.size(); ++slot) GenerateTone(s, buf, plan[slot], double(slot) * kSlot);
  const double L = s.bits == 4 ? kLength4 : kLength8;
  const uint32_t n = uint32_t(std::floor(double(s.rate) * L + 0.5)) + 8;
  const uint32_t R = uint32_t(s.rate);
  std::string out;
  out += "RIFF";
  Put32(out, 0);
  out += "WAVEfmt ";
  Put32(out, 18);
  Put16(out, 1);
  Put16(out, 1);
  Put32(out, R);
  Put32(out, 2 * R);
  Put16(out, 2);
  Put16(out, 16);
  Put16(out, 0);
  out += "data";
  Put32(out, 2 * n);
  for (uint32_t i = 0; i < n; ++i) Put16(out, uint16_t(buf[i]));
  const uint32_t riff = uint32_t(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = char(riff >> (8 * i) & 0xFF);

  char name_tail[16];
  std::snprintf(name_tail, sizeof name_tail, "_%03d.wav", token);
  const std::string path = s.root + name_tail;
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    if (f) std::remove(path.c_str());
    std::printf("\nError: unable to open %s for writing.\n", path.c_str());
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (!ParseArgs(argc, argv, &s)) {
    Usage();
    return 1;
  }
  for (int token = s.first; token <= s.last; ++token)
    if (!WriteTokenWave(s, token)) return 1;
  return 0;
}
