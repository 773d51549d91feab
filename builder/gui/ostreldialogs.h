// The second family's build options dialog `frmBuildOptionsOstrel`.
#pragma once

namespace builder {
struct Builder;
}

namespace builder::gui {

class BuilderWindow;

/// Registers `frmBuildOptionsOstrel` with the main window.
void RegisterOstrelBuildDialogs(BuilderWindow& window);

}  // namespace builder::gui
