/*
 * Turns the text definition of a sentence sound into a flat list of items, and that list into a
 * wave file; it also adds new sentence sounds to the project. SentenceTokens splits the
 * definition, ExpandSentence resolves labels and silences and follows nested sentences, and
 * WriteSentenceWave joins the audio of the items. Expansion works through two marks in the shared
 * state, SentenceSampleRate and the InUse flag of each sound. They outlive a call, so
 * ClearSentenceMarks has to run before an expansion that should start afresh, as WriteSentenceWave
 * does.
 */
#include "sentences.h"

#include <cmath>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "audio/audio.h"
#include "builder.h"
#include "labels.h"
#include "numtext.h"
#include "qxp.h"
#include "soundlabels.h"

namespace builder {

namespace {

constexpr const char* kNoProject = "You Must Open or Create a New Project First";
constexpr int64_t kMaxSilenceMs = 2147483647;

DateTime NowDateTime() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // The C library counts years from 1900 and months from 0, so a tm_mon of 2 becomes month 3.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string Reason(BuilderState& st, int sentence, const std::string& reason, const std::string& token) {
  return "Error: " + reason + " " + QuotedLabel(st, sentence) + ":\n --> " + token;
}

// The sound a label of sentence `s` names; 0 with the message in `err`.
int ResolveSentenceLabel(BuilderState& st, const std::string& token, int s, int mode, std::string* err) {
  int found = 0, matches = 0;
  for (int j = 1; j <= st.Sounds.Count(); ++j) {
    if (st.Sounds[j].LabelName != token) continue;
    ++matches;
    // Keeps the first match until a checked one turns up, then the last checked one. With matches
    // at 3, 5 and 8 of which only 5 is checked, the result is 5.
    if (found == 0 || st.Sounds[j].Checked) found = j;
  }
  if (matches == 0) {
    *err = Reason(st, s, "unknown label referenced in sentence", token);
    return 0;
  }
  if (matches > 1 && !st.Sounds[found].Checked) {
    *err = Reason(st, s, "multiple instances of this label exist, \nbut none are check-marked, in sentence", token);
    return 0;
  }
  const SoundEntry& k = st.Sounds[found];
  // A nested sentence has no rate of its own to compare; its sounds are checked when
  // ExpandSentence descends into it.
  if (k.Type == kSentenceSound) return found;
  if (k.Type == kMidiSound) {
    *err = Reason(st, s, "MIDI sound referenced in sentence", token);
    return 0;
  }
  if (k.Type == kVoiceOverSound) {
    *err = Reason(st, s, "Voice-over sound referenced in sentence", token);
    return 0;
  }
  int32_t rate = k.SrcSampleRate;
  if (mode != kSentenceSource) {
    if (!k.CmpCurrent) {
      *err = Reason(st, s, "uncompressed sound referenced in sentence", token);
      return 0;
    }
    rate = k.CmpRate;
  }
  // The first sound sets the rate for the whole expansion, nested sentences included, and later
  // sounds must equal it. 0 means that no rate is set yet.
  if (st.SentenceSampleRate == 0) {
    st.SentenceSampleRate = rate;
  } else if (st.SentenceSampleRate != rate) {
    *err = Reason(st, s, "mixed sample rates in sentence", token);
    return 0;
  }
  if (mode != kSentenceSource && mode != kSentenceCompressed && !k.Checked) {
    *err = Reason(st, s, "a sound to be included in build is not check-marked, in sentence", token);
    return 0;
  }
  return found;
}

// Milliseconds of a silence token; false when it is not "$" and digits.
bool CheckSilenceItem(const std::string& token, int64_t* ms) {
  if (token.size() < 2) return false;
  int64_t v = 0;
  for (size_t i = 1; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
    v = v * 10 + (token[i] - '0');
    // Testing after each digit also keeps v from overflowing, however long the token is.
    if (v > kMaxSilenceMs) return false;  // outside what the tables can hold
  }
  *ms = v;
  return true;
}

// Appends the low bytes of v, least significant first, as RIFF wants them: 36 in 4 bytes is 24 00
// 00 00 in hex.
void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Appends the samples of item `item` to `out`; their byte count, -1 when
// the output failed.
int64_t AppendSentenceItemAudio(const BuilderState& st, const std::string& item, std::ofstream& out, int mode,
                                int32_t rate) {
  // The empty item that ExpandSentence puts before a nested sentence carries no sound.
  if (item.empty()) return 0;
  if (item[0] == '$') {
    int64_t blocks = std::stoll(item.substr(1));
    // Samples take 2 bytes each. At a rate of 8000 a block is 64 samples or 128 bytes, so "$3"
    // writes 384 zero bytes.
    const std::string block(static_cast<size_t>(SilenceBlockSamples(rate)) * 2, '\0');
    for (int64_t i = 0; i < blocks; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return out ? blocks * static_cast<int64_t>(block.size()) : -1;
  }
  const SoundEntry& s = st.Sounds[std::stoi(item)];
  const std::string& path = mode == kSentenceSource ? s.SrcName : s.SimName;
  plat::audio::WaveInfo info;
  std::string err;
  // A wave that cannot be read counts as 0 bytes, not as -1, which is kept for a failed output.
  if (plat::audio::ReadWaveInfo(path, &info, &err) != plat::audio::WaveStatus::Ok) return 0;
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(info.dataOffset));
  // Rounds down to whole 16-bit samples; an odd byte would shift all the audio that follows.
  int64_t left = info.dataBytes / 2 * 2, copied = 0;
  char buf[512];
  while (left > 0 && in) {
    std::streamsize n = static_cast<std::streamsize>(left < 512 ? left : 512);
    in.read(buf, n);
    std::streamsize got = in.gcount() / 2 * 2;  // a read failure keeps what came
    out.write(buf, got);
    copied += got;
    left -= got;
    if (got < n) break;
  }
  return out ? copied : -1;
}

}  // namespace

