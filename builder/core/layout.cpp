/*
 * Computes where the panes go for a given window size, without touching a window. LayoutPanes
 * starts from a copy of the start-up panes and replaces only the edges that move. The list frame's
 * width is derived from the right column's left edge, and the split between the two right-hand
 * frames from the list frame's height, so those steps must keep their order.
 */
#include "layout.h"

#include "numtext.h"

namespace builder {

namespace {

int Round(double v) { return static_cast<int>(RoundHalfEven(v)); }

}  // namespace

PaneLayout StartUpPanes() {
  PaneLayout p;
  p.fileListFrame = {0, 720, 8175, 6015};
  p.fileList = {120, 240, 7960, 5655};
  p.projectFrame = {8160, 720, 3855, 3015};
  p.projectText = {120, 480, 3615, 2175};
  p.soundFrame = {8160, 3960, 3855, 2775};
  p.soundText = {120, 480, 3615, 2055};
  return p;
}

PaneLayout LayoutPanes(const PaneLayout& s, int w0, int h0, int w, int h) {
  PaneLayout p = s;
  const double half = w / 2.0, half0 = w0 / 2.0;

  // The left edge and the width each take half of the extra width: 1000 units more than at
  // start-up move the column from 8160 to 8660 and widen it from 3855 to 4355.
  int left = Round(half + (s.projectFrame.left - half0));
  if (left < s.projectFrame.left) left = s.projectFrame.left;
  p.projectFrame.left = p.soundFrame.left = left;

  int frameWidth = Round(half + (s.projectFrame.width - half0));
  int textWidth = frameWidth + (s.projectText.width - s.projectFrame.width);
  // Frame and text fall back together, which keeps the margin between them.
  if (frameWidth < s.projectFrame.width || textWidth < s.projectText.width) {
    frameWidth = s.projectFrame.width;
    textWidth = s.projectText.width;
  }
  p.projectFrame.width = p.soundFrame.width = frameWidth;
  p.projectText.width = p.soundText.width = textWidth;

  int listFrameWidth = left + (s.fileListFrame.width - s.projectFrame.left);
  if (listFrameWidth < s.fileListFrame.width) listFrameWidth = s.fileListFrame.width;
  p.fileListFrame.width = listFrameWidth;
  p.fileList.width = listFrameWidth + (s.fileList.width - s.fileListFrame.width);

  int frameHeight = h + (s.fileListFrame.height - h0);
  int listHeight = h + (s.fileList.height - h0);
  if (frameHeight < s.fileListFrame.height || listHeight < s.fileList.height) {
    frameHeight = s.fileListFrame.height;
    listHeight = s.fileList.height;
  }
  p.fileListFrame.height = frameHeight;
  p.fileList.height = listHeight;

  // The split keeps its fraction of the list frame's height.
  const float ratio = static_cast<float>(s.soundFrame.top - s.fileListFrame.top) /
                      static_cast<float>(s.fileListFrame.height);
  // With 1000 units more height the list frame is 7015 high, and 720 + 7015 * 3240 / 6015 rounds
  // to a split at 4499.
  const int split = Round(s.fileListFrame.top + static_cast<float>(frameHeight) * ratio);
  p.soundFrame.top = split;
  // Taken as the remainder below the split, so the bottom edges of the list and sound frames agree
  // however the split was rounded.
  p.soundFrame.height = s.fileListFrame.top + frameHeight - split;
  p.soundText.height = p.soundFrame.height + (s.soundText.height - s.soundFrame.height);
  p.projectFrame.height = split + (s.projectFrame.height - s.soundFrame.top);
  p.projectText.height = p.projectFrame.height + (s.projectText.height - s.projectFrame.height);
  return p;
}

}  // namespace builder
