// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/filemasks.h"

#include <fnmatch.h>

#include <cstdint>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/src/core/textconv.h"

namespace omvl {
namespace {

constexpr char kRecursiveMark[] = "\r:r";
// More masks than any list a user writes: a list without its end.
constexpr uint32_t kMaskLimit = 1000000;

bool Like(const std::string& pattern, const std::string& text, int flags = 0) {
  return fnmatch(pattern.c_str(), text.c_str(), flags | FNM_CASEFOLD) == 0;
}

// The next text of the list, and where the one after it starts; false at
// the list's end.
bool NextText(char mode, const void** list, std::string* text, uint32_t* rc) {
  if (mode == OMVL::STR_TYPE_UTF16) {
    const auto* p = static_cast<const char16_t*>(*list);
    if (!*p) return false;
    size_t n = 0;
    while (p[n]) ++n;
    if (!Utf16ToUtf8(std::u16string(p, n), text)) {
      *rc = OMVL::OMVL_E_BAD_PARAMETER;
      return false;
    }
    *list = p + n + 1;
    return true;
  }
  const auto* p = static_cast<const char*>(*list);
  if (!*p) return false;
  *text = p;
  *list = p + text->size() + 1;
  return true;
}

}  // namespace

uint32_t ReadFileMasks(char mode, const void* list, std::vector<FileMask>* out) {
  if (!list) return 0;
  for (uint32_t guard = 0; guard < kMaskLimit; ++guard) {
    std::string text;
    uint32_t rc = 0;
    if (!NextText(mode, &list, &text, &rc)) return rc;
    FileMask m;
    const size_t mark = sizeof kRecursiveMark - 1;
    if (text.size() >= mark && text.compare(text.size() - mark, mark, kRecursiveMark) == 0) {
      text.resize(text.size() - mark);
      m.recursive = true;
    }
    for (char& c : text)
      if (c == '\\') c = '/';
    m.path = text.find('/') != std::string::npos;
    if (m.path && text[0] != '/') text.insert(0, "/");
    m.pattern = text;
    if (!text.empty()) out->push_back(m);
  }
  return OMVL::OMVL_E_BAD_PARAMETER;
}

bool MaskNames(const FileMask& m, const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  if (!m.path) return Like(m.pattern, name);
  if (Like(m.pattern, path, FNM_PATHNAME)) return true;
  if (!m.recursive) return false;
  const size_t cut = m.pattern.rfind('/');
  const std::string folder = cut == 0 ? "/" : m.pattern.substr(0, cut);
  if (!Like(m.pattern.substr(cut + 1), name)) return false;
  // Any folder above the entry may be the one the rest names.
  for (size_t at = path.rfind('/'); at != std::string::npos && at > 0; at = path.rfind('/', at - 1))
    if (Like(folder, path.substr(0, at), FNM_PATHNAME)) return true;
  return folder == "/";
}

bool AnyMaskNames(const std::vector<FileMask>& masks, const std::string& path) {
  for (const FileMask& m : masks)
    if (MaskNames(m, path)) return true;
  return false;
}

}  // namespace omvl