std::vector<std::string> SentenceTokens(const std::string& def) {
  std::vector<std::string> tokens;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) tokens.push_back(cur);
    cur.clear();
  };
  for (size_t i = 0; i < def.size(); ++i) {
    // Taken as unsigned because a byte above 127 could be negative as a plain char and would then
    // pass for a blank below.
    unsigned char c = static_cast<unsigned char>(def[i]);
    // A comment runs to the line end and also closes the current token: "one#x", a new line and
    // "$20, two" give "one", "$20" and "two".
    if (c == '#' || c == ';') {
      while (i < def.size() && def[i] != '\r' && def[i] != '\n') ++i;
      flush();
    } else if (c == ',' || c <= ' ') {
      flush();
    } else {
      cur += static_cast<char>(c);
    }
  }
  flush();
  return tokens;
}

// Converts to blocks of 8 ms: 1600 ms is 200 blocks. A silence above zero keeps at least one
// block, so 1 ms gives 1 and not 0.
int64_t SilenceBlocks(int64_t ms) {
  int64_t blocks = static_cast<int64_t>(RoundHalfEven(static_cast<double>(ms) / 8.0));
  return ms > 0 && blocks == 0 ? 1 : blocks;
}

// The rate comes from a wave header or a project file: no value of it may overflow.
int32_t SilenceBlockSamples(int32_t rate) { return rate <= 0 ? 0 : int32_t((int64_t(rate) + 62) / 125); }

void ClearSentenceMarks(BuilderState& st) {
  st.SentenceSampleRate = 0;
  for (SoundEntry& s : st.Sounds) s.InUse = false;
}

