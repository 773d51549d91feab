// espeak_phones: one sentence said by espeak-ng with the time of every phoneme.
//
//   espeak_phones VOICE PITCH SPEED TEXTFILE OUT.wav OUT.phn
//
// OUT.wav: the speech as espeak-ng makes it (16-bit mono at its own rate);
// OUT.phn: a line per phoneme event, "<start sample>\t<phoneme>", in order, the
// mnemonics of espeak-ng's phoneme tables (models/phoneset/espeak.tsv maps them).
// Errors go to the error stream with a non-zero exit; no partial file is left.
#include <espeak-ng/speak_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// What the synthesis callback collects.
struct Speech {
  std::vector<short> samples;
  std::vector<std::pair<long, std::string>> phones;
  int rate = 22050;
};
Speech speech;

int Collect(short *wav, int n, espeak_EVENT *events) {
  for (espeak_EVENT *e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
    if (e->type != espeakEVENT_PHONEME) continue;
    std::string name(e->id.string, strnlen(e->id.string, sizeof e->id.string));
    // The position in ms of the event within the whole output.
    speech.phones.emplace_back(long(e->audio_position) * speech.rate / 1000, name);
  }
  if (wav && n > 0) speech.samples.insert(speech.samples.end(), wav, wav + n);
  return 0;
}

void Put32(std::string *b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(char((v >> (8 * i)) & 0xFF));
}

bool WriteAll(const std::string &path, const std::string &bytes) {
  std::string part = path + ".part";
  FILE *f = fopen(part.c_str(), "wb");
  bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && fclose(f) != 0) ok = false;
  if (ok && rename(part.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) remove(part.c_str());
  return ok;
}

int Fail(const std::string &msg) {
  fprintf(stderr, "espeak_phones: %s\n", msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7) return Fail("usage: espeak_phones VOICE PITCH SPEED TEXTFILE OUT.wav OUT.phn");
  char *end = nullptr;
  long pitch = strtol(argv[2], &end, 10);
  if (*end || pitch < 0 || pitch > 99) return Fail(std::string("pitch is 0 to 99, not ") + argv[2]);
  long speed = strtol(argv[3], &end, 10);
  if (*end || speed < espeakRATE_MINIMUM || speed > espeakRATE_MAXIMUM) return Fail(std::string("bad speed ") + argv[3]);
  std::ifstream in(argv[4]);
  if (!in) return Fail(std::string("cannot read ") + argv[4]);
  std::stringstream text;
  text << in.rdbuf();
  speech.rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_PHONEME_EVENTS);
  if (speech.rate <= 0) return Fail("espeak-ng does not start");
  espeak_SetSynthCallback(Collect);
  if (espeak_SetVoiceByName(argv[1]) != EE_OK) return Fail(std::string("no voice ") + argv[1]);
  espeak_SetParameter(espeakPITCH, int(pitch), 0);
  espeak_SetParameter(espeakRATE, int(speed), 0);
  std::string t = text.str();
  if (espeak_Synth(t.c_str(), t.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr) != EE_OK ||
      espeak_Synchronize() != EE_OK)
    return Fail("synthesis failed");
  espeak_Terminate();
  std::string wav = "RIFF";
  uint32_t data = uint32_t(speech.samples.size() * 2);
  Put32(&wav, 36 + data);
  wav += "WAVEfmt ";
  Put32(&wav, 16);
  Put32(&wav, 1 | (1u << 16));  // PCM, one channel
  Put32(&wav, uint32_t(speech.rate));
  Put32(&wav, uint32_t(speech.rate) * 2);
  Put32(&wav, 2 | (16u << 16));  // block align, bits
  wav += "data";
  Put32(&wav, data);
  for (short s : speech.samples) {
    wav.push_back(char(s & 0xFF));
    wav.push_back(char((s >> 8) & 0xFF));
  }
  std::string phn;
  for (const auto &[at, name] : speech.phones) phn += std::to_string(at) + "\t" + name + "\n";
  if (!WriteAll(argv[5], wav) || !WriteAll(argv[6], phn)) return Fail("cannot write the outputs");
  return 0;
}
