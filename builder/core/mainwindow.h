// The main window's logic that is not a command: the refresh tick that keeps
// tools, title and sound box in step with the project, and the reactions of
// the sound list and the two description boxes.
#pragma once

#include <string>

namespace builder {

struct Builder;

/// One 300 ms tick: enables the project's tools and frames, counts
/// `TimeoutTicks` down, keeps the title, hands a tenth of the sounds plus one
/// to the source-wave watch, and shows the single selected sound's comment.
void RefreshTick(Builder& b);

/// Key codes and shift bits of the sound list's key-down event.
inline constexpr int kKeyUp = 38;
inline constexpr int kKeyDown = 40;
inline constexpr int kShiftMask = 1, kCtrlMask = 2, kAltMask = 4;
/// Mouse button of the sound list's mouse-up event.
inline constexpr int kRightButton = 2;

/// Ctrl+Up and Ctrl+Down (Ctrl alone) move the selected sounds, except
/// while a command runs; the key is left to the list either way.
void OnFileListKeyDown(Builder& b, int keyCode, int shift);
/// A double click starts the wave editor like the Edit command, except that
/// a sentence or a MIDI sound not yet encoded starts nothing.
void OnFileListDoubleClick(Builder& b);
/// A right click opens the pop-up menu "miPopup" at the mouse.
void OnFileListMouseUp(Builder& b, int button, int x, int y);
/// The user changed row `row`'s check box: the sound follows, and checking
/// it unchecks every other sound with the same label. While a command runs
/// the box is set back.
void OnItemCheck(Builder& b, int row);
/// Shows `Description` in txtProject, enabled, without counting as an edit.
void ShowProjectText(Builder& b);
/// txtProject's text changed.
void OnProjectTextChanged(Builder& b, const std::string& text);
/// txtSound's text changed: stored in the current sound unless the core is
/// filling the box itself; while a command runs the box is set back.
void OnSoundTextChanged(Builder& b, const std::string& text);
/// A description box gained (true) or lost the focus: Cut, Copy and Paste
/// follow at once.
void OnDescriptionFocus(Builder& b, bool gained);

}  // namespace builder