bool ExpandSentence(BuilderState& st, std::vector<std::string>* items, int index, int mode, std::string* err) {
  err->clear();
  items->clear();
  // Range and kind first: the mark of a sound past the list does not exist.
  if (index < 1 || index > st.Sounds.Count() || st.Sounds[index].Type != kSentenceSound) return false;
  if (st.Sounds[index].InUse) {
    *err = "Error: recursive sentence definition or sentence used more than once in sentence " +
           QuotedLabel(st, index);
    return false;
  }
  // Set before the tokens are read, so a sentence that names itself is caught at the first nested
  // call. The mark is not taken back here, so a second use without a cycle is refused as well.
  st.Sounds[index].InUse = true;
  for (const std::string& token : SentenceTokens(st.Sounds[index].Comment)) {
    if (token[0] == '$') {
      int64_t ms = 0;
      // A table's silence is one 16-bit count of blocks; the second family's
      // is signed, and its flag bits lie above it.
      const int64_t most = st.Project.Target == kOstrel ? 32767 : 65535;
      // The block limit holds only for a build. "$262144" is 32768 blocks, one too many for
      // kOstrel but accepted for another target.
      if (!CheckSilenceItem(token, &ms) || (mode == kSentenceBuild && SilenceBlocks(ms) > most)) {
        *err = "Error: illegal silence value in sentence " + QuotedLabel(st, index) + ":\n --> " + token;
        return false;
      }
      items->push_back("$" + std::to_string(SilenceBlocks(ms)));
      continue;
    }
    int k = ResolveSentenceLabel(st, token, index, mode, err);
    if (k == 0) return false;
    if (st.Sounds[k].Type != kSentenceSound) {
      items->push_back(std::to_string(k));
      continue;
    }
    // The nested call clears the list it is given, so it needs its own; passing items would lose
    // what was gathered so far.
    std::vector<std::string> nested;
    if (!ExpandSentence(st, &nested, k, mode, err)) {
      // A nested sentence reached again gives no message of its own range check.
      return false;
    }
    // The empty item marks where a nested sentence begins. With sounds x at 1 and y at 2, and B
    // defined as "y", the definition "x $16 B" gives "1", "$2", "" and "2".
    items->push_back("");
    items->insert(items->end(), nested.begin(), nested.end());
  }
  return true;
}

bool ExpandSentence(Builder& b, std::vector<std::string>* items, int index, int mode) {
  std::string err;
  if (ExpandSentence(b.st, items, index, mode, &err)) return true;
  // An index out of range or a sound of another kind fails with an empty err, so no box is shown
  // for it.
  if (!err.empty()) b.ui.MessageBox(err, "Sentence Error", MsgIcon::Stop, MsgButtons::OK);
  return false;
}

std::vector<std::string> GetSentenceComments(const BuilderState& st, int index) {
  // The first element stays empty, so the comments themselves count from 1.
  std::vector<std::string> out{""};
  const std::string& c = st.Sounds[index].Comment;
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i] != '#') continue;
    size_t end = c.find_first_of("\n", i + 1);
    if (end == std::string::npos) end = c.size();
    out.push_back(c.substr(i + 1, end - i - 1));
    // Steps to just before the line end, so a further "#" within the same comment does not start
    // another: "#a #b" yields "a #b".
    i = end - 1;
  }
  return out;
}

std::string SentenceWavePath(const BuilderState& st) { return ProjectFolder(st) + "/tmp_.wav"; }

bool WriteSentenceWave(Builder& b, const std::string& path, int index, int mode) {
  // Without this, marks left by an earlier expansion would make the sentence look used already or
  // force an old rate on it.
  ClearSentenceMarks(b.st);
  std::vector<std::string> items;
  if (!ExpandSentence(b, &items, index, mode)) return false;
  // A sentence made of silences alone sets no rate, so 8000 is used.
  const int32_t rate = b.st.SentenceSampleRate == 0 ? 8000 : b.st.SentenceSampleRate;
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  bool ok = static_cast<bool>(out);
  int64_t data = 0;
  if (ok) {
    // Reserves the 44 header bytes; the sizes are known only after the audio is written, and the
    // header then goes over these zeros.
    out.write(std::string(44, '\0').data(), 44);
    for (const std::string& item : items) {
      int64_t n = AppendSentenceItemAudio(b.st, item, out, mode, rate);
      if (n < 0) {
        ok = false;
        break;
      }
      data += n;
    }
  }
  // The sizes of RIFF hold 32 bits; a longer sentence cannot be a wave.
  ok = ok && data <= 0xFFFFFFFFll - 36;
  if (ok) {
    std::string h = "RIFF";
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 + data, so 128 data bytes give 164.
    PutLe(h, static_cast<uint32_t>(36 + data), 4);
    h += "WAVEfmt ";
    PutLe(h, 16, 4);
    // The format fields say PCM, one channel, rate, bytes per second, 2 bytes per frame and 16
    // bits per sample.
    PutLe(h, 1, 2);
    PutLe(h, 1, 2);
    PutLe(h, static_cast<uint32_t>(rate), 4);
    PutLe(h, static_cast<uint32_t>(rate) * 2, 4);
    PutLe(h, 2, 2);
    PutLe(h, 16, 2);
    h += "data";
    PutLe(h, static_cast<uint32_t>(data), 4);
    out.seekp(0);
    out.write(h.data(), 44);
    out.close();
    // Tested after close, because buffered bytes may fail to reach the disk only then.
    ok = !out.fail();
  }
  if (!ok) {
    out.close();
    std::filesystem::remove(path, ec);  // no incomplete wave left behind
  }
  return ok;
}

