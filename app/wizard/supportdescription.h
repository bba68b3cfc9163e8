// SPDX-License-Identifier: GPL-2.0-or-later
// The text of the CoreStorage sheet: "CoreStorageSupportInfo", in which the
// first "<...>" becomes a link to "CoreStorageSupportURL" (the brackets
// dropped) when that is a valid URL; otherwise the text stays plain.
#pragma once
#include <string>

namespace vxapp {

struct SupportDescription {
  std::string before;
  // Empty when there is no link.
  std::string linkText;
  std::string url;
  std::string after;
};

SupportDescription MakeSupportDescription(const std::string& info, const std::string& url);
// From the localized texts.
SupportDescription CoreStorageSupportDescription();

// Whether text is a URL with a scheme and something after it, as a link
// may point at.
bool IsValidUrl(const std::string& text);

}  // namespace vxapp
