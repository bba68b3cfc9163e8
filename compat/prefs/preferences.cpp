// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/prefs/preferences.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vxprefs {

namespace {

// Looks up one key by reading the domain's settings file afresh on each call, so nothing is cached
// and an edit shows at the next lookup. GetBool and GetUnsigned take their text from GetString,
// which gets its path from DomainFile, and every failure along that chain ends as an empty
// optional. The limit below bounds how much of a file is held in memory.
constexpr std::streamsize kMaxFileSize = 64 * 1024;

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A domain names a file in the preferences folder and nothing else.
bool PlainName(const std::string& domain) {
  // The leading dot is refused here because dots are allowed below; that rules out "." and ".." as
  // well as hidden files.
  if (domain.empty() || domain.size() > 200 || domain[0] == '.') return false;
  return std::all_of(domain.begin(), domain.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

}  // namespace

std::string DomainFile(const std::string& domain) {
  if (!PlainName(domain)) return {};
  const char* dir = std::getenv("VANTRYX_PREFS_DIR");
  std::string folder = dir && *dir ? dir : "/etc/vantryx";
  if (folder.back() != '/') folder += '/';
  return folder + domain + ".conf";
}

std::optional<std::string> GetString(const std::string& domain, const std::string& key) {
  const std::string path = DomainFile(domain);
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is asked for: a file of exactly 65536 bytes passes, while getting
  // 65537 shows that it is too large.
  std::string text(kMaxFileSize + 1, '\0');
  in.read(text.data(), kMaxFileSize + 1);
  if (in.gcount() > kMaxFileSize) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  std::optional<std::string> value;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    // Splitting at the first '=' keeps later ones in the value, so "k = a=b" gives "a=b".
    if (Trim(t.substr(0, eq)) == key) value = Trim(t.substr(eq + 1));
  }
  return value;
}

std::optional<bool> GetBool(const std::string& domain, const std::string& key) {
  std::optional<std::string> v = GetString(domain, key);
  if (!v) return std::nullopt;
  std::string s = *v;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
  if (s == "0" || s == "false" || s == "no" || s == "off") return false;
  return std::nullopt;
}

std::optional<uint32_t> GetUnsigned(const std::string& domain, const std::string& key) {
  std::optional<std::string> v = GetString(domain, key);
  if (!v || v->empty() || !std::isdigit(static_cast<unsigned char>(v->front())))
    return std::nullopt;
  uint32_t n = 0;
  const char* end = v->data() + v->size();
  const auto [at, ec] = std::from_chars(v->data(), end, n);
  // "12ab" parses as 12 but stops short of the end, so both checks are needed.
  if (ec != std::errc() || at != end) return std::nullopt;
  return n;
}

}  // namespace vxprefs
