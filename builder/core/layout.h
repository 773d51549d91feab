// The main window's resize rules: the right column follows the window's
// centre, the list frame fills what is left of it, and no pane is ever
// smaller than at start-up. In the window's units (twips, 15 to a pixel).
#pragma once

namespace builder {

struct PaneRect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const PaneRect&) const = default;
};

/// The resizable panes; the two text boxes and the list sit inside their
/// frames, in frame coordinates.
struct PaneLayout {
  PaneRect fileListFrame, fileList;
  PaneRect projectFrame, projectText;
  PaneRect soundFrame, soundText;
  bool operator==(const PaneLayout&) const = default;
};

/// Inner size of the window at start-up.
inline constexpr int kStartInnerWidth = 12030;
inline constexpr int kStartInnerHeight = 7185;

/// The panes as the window is designed, at its start-up size.
PaneLayout StartUpPanes();

/// The panes for an inner size of `width` x `height`, from the start-up
/// panes and size. At the start-up size it gives the start-up panes back.
PaneLayout LayoutPanes(const PaneLayout& start, int startWidth, int startHeight, int width, int height);

}  // namespace builder
