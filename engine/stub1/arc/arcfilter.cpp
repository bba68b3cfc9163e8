// SPDX-License-Identifier: GPL-2.0-or-later
// The form of an archive location that may be shown or logged: an ftp or
// sftp location loses its user part ("ftp://user:password@host/path"
// becomes "ftp://host/path"). The result is the caller's own string, as
// long as the path it came from.
#include <strings.h>

#include <string>
#include <string_view>

#include "engine/stub1/arc/archive.h"

std::string CArchive::arcFilterCredentials(const char* path) {
  if (!path) return {};
  const std::string_view p(path);
  std::string_view prefix;
  if (strncasecmp(path, "ftp:/", 5) == 0)
    prefix = "ftp:/";
  else if (strncasecmp(path, "sftp:/", 6) == 0)
    prefix = "sftp:/";
  else
    return std::string(p);
  // The user part ends at the last at sign before the host's path: a
  // password may hold an at sign, and a file name after the host may too.
  size_t host = prefix.size();
  while (host < p.size() && (p[host] == '/' || p[host] == '\\')) ++host;
  const size_t pathStart = p.find_first_of("/\\", host);
  const std::string_view authority = p.substr(
      host, pathStart == std::string_view::npos ? std::string_view::npos : pathStart - host);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(p);
  std::string out(prefix);
  out += '/';
  out += p.substr(host + at + 1);
  return out;
}
