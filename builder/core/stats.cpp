/*
 * Adds up the count, length and size of compressed sounds and shows the totals as text in an
 * information dialog. Both commands go through one helper and differ in a single flag, which picks
 * check marks or the rows selected in the file list.
 */
#include "stats.h"

#include <cmath>
#include <cstdint>

#include "builder.h"
#include "numtext.h"

namespace builder {

namespace {

void ShowInfo(Builder& b, bool checked) {
  DialogRequest r;
  r.form = "frmInfo";
  r.caption = "Compressed Sounds Information";
  r.prompt = StatsText(b, checked);
  b.ui.ShowDialog(r);
}

}  // namespace

std::string StatsText(Builder& b, bool checked) {
  // Whole bytes and double seconds: a float total loses bytes past 2^24.
  int64_t count = 0, bytes = 0;
  double seconds = 0;
  ListView& list = b.ui.FileList();
  for (int i = 1; i <= b.st.Sounds.Count(); ++i) {
    const SoundEntry& s = b.st.Sounds[i];
    // A sound needs the chosen mark and a current compression, so figures left from an outdated
    // one stay out of the sums.
    if (!(checked ? s.Checked : list.Selected(i)) || !s.CmpCurrent) continue;
    ++count;
    seconds += s.CmpSeconds;
    bytes += s.CmpSize;
  }
  const std::string which = checked ? "check-marked" : "selected";
  if (count == 0) return "\r\n\r\nNo " + which + " sounds that are compressed!";
  // Sounds whose results gave no duration have no bit rate.
  const int64_t rate = seconds > 0 ? static_cast<int64_t>(std::floor(bytes * 8 / seconds + 0.5)) : 0;
  const std::string pad(15, ' ');
  const bool one = count == 1;
  std::string text = std::to_string(count) + " " + which;
  text += one ? " sound that is compressed:\r\n\r\n" : " sounds that are compressed:\r\n\r\n";
  text += pad + FormatFigure(seconds) + (one ? "  seconds\r\n" : "  total seconds\r\n");
  text += pad + std::to_string(bytes) + (one ? "  bytes\r\n" : "  total bytes\r\n");
  // The rate is rounded to the nearest whole: 1000 bytes in 3 seconds give 8000 / 3, shown as
  // 2667.
  return text + pad + std::to_string(rate) + "  bits per second";
}

void ShowStatsSelected(Builder& b) { ShowInfo(b, false); }
void ShowStatsChecked(Builder& b) { ShowInfo(b, true); }

}  // namespace builder
