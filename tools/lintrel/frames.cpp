/*
 * Corrects pitch and voicing across neighbouring frames, prints the frames as parameter text, and
 * turns that text into the records used for coding. SmoothFrames works in place and fills the
 * smoothed pitch, which is the pitch WriteParFile prints, so smoothing has to come before writing.
 * WriteParFile can also hand back the records directly, without a read of the file. This holds
 * only while its limits, its three-decimal pitch and its 50-sample default match those of
 * ReadParFile, and both use PitchIndex.
 */
#include "frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolscommon/format.h"
#include "toolscommon/paths.h"

namespace qzl {

// Spreads 127 steps over 1.178 decades above 10 samples and rounds to the nearest: pitch 50 gives
// 127 * 0.699 / 1.178 = 75.4, so index 75.
uint8_t PitchIndex(double pitch) {
  double l = std::log10(pitch) - 1;
  // The negated test also catches the NaN that log10 gives for a negative pitch; l <= 0 would let
  // it through to the cast.
  if (!(l > 0)) l = 0;  // also a pitch of 0 or below
  double idx = std::floor(127 * l / 1.178 + 0.5);
  return static_cast<uint8_t>(std::min(idx, 127.0));
}

namespace {

bool Silent(const AnalysisFrame& f) { return f.cls == 0; }

// Backward (dir -1) or forward (+1) scan of pass 1 for pitch multiples.
int ScanMultiples(const std::vector<AnalysisFrame>& fr, int i, int dir, int* anchor, double* anchor_pitch) {
  // The result is 0 when nothing was found, 1 when an edge or an unvoiced frame came before any
  // match (anchor pitch 50), and otherwise one more than the number of matches. A match lies
  // within 10% of 0.5 or 0.33 times this frame's pitch: for 100, that is 45 to 55 or 29.7 to 36.3.
  const int n = static_cast<int>(fr.size());
  const double p = fr[i].pitch;
  const double h_lo = p * 0.5 * 0.9, h_hi = p * 0.5 * 1.1;
  const double t_lo = p * 0.33 * 0.9, t_hi = p * 0.33 * 1.1;
  int count = 0;
  for (int j = 1; j <= 5; ++j) {
    const int k = i + dir * j;
    if (k < 0 || k >= n) {
      if (count < 2) {
        count = 1;
        *anchor = k < 0 ? 0 : n - 1;
        *anchor_pitch = 50;
      }
      break;
    }
    const AnalysisFrame& f = fr[k];
    if (f.cls == 0 || f.voicing == 0) {
      if (count < 2) {
        count = 1;
        *anchor = k;
        *anchor_pitch = 50;
      }
      break;
    }
    // A weakly voiced frame, or one more than 4 gain steps below frame i, ends the scan but keeps
    // the matches so far.
    if (f.voicing < 4 || f.gain + 4 < fr[i].gain) break;
    const double q = f.pitch;
    if ((q >= h_lo && q <= h_hi) || (q >= t_lo && q <= t_hi)) {
      // The nearest match becomes the anchor; later ones only raise the count.
      if (count < 2) {
        count = 2;
        *anchor = k;
        *anchor_pitch = q;
      } else {
        ++count;
      }
    }
  }
  return count;
}

bool Voiced(const AnalysisFrame& f, int at_least) { return f.cls != 0 && f.voicing >= at_least; }

// Pass 2 (dir +1) and its mirror, pass 3 (dir -1).
void SmoothOnsets(std::vector<AnalysisFrame>& fr, int dir) {
  const int n = static_cast<int>(fr.size());
  // State 0 is outside a voiced run, 1 is near its start with no steady pitch yet, and 2 is done
  // with the run until it ends. s is the run's first frame in scan direction.
  int state = 0, s = 0;
  const int first = dir > 0 ? 1 : n - 2;
  // Stops two frames short of the end so that i + 2 * dir stays inside the vector.
  const int last = dir > 0 ? n - 3 : 2;
  for (int i = first; dir > 0 ? i <= last : i >= last; i += dir) {
    if (state == 0 && Voiced(fr[i], 2)) {
      state = 1;
      s = i;
    }
    if (state == 1) {
      if (!Voiced(fr[i], 2)) {
        state = 0;
      } else if (dir * (i - s) < 5) {
        const AnalysisFrame &a = fr[i], &b = fr[i + dir], &c = fr[i + 2 * dir];
        if (Voiced(a, 4) && Voiced(b, 4) && Voiced(c, 4)) {
          double v[3] = {a.smoothed, b.smoothed, c.smoothed};
          std::sort(v, v + 3);
          const double m = v[1];
          // Three strongly voiced frames within 25% of their median count as steady. With 100, 52,
          // 50, 51 the first triple fails, the second has median 51, and the leading 100 is
          // replaced by 51.
          if (v[0] >= 0.75 * m && v[2] <= 1.25 * m) {
            state = 2;
            bool off = false;
            for (int k = s; k != i; k += dir) {
              const double q = fr[k].smoothed;
              if (q < 0.75 * m || q > 1.25 * m) off = true;
            }
            if (off)
              for (int k = s; k != i; k += dir) fr[k].smoothed = m;
          }
        }
      } else {
        // No steady triple began in the run's first five frames, so its onset is left as it is.
        state = 2;
      }
    } else if (state == 2) {
      if (!Voiced(fr[i], 2)) state = 0;
    }
  }
}

}  // namespace

void SmoothFrames(std::vector<AnalysisFrame>& fr, double average) {
  const int n = static_cast<int>(fr.size());
  // Pass 1: halved and thirded pitch between two anchors is bridged.
  for (int i = 0; i < n; ++i) {
    AnalysisFrame& f = fr[i];
    if (f.cls == 0 || f.voicing == 0) {
      f.smoothed = 50.0;
      continue;
    }
    int a = 0, b = 0;
    double pa = 0, pb = 0;
    const int back = ScanMultiples(fr, i, -1, &a, &pa);
    const int fwd = ScanMultiples(fr, i, +1, &b, &pb);
    // Bridging needs a match on both sides, or at least two matches on one side when the other
    // ended at an edge or an unvoiced frame.
    if ((back >= 2 && fwd >= 2) || (back == 1 && fwd >= 3) || (fwd == 1 && back >= 3)) {
      double acc = 0;
      // Linear steps between the anchors, also over frames before i: anchors 3 and 7 with pitches
      // 50 and 54 give 51, 52 and 53. The scans read pitch, not smoothed, so these writes do not
      // affect later scans.
      for (int k = a + 1; k < b; ++k) {
        acc += 1.0 / (b - a);
        fr[k].smoothed = pa + (pb - pa) * acc;
      }
      // Continue with frame b. Past the end b is the last frame, which may be
      // this one: it then keeps its own pitch, as going on with it would loop.
      if (b > i)
        i = b - 1;
      else
        f.smoothed = f.pitch;
    } else {
      f.smoothed = f.pitch;
    }
  }
  SmoothOnsets(fr, +1);
  SmoothOnsets(fr, -1);
  // Pass 4: short unvoiced gaps inside voiced speech.
  for (int i = 2; i <= n - 3; ++i) {
    AnalysisFrame& f = fr[i];
    if (Silent(f) || f.voicing >= 2) continue;
    // g is the distance to the frame after the gap, 2 if the next frame is unvoiced too; the
    // loop's upper bound keeps i + 2 valid.
    const int g = (!Silent(fr[i + 1]) && fr[i + 1].voicing < 2) ? 2 : 1;
    const AnalysisFrame &l = fr[i - 1], &r = fr[i + g];
    // Both neighbours must be clearly voiced and loud, yet at most 4 gain steps above the gap, so
    // a real drop in level is not filled.
    bool fill = !Silent(l) && !Silent(r) && l.voicing > 2 && r.voicing > 2 && l.gain > 11 && r.gain > 11 &&
                l.gain <= f.gain + 4 && r.gain <= f.gain + 4;
    if (g == 2) fill = fill && l.gain <= fr[i + 1].gain + 4 && r.gain <= fr[i + 1].gain + 4;
    if (!fill) continue;
    if (g == 1) {
      f.voicing = static_cast<uint8_t>((l.voicing + r.voicing) / 2);
      f.smoothed = (l.smoothed + r.smoothed) / 2;
    } else {
      // Weights of one and two thirds: voicing 5 and 3 around the gap become 4 and 3, and pitches
      // 60 and 66 become 62 and 64.
      f.voicing = static_cast<uint8_t>((2 * l.voicing + r.voicing) / 3);
      f.smoothed = (2 * l.smoothed + r.smoothed) / 3;
      fr[i + 1].voicing = static_cast<uint8_t>((l.voicing + 2 * r.voicing) / 3);
      fr[i + 1].smoothed = (l.smoothed + 2 * r.smoothed) / 3;
      ++i;
    }
  }
  // Pass 5: frames judged unvoiced whose energy sits in the low bands.
  double a = average;
  for (int i = 0; i < n; ++i) {
    AnalysisFrame& f = fr[i];
    if (!Silent(f) && f.voicing == 0 && f.low_band >= 0.6) {
      // Takes the mean of the running pitch and that of the next frame with voicing 3 or more;
      // without such a frame, q stays a and the mean is a itself.
      double q = a;
      for (int k = i + 1; k < n; ++k)
        if (Voiced(fr[k], 3)) {
          q = fr[k].smoothed;
          break;
        }
      f.voicing = 4;
      f.smoothed = (a + q) / 2;
    } else if (Silent(f) || f.voicing < 3) {
      // Away from voiced frames the running pitch drifts back to the average: 80 with an average
      // of 50 becomes 77.
      a = 0.9 * a + 0.1 * average;
    } else {
      a = f.smoothed;
    }
  }
}

namespace {

// v as "%-*d" (left) or "%*d" prints it; v is not negative.
void AppendNumber(std::string* out, unsigned long v, int width, bool left) {
  char digits[24];
  int k = 0;
  // Digits are gathered from the lowest up; testing after the first one makes 0 print as "0".
  do digits[k++] = static_cast<char>('0' + v % 10);
  while ((v /= 10) != 0);
  const int pad = std::max(0, width - k);
  if (!left) out->append(pad, ' ');
  while (k > 0) *out += digits[--k];
  if (left) out->append(pad, ' ');
}

// v as " %7.3f" prints it (rounded to nearest, ties to even, from the exact
// binary value); values of 2^30 or more, infinities and NaN through the print.
// True, with what reading the field back gives in `read` (the double nearest
// q / 1000 is the quotient's), unless it went through the print.
bool AppendPitch(std::string* out, double v, double* read) {
  const double a = std::fabs(v);
  // Negated so that NaN takes this branch as well.
  if (!(a < 0x1p30)) {
    char text[400];
    std::snprintf(text, sizeof text, " %7.3f", v);
    *out += text;
    return false;
  }
  // a = m 2^-shift exactly, m below 2^53: 1000 a = q + r 2^-shift with r below 2^shift.
  int e;
  const double frac = std::frexp(a, &e);
  const uint64_t m = static_cast<uint64_t>(std::ldexp(frac, 53));
  const int shift = 53 - e;  // at least 23
  unsigned long q = 0;
  // From a shift of 120 on, 1000 m is below 2^63 and the value rounds to 0; skipping the work also
  // keeps the shifts below the 128-bit width.
  if (shift < 120) {
    const unsigned __int128 n = static_cast<unsigned __int128>(m) * 1000;
    q = static_cast<unsigned long>(n >> shift);
    const unsigned __int128 r = n - (static_cast<unsigned __int128>(q) << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    // An exact half goes to the even neighbour: 0.0625 is 62.5 thousandths and prints as 0.062,
    // while 0.1875 prints as 0.188.
    if (r > half || (r == half && (q & 1))) ++q;
  }
  // Kept because the digit loops below use q up.
  const unsigned long thousandths = q;
  char digits[32];
  int k = 0;
  for (int d = 0; d < 3; ++d, q /= 10) digits[k++] = static_cast<char>('0' + q % 10);
  digits[k++] = '.';
  do digits[k++] = static_cast<char>('0' + q % 10);
  while ((q /= 10) != 0);
  // Taken from the sign bit, so negative zero and small negatives that round to zero print as
  // -0.000, as the formatted print does.
  if (std::signbit(v)) digits[k++] = '-';
  *out += ' ';
  out->append(std::max(0, 7 - k), ' ');
  while (k > 0) *out += digits[--k];
  *read = std::signbit(v) ? -(static_cast<double>(thousandths) / 1000) : static_cast<double>(thousandths) / 1000;
  return true;
}

}  // namespace

// Each line as "%-5d %-6d %2d %1d %7.3f %3d %3d %3d %3d\n" prints it, without a
// formatted print.
bool WriteParFile(const std::string& path, const std::vector<AnalysisFrame>& frames,
                  std::vector<QzlRecord>* records) {
  std::string text;
  text.reserve(frames.size() * 40);
  bool exact = records != nullptr;
  if (records) records->clear();
  for (size_t t = 0; t < frames.size(); ++t) {
    const AnalysisFrame& f = frames[t];
    AppendNumber(&text, t, 5, true);
    text += ' ';
    AppendNumber(&text, t * kFrame, 6, true);
    text += ' ';
    AppendNumber(&text, f.gain, 2, false);
    text += ' ';
    AppendNumber(&text, f.voicing, 1, false);
    double pitch = 0;
    // AppendPitch must stand left of the &&: the other way round, the pitch would be missing from
    // the text once exact is false.
    exact = AppendPitch(&text, f.smoothed, &pitch) && exact;
    for (int s = 0; s < kStages; ++s) {
      text += ' ';
      tc::AppendThreeColumns(&text, f.index[s]);
      exact = exact && f.index[s] < (1 << kStageBits[s]);
    }
    text += '\n';
    // The record ReadParFile makes of the line, while every line is one it reads
    // whole and without complaint.
    exact = exact && f.gain <= kMaxGain && f.voicing <= kMaxVoicing;
    // exact never turns true again, so one unfit line stops the collecting, and the records
    // gathered before it are dropped after the loop.
    if (exact) {
      QzlRecord r;
      r.gain = f.gain;
      r.voicing = f.voicing;
      // Uses the pitch as rounded in the text, not f.smoothed, since rounding could move a value
      // across an index boundary.
      r.pitch = PitchIndex(r.gain == 0 || r.voicing == 0 ? 50.0 : pitch);
      std::copy(f.index, f.index + kStages, r.index);
      records->push_back(r);
    }
  }
  if (!exact && records) records->clear();
  return tc::WriteWholeFile(path, text);
}

bool ReadParFile(const std::string& path, std::vector<QzlRecord>* records, std::string* err) {
  records->clear();
  FILE* f = tc::OpenFile(path, "r");
  if (!f) {
    *err = "\nError: unable to open parameter file " + path + "\n";
    return false;
  }
  char buf[255];
  int line = 0;
  bool ok = true;
  // Errors inside the loop set ok and break instead of returning, so that the file is closed on
  // the way out.
  while (ok && std::fgets(buf, sizeof buf, f)) {
    ++line;
    const char* field[9];
    int nf = 0;
    for (char* tok = std::strtok(buf, " ,\t\r\n"); tok; tok = std::strtok(nullptr, " ,\t\r\n"))
      if (nf < 9) field[nf++] = tok;
    if (nf == 0) break;
    const long gain = nf >= 3 ? std::strtol(field[2], nullptr, 10) : 0;
    // Tested before the field count, so an end line needs only its first three fields.
    if (nf >= 3 && gain == kGainEnd) break;
    const std::string where = "\nError: line " + std::to_string(line) + " of parameter file " + path;
    if (nf < 9) {
      *err = where + " has fewer than 9 fields\n";
      ok = false;
      break;
    }
    const long voicing = std::strtol(field[3], nullptr, 10);
    if (gain < 0 || gain > kMaxGain) {
      *err = where + ": gain index must be 0 to 30\n";
      ok = false;
      break;
    }
    if (voicing < 0 || voicing > kMaxVoicing) {
      *err = where + ": voicing must be 0 to 5\n";
      ok = false;
      break;
    }
    QzlRecord r;
    r.gain = static_cast<uint8_t>(gain);
    r.voicing = static_cast<uint8_t>(voicing);
    double pitch = std::strtod(field[4], nullptr);
    if (r.gain == 0 || r.voicing == 0) pitch = 50.0;
    r.pitch = PitchIndex(pitch);
    // Stops at the first bad stage; its value is still stored in r, but r is then not added.
    for (int s = 0; s < kStages && ok; ++s) {
      const long v = std::strtol(field[5 + s], nullptr, 10);
      if (v < 0 || v >= (1L << kStageBits[s])) {
        *err = where + ": stage " + std::to_string(s + 1) + " index must be 0 to " +
               std::to_string((1 << kStageBits[s]) - 1) + "\n";
        ok = false;
      }
      r.index[s] = static_cast<uint8_t>(v);
    }
    if (ok) records->push_back(r);
  }
  std::fclose(f);
  if (ok && records->empty()) {
    *err = "\nError: no frames in parameter file " + path + "\n";
    ok = false;
  }
  // A failed read leaves no partial list behind.
  if (!ok) records->clear();
  return ok;
}

}  // namespace qzl