bool AddSentenceSound(Builder& b, std::string& label, std::string& definition) {
  BuilderState& st = b.st;
  if (st.Project.ProjectFile.empty()) {
    b.ui.MessageBox(kNoProject, kAppTitle, MsgIcon::Exclamation, MsgButtons::OK);
    return false;
  }
  if (label.empty()) {
    LabelQuestion q;
    q.cancelCaption = "&Cancel";
    q.prompt = "Enter label for sentence";
    q.explanation = LabelExplanation("Sonaplex 4", kSentenceSound, true);
    // The answer goes into the caller's string; an empty one ends the call before a handle is
    // taken.
    label = AskLabel(b, q).label;
  }
  if (label.empty()) return false;
  int32_t handle;
  std::string err;
  if (!TakeNextHandle(st, &handle, &err)) {
    b.ui.MessageBox(err, "Project internal error", MsgIcon::Stop, MsgButtons::OK);
    return false;
  }
  SoundEntry s;
  s.Handle = handle;
  s.Type = kSentenceSound;
  s.SrcDateTime = NowDateTime();
  s.Checked = true;
  s.CmpType = "0";
  s.CmpRate = 0;
  s.Volume = 0;
  s.Normalize = true;
  s.PostFilterEnable = true;
  s.Comment = definition;
  // Appended before the label is confirmed, because ConfirmDuplicateLabels gets the position n; a
  // refusal removes the entry again.
  st.Sounds.Append(s);
  const int n = st.Sounds.Count();
  if (!ConfirmDuplicateLabels(b, label, n, true)) {
    st.Sounds.Remove(n);
    return false;
  }
  for (int j = 1; j < n; ++j) {
    // A new sentence sharing a label with an earlier sound starts unchecked, so
    // ResolveSentenceLabel goes on preferring a checked earlier one.
    if (st.Sounds[j].LabelName == st.Sounds[n].LabelName) st.Sounds[n].Checked = false;
  }
  b.soundList.FillSoundList();
  ListView& list = b.ui.FileList();
  b.soundList.SelectAllItems(list, false);
  // The list may show fewer rows than there are sounds, so the row is selected only if it exists.
  if (n <= list.RowCount()) {
    list.EnsureVisible(n);
    list.SetSelected(n, true);
  }
  MarkProjectChanged(st.Project);
  RenameDerivedFiles(b);
  return true;
}

void AddSilenceSentences(Builder& b) {
  static const char* const kSilences[][2] = {
      {"msg_sil20", "$20   #20 msec"},       {"msg_sil40", "$40   #40 msec"},
      {"msg_sil75", "$75   #75 msec"},       {"msg_sil100", "$100 #100 msec"},
      {"msg_sil160", "$160 #160 msec"},     {"msg_sil200", "$200 #200 msec"},
      {"msg_sil400", "$400 #400 msec"},     {"msg_sil800", "$800 #800 msec"},
      {"msg_sil1600", "$1600 #1600 msec"}, {"msg_sil3200", "$3200 #3200 msec"},
  };
  for (const auto& row : kSilences) {
    // Copies are needed because AddSentenceSound takes strings it may change.
    std::string label = row[0], def = row[1];
    // The first refusal ends the series; sentences added before it stay in the project.
    if (!AddSentenceSound(b, label, def)) return;
  }
}

}  // namespace builder
