// SPDX-License-Identifier: GPL-2.0-or-later
// Application preferences: small settings files, one per preference
// domain ("org.vantryx.vantryx.helper"), holding "key = value" lines.
// Blank lines and lines starting with '#' are ignored; a key given twice
// keeps its last value. The folder is $VANTRYX_PREFS_DIR when set, else
// /etc/vantryx; the file is "<domain>.conf".
//
// A missing file, an unreadable one, one larger than 64 KiB or a domain
// that is not a plain file name reads as "no value": a preference is an
// optional setting, never a reason to stop.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vxprefs {

// The file that holds the domain's values, or empty for a bad domain name.
std::string DomainFile(const std::string& domain);

// The text value of key, if the domain's file gives one.
std::optional<std::string> GetString(const std::string& domain, const std::string& key);

// A boolean value: "1", "true", "yes", "on" are true and "0", "false",
// "no", "off" false (in any case); anything else is no value.
std::optional<bool> GetBool(const std::string& domain, const std::string& key);

// A count: decimal digits only, at most UINT32_MAX; anything else is no
// value.
std::optional<uint32_t> GetUnsigned(const std::string& domain, const std::string& key);

}  // namespace vxprefs
