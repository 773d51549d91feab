// The per-sound compression options form as a model the window shows, and
// the procedures that put it into its default state and make its option
// controls agree with the chosen method.
#pragma once

#include <string>
#include <vector>

namespace builder {

struct Builder;

/// Method kinds carried by the entries of the method list.
enum MethodKind {
  kMethodQZL = 0,
  kMethodQZM = 1,
  kMethodQZ = 2,    ///< QZ-2 to QZ-6
  kMethodPCM = 3,   ///< 4-bit ADPCM and 8-bit PCM at every rate
  kMethodQZW = 4,
  kMethodQZP = 5,
};

/// State of one control of the form.
struct ControlState {
  bool enabled = true;
  bool visible = true;
};

struct CheckBoxState : ControlState {
  bool value = false;
};

struct ComboState : ControlState {
  std::vector<std::string> entries;
  int selected = -1;  ///< index into entries, -1 none
};

/// `frmCompressionInfo`: what its controls hold. Entries are counted from 0.
struct CompressionForm {
  struct Method {
    std::string text;  ///< "QZ-6  8K"
    int kind = 0;      ///< MethodKind, the entry's item data
  };
  bool loaded = false;  ///< its lists have been filled for the target
  std::vector<Method> methods;  ///< lstCompressionMethod
  int selectedMethod = -1;
  ComboState dynRange, preemphasis, deemphasis;  ///< "None", "Medium", "Max"
  CheckBoxState postFilter, silence, normalize;
  ControlState preemphasisTitle, deemphasisTitle;
};

/// Fills the form's method list for the family `target` and its three
/// option lists with "None", "Medium", "Max"; nothing is selected.
void FillMethodList(CompressionForm& form, int target);

/// The sound list's text of a method and rate: "4-BIT ADPCM" and "8-BIT
/// PCM" for the two PCM names, the rate as "  9.3K", "  16K" or "  8K", and
/// "QZH" shown as "QZ" ("QZ-4  9.3K").
std::string CompressionTypeText(const std::string& cmpType, int cmpRate);

/// Resets the form: the three option lists to "None", post filter and
/// silence ticked, the first method whose text begins "QZH-6" or "QZ-6"
/// selected, the controls made to agree. Loads the form first when needed.
/// False when the list holds no such method (the form is left as it was).
bool SetDefaultCompression(Builder& b);

/// Enables and shows the option controls that the selected method's kind
/// and the target family allow. Does nothing when no method is selected.
void UpdateCompressionControls(Builder& b);

/// Sounds the system alert before the project check asks about a wave.
void PlayAlertSound(Builder& b);

/// Shows the project's family on the main window, fills the method list for
/// it and resets the compression choices.
void ShowTarget(Builder& b);

}  // namespace builder
