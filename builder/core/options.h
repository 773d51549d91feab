// The options dialog as a model: what its boxes hold when it opens, the
// check of a path box, Find, and what OK stores.
#pragma once

#include <string>
#include <vector>

namespace builder {

struct BuilderState;

/// The path boxes of the dialog.
enum class OptionsBox { KelvaneLibrary, OstrelLibrary, WaveEditor };

/// What the dialog's boxes hold.
struct OptionsForm {
  std::vector<std::string> ports;  ///< "Com 1" to "Com 16"
  std::string port;                ///< the port box's text
  std::vector<std::string> rates;  ///< "115200", "230400"
  std::string rate;                ///< the baud box's text
  std::string kelvaneLibrary, ostrelLibrary, waveEditor;
};

/// Title of the dialog's path messages.
inline constexpr const char* kOptionsTitle = "Options";
/// Title of Find's message.
inline constexpr const char* kFindLibraryTitle = "Find Library";

/// The form as the dialog opens: the settings in force, the port as
/// "Com " and its number, the stored rate.
OptionsForm LoadOptions(const BuilderState& state);

/// The message for a path box that fails its check (a library box that is
/// not empty and no folder, an editor box that is not empty and no file);
/// "" when it passes.
std::string CheckOptionsPath(OptionsBox box, const std::string& text);

/// Find for a library box: the registered folder, or "" with the message
/// to show in `message`.
std::string FindLibrary(OptionsBox box, std::string* message);

/// OK: the number the port text ends with and the number the rate text
/// begins with (rounded) become the port and rate; a text without a number
/// there keeps the old value. The three paths are stored as typed.
void ApplyOptions(const OptionsForm& form, BuilderState& state);

}  // namespace builder
