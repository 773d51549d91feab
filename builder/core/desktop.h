// What the builder hands to the desktop: its text viewer, web pages and its
// help file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace builder {

/// The desktop's opener in `windowsDir`, which shows a log or source in the
/// user's own viewer; "" when there is none.
std::string ChooseTextViewer(const std::string& windowsDir);

/// `address` as handed to the desktop: "http://" in front unless it begins
/// with "http" in either case.
std::string WebAddressToOpen(std::string_view address);

/// Opens `address` (completed as above) through `open`, which answers
/// whether the desktop took it.
bool OpenWebAddress(std::string_view address, const std::function<bool(const std::string&)>& open);

/// The maker's web page: the per-user setting "WebAddress" of section
/// "Configuration", or the maker's address when it is not set.
std::string MakerWebAddress();

/// The help file beside the program.
std::string HelpFilePath();

}  // namespace builder
