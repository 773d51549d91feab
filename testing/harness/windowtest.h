// Helpers of the GUI programs' window tests: answers to modal windows that the
// code under test opens, waits, file dialogs and buttons (library testharness_gui).
#pragma once

#include <QWidget>
#include <functional>
#include <string>

namespace th::gui {

/// Runs `act` on the next modal window that opens (within a few seconds),
/// while the code that opened it waits in its own event loop.
void WhenModal(std::function<void(QWidget* modal)> act);

/// Lets events run until `done` holds or `ms` have passed; its last answer. The
/// default is generous: a loaded machine under the sanitizers is slow.
bool WaitFor(const std::function<bool()>& done, int ms = 20000);

/// Chooses `path` in an open file dialog and confirms it, again until the
/// dialog has taken it (its folder is read on a thread of its own).
void ChooseFile(QWidget* fileDialog, const std::string& path);

/// Clicks the button with this object name inside `parent`.
void Click(QWidget* parent, const char* objectName);

}  // namespace th::gui
