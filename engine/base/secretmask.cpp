// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/secretmask.h"

#include <algorithm>
#include <cstring>

void MaskSecretField(void* field, size_t size) {
  if (!field || size == 0) return;
  auto* p = static_cast<char*>(field);
  if (p[0] == '\0') {
    std::memset(p, 0, size);
    return;
  }
  std::memset(p, 0, size);
  const size_t n = std::min(size - 1, sizeof(kSecretMask) - 1);
  std::memcpy(p, kSecretMask, n);
}

void MaskNetCredentials(void* credentials) {
  if (!credentials) return;
  auto* p = static_cast<uint8_t*>(credentials);
  MaskSecretField(p + kNetCredentialsPassword.offset, kNetCredentialsPassword.size);
}

namespace {

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// A user-info part ends at the first character that cannot belong to an
// authority; the password is what lies between its first ':' and the last
// '@' before that end.
bool IsAuthorityEnd(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
         c == '"' || c == '\0';
}

}  // namespace

std::string ScrubUrlCredentials(std::string_view text, bool* changed) {
  std::string out;
  out.reserve(text.size());
  bool any = false;
  size_t i = 0;
  while (i < text.size()) {
    const size_t sep = text.find("://", i);
    if (sep == std::string_view::npos) break;
    // The scheme must be at least one scheme character right before "://".
    if (sep == 0 || !IsSchemeChar(text[sep - 1])) {
      out.append(text.substr(i, sep + 3 - i));
      i = sep + 3;
      continue;
    }
    const size_t start = sep + 3;
    size_t end = start;
    while (end < text.size() && !IsAuthorityEnd(text[end])) ++end;
    const std::string_view auth = text.substr(start, end - start);
    const size_t at = auth.rfind('@');
    const size_t colon = at == std::string_view::npos ? at : auth.find(':');
    out.append(text.substr(i, start - i));
    if (at != std::string_view::npos && colon != std::string_view::npos && colon < at) {
      out.append(auth.substr(0, colon + 1));
      out.append(kSecretMask);
      out.append(auth.substr(at));
      any = true;
    } else {
      out.append(auth);
    }
    i = end;
  }
  out.append(text.substr(i));
  if (changed) *changed = any;
  return out;
}
