// Helpers of the window tests: a builder window over the shell's services,
// answers to modal windows that the code under test opens, waits and
// screenshots.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "program.h"

namespace builder::gui::test {

/// Runs `act` on the next modal window that opens (within a few seconds),
/// while the code that opened it waits in its own event loop.
void WhenModal(std::function<void(QWidget* modal)> act);

/// Lets events run until `done` holds or `ms` have passed; its last answer.
bool WaitFor(const std::function<bool()>& done, int ms = 3000);

/// Saves a picture of `widget` as `name`.png among the test artifacts.
void Screenshot(QWidget* widget, const std::string& name);

/// Chooses `path` in an open file dialog and confirms it, again until the
/// dialog has taken it (its folder is read on a thread of its own).
void ChooseFile(QWidget* fileDialog, const std::string& path);

/// Clicks the button with this object name inside `parent`.
void Click(QWidget* parent, const char* objectName);

}  // namespace builder::gui::test
