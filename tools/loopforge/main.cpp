// loopforge: a looped 16-bit mono WAV as a looping sample table for the chip's
// voice-over player (8-bit PCM or four-bit blocks), with a simulation WAV.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "block4/block4.h"
#include "toolscommon/le.h"
#include "toolscommon/options.h"
#include "toolscommon/format.h"
#include "toolscommon/paths.h"
#include "toolscommon/riffwave.h"

namespace {

using tc::Format;

void Usage() {
  std::fputs("\nloopforge <input .wav file> <output .mca file> <label> [options]\n\n", stdout);
  std::fputs("[options]:\n", stdout);
  std::fputs("-4        4-bit compression\n", stdout);
  std::fputs("-8        8-bit (default)\n", stdout);
  std::fputs("-a        delete attack\n", stdout);
  std::fputs("-i\t\t  ignore loop information in file\n", stdout);
  std::fputs("-u\t\t  don't repeat loop in simulation file\n", stdout);
  std::fputs("-s file   create looping simulation file \"file.wav\"\n", stdout);
}

// Four bytes, low byte first. The explicit length matters: building the string from a bare pointer
// would stop at the first zero byte, and chunk sizes are full of them.
std::string Le32(uint32_t v) {
  uint8_t b[4];
  tc::Put32LE(b, v);
  return std::string(reinterpret_cast<char*>(b), 4);
}

/// The simulation WAV: the input's format chunk made to claim 8000 Hz, the
/// samples, and the input's smpl chunk (at most 256 bytes) with the loop as used.
std::string SimulationWave(const tc::RiffWave& in, const std::vector<int16_t>& samples, uint32_t loop_start,
                           uint32_t loop_end) {
  std::string fmt = in.fmt;
  auto* f = reinterpret_cast<uint8_t*>(fmt.data());
  // The edits reach byte 13 of the format chunk, so it must hold at least 14 bytes. They have to
  // agree with one another: 8000 samples of 2 bytes each make 16000 bytes a second in blocks of 2.
  tc::Put32LE(f + 4, 8000);
  tc::Put32LE(f + 8, 16000);
  tc::Put16LE(f + 12, 2);
  // The RIFF size is written as 0 to hold its place and filled in at the end, when the total
  // length is known.
  std::string out = "RIFF" + Le32(0) + "WAVEfmt " + Le32(uint32_t(fmt.size())) + fmt;
  // RIFF chunks start on even offsets, so an odd one gets a zero byte that its own size field
  // leaves out.
  if (fmt.size() & 1) out += '\0';
  out += "data" + Le32(uint32_t(samples.size() * 2));
  for (int16_t s : samples) {
    uint8_t b[2];
    tc::Put16LE(b, uint16_t(s));
    out.append(reinterpret_cast<char*>(b), 2);
  }
  if (in.has_smpl) {
    std::string smpl = in.smpl.substr(0, 256);
    // The first loop record follows 36 bytes of smpl header, and its start and end lie 8 and 12
    // bytes into it. A chunk of fewer than 52 bytes has no room for both and is copied unchanged.
    if (smpl.size() >= 52) {
      auto* s = reinterpret_cast<uint8_t*>(smpl.data());
      tc::Put32LE(s + 44, loop_start);
      tc::Put32LE(s + 48, loop_end);
    }
    out += "smpl" + Le32(uint32_t(smpl.size())) + smpl;
    if (smpl.size() & 1) out += '\0';
  }
  out.replace(4, 4, Le32(uint32_t(out.size() - 8)));
  return out;
}

// Goes from arguments to samples, to a loop range checked against them, to values scaled to 8
// bits, and then to one of two encodings. Both encodings also fill `sim` with what the table will
// play, so the simulation and the closing statistics come from one place.
int Run(int argc, char** argv) {
  std::fputs("\nLOOPFORGE version 1.2\n", stdout);
  if (argc < 4) {
    Usage();
    return 1;
  }
  std::string input = argv[1], output = argv[2], label = argv[3], sim_path;
  bool four_bit = false, delete_attack = false, ignore_loop = false, no_repeat = false, simulate = false;
  // Only the character after the dash is looked at, and of several -4 and -8 switches the last one
  // wins.
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() < 2 || a[0] != '-') return tc::Fail(tc::UnknownArgument(a));
    switch (a[1]) {
      case '4': four_bit = true; break;
      case '8': four_bit = false; break;
      case 'a': case 'A': delete_attack = true; break;
      case 'i': case 'I': ignore_loop = true; break;
      case 'u': case 'U': no_repeat = true; break;
      case 's': case 'S':
        if (i + 1 >= argc) return tc::Fail(Format("\nError: expected argument after switch: -%c\n", a[1]));
        sim_path = argv[++i];
        if (!tc::HasExtension(sim_path)) sim_path += ".wav";
        simulate = true;
        break;
      default: return tc::Fail(tc::UnknownArgument(a));
    }
  }
  if (!tc::HasExtension(input)) input += ".wav";
  if (!tc::HasExtension(output)) output += ".mca";
  // Whatever ends the run before its outputs are written leaves none of that name
  // behind: the builder judges a run by the files it finds.
  struct Cleanup {
    // These refer to strings declared earlier in Run, which therefore outlive this object. It is
    // built only after the extensions have been added, so the names it removes are the names that
    // get written.
    const std::string& table;
    const std::string& sim;
    bool done = false;
    ~Cleanup() {
      if (done) return;
      tc::RemovePartialOutput(table);
      if (!sim.empty()) tc::RemovePartialOutput(sim);
    }
  } cleanup{output, sim_path};

  tc::RiffWave wave;
  tc::RiffFault fault = tc::ReadRiffWave(input, &wave);
  if (fault == tc::RiffFault::kCannotOpen) return tc::Fail(Format("\nError: unable to open input file %s\n", input.c_str()));
  std::printf("\nOpening input file %s\n", input.c_str());
  std::printf("Opening output file %s\n", output.c_str());
  std::printf(four_bit ? "\nOutput format: 4-bit\n" : "\nOutput format: 8-bit\n");
  if (delete_attack) std::printf("Delete attack\n");
  if (ignore_loop) std::printf("Ignore loop information\n");
  if (fault == tc::RiffFault::kShortSmpl) return tc::Fail(Format("\nError: smpl chunk cut short in %s\n", input.c_str()));
  if (fault != tc::RiffFault::kNone) return tc::Fail(Format("\nError: bad wave file %s\n", input.c_str()));
  if (wave.format != 1) return tc::Fail(Format("\nError: unexpected format type: %d\n", wave.format));
  if (wave.channels != 1) return tc::Fail(Format("\nError: unexpected number of channels: %d\n", wave.channels));
  if (wave.rate != 8000) std::printf("\nWarning: wave file sample rate not 8000: %ld\n", long(wave.rate));
  if (wave.bits != 16)
    return tc::Fail(Format("\nError: expected 16 bits per sample, found %d bits per sample\n", wave.bits));

  const std::vector<int16_t> all = wave.Samples16();
  const int64_t count = int64_t(all.size());
  // Both ends are inclusive. With no samples `end` is -1, which the zero-length check below turns
  // away.
  int64_t start = 0, end = count - 1;
  if (!ignore_loop) {
    if (wave.has_loop) {
      start = wave.loop_start;
      end = wave.loop_end;
      std::printf("Found <smpl> chunk with loop information:\n");
      std::printf("    Loop Start = %6lld   Loop End = %6lld   Length = %6lld\n", (long long)start, (long long)end,
                  (long long)(end - start + 1));
    } else {
      std::printf("No <smpl> chunk found: using entire file for looping.\n");
    }
  }
  // The order of the checks decides the outcome. With 300 samples, a loop of 50..10 stops here,
  // 400..500 stops at the next check, and 10..5000 passes both and is cut to 10..299.
  if (count == 0 || end < start) return tc::Fail("\nError: illegal start/end points or zero length data\n");
  if (start > count - 1) return tc::Fail("\nError: illegal start point in loop\n");
  if (end > count - 1) {
    std::printf("\nWarning: end point is past end of file, using end of file\n");
    end = count - 1;
  }
  // From here on `start` and `end` count from the first sample kept. A loop of 100..1099 without
  // its attack becomes 0..999 with a skip of 100.
  const int64_t skip = delete_attack ? start : 0;
  start -= skip;
  end -= skip;
  std::vector<int> v;
  int peak = 0;
  // The peak is taken only over samples that will be encoded, so a louder tail after the loop end
  // does not lower the gain. Widening to int first lets -32768 have a magnitude.
  for (int64_t i = skip; i <= skip + end; ++i) peak = std::max(peak, std::abs(int(all[size_t(i)])));
  const double gain = peak == 0 ? 1.0 : 127.0 / peak;
  for (int64_t i = skip; i <= skip + end; ++i) {
    int q = int(std::floor(all[size_t(i)] * gain + 0.5));
    // Stopping at -127 keeps -128 out of the table: its byte would be 128, the value that closes
    // the 8-bit data.
    v.push_back(std::max(-127, std::min(127, q)));
  }

  std::string mca = Format("\t.PUBLIC %s\n", label.c_str()) + Format("\t.TYPE %s (.NOCHECK)\n\n", label.c_str()) +
                    Format("\t.RSEG   SEG_%s, const\n", label.c_str());
  if (four_bit) mca += "\t.ALIGN 3\n";
  mca += Format("\n\n%s:\n", label.c_str());
  std::vector<int16_t> sim;
  int64_t bytes = 0;
  if (!four_bit) {
    mca += ".DB1 8\n";
    tc::ValueRows rows{&mca, 8, "\n.DB1 %3d", ",%3d"};
    for (int q : v) {
      // Negative values are written as their two's complement byte, so -1 becomes 255 and -127
      // becomes 129.
      rows.Add(q & 0xFF);
      sim.push_back(int16_t(q * 256));
    }
    mca += "\n.DB1 128\n";
    mca += Format("\nLOOP = %s+%lld\n", label.c_str(), (long long)start);
    bytes = 1 + int64_t(v.size()) + 1;
  } else {
    // The loop can only be entered at the start of a block, so silence is put in front until its
    // start is a multiple of 15. A start of 20 gets 10 samples and moves to 30; the outer
    // remainder turns a pad of 15 into 0 when the start already fits.
    const int64_t pad = (15 - start % 15) % 15;
    start += pad;
    end += pad;
    // The encoder is given values offset by 128, so 128 stands for silence.
    std::vector<uint8_t> codes(size_t(pad), 128);
    for (int q : v) codes.push_back(uint8_t(q + 128));
    // The row length is out of reach, so rows break only at NewRow and each block gets a line of
    // its own.
    tc::ValueRows rows{&mca, 1 << 30, "\n.DB1 %3d", ",%3d"};
    int last = 0;
    for (size_t at = 0; at < codes.size(); at += block4::kBlockSamples) {
      // True for exactly one block, because the padding made `start` a multiple of the block
      // length. Without that the symbol would never be defined.
      if (int64_t(at) == start) mca += "\nLOOP:\n";
      int n = int(std::min<size_t>(block4::kBlockSamples, codes.size() - at));
      uint8_t block[block4::kBlockBytes];
      int nb = block4::EncodeBlock4(codes.data() + at, n, block);
      rows.NewRow();
      for (int k = 0; k < nb; ++k) rows.Add(block[k]);
      bytes += nb;
      int16_t decoded[block4::kBlockSamples];
      // The simulation takes the decoded block rather than the source, so the coding error can be
      // heard. Only the `n` real samples are kept from a short last block.
      block4::DecodeBlock4(block, size_t(nb), decoded);
      sim.insert(sim.end(), decoded, decoded + n);
      last = n;
    }
    // A range nibble and an odd number of codes fill whole bytes, leaving no spare nibble for the
    // zero code that ends the data, so a zero byte is added.
    if (last % 2) {
      mca += "\n.DB1 0\n";
      bytes += 1;
    }
  }
  mca += "\n.DB1  2, .LOW LOOP, .HIGH LOOP, .BYTE3 LOOP\n";
  mca += ".END\n";
  bytes += 4;
  // Taken before any repeats are added, so the duration and bit rate describe the table alone,
  // padding included.
  const int64_t written = int64_t(sim.size());

  if (simulate) {
    std::vector<int16_t> out = sim;
    if (!no_repeat) {
      std::vector<int16_t> loop(sim.begin() + start, sim.end());
      if (!loop.empty()) {
        // Repeats are counted in bytes: a loop of 1000 samples is 2000 bytes, giving 24000 / 2000
        // + 1 = 13. The added one gives even a very long loop one repeat.
        int64_t times = 24000 / (int64_t(loop.size()) * 2) + 1;
        for (int64_t t = 0; t < times; ++t) out.insert(out.end(), loop.begin(), loop.end());
      }
    }
    // `start` and `end` include any padding by now, so the loop in the smpl chunk matches the
    // samples written. The table is written after this, and if that fails the cleanup removes the
    // simulation too.
    if (!tc::WriteWholeFile(sim_path, SimulationWave(wave, out, uint32_t(start), uint32_t(end))))
      return tc::Fail(Format("\nError: unable to open simulation file %s\n", sim_path.c_str()));
  }
  if (!tc::WriteWholeFile(output, mca)) return tc::Fail(Format("\nError: unable to open output file %s\n", output.c_str()));
  cleanup.done = true;
  double seconds = written / 8000.0;
  std::printf("\n%lld bytes in encoded file\n", (long long)bytes);
  std::printf("%0.3f seconds\n", seconds);
  std::printf("%0.0f bits per second\n", seconds > 0 && bytes > 0 ? bytes * 8 / seconds : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
