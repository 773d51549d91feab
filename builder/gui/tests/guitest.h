// Helpers of the builder's window tests: those of every GUI program's tests
// (testing/harness/windowtest.h) and screenshots among the builder's artifacts.
#pragma once

#include <QWidget>
#include <string>

#include "windowtest.h"
#include "program.h"

namespace builder::gui::test {

using th::gui::ChooseFile;
using th::gui::Click;
using th::gui::WaitFor;
using th::gui::WhenModal;

/// Saves a picture of `widget` as `name`.png among the test artifacts.
void Screenshot(QWidget* widget, const std::string& name);

}  // namespace builder::gui::test
