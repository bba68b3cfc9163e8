// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/filemasks.h"

#include <cstdint>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/src/core/textconv.h"
#include "compat/omvl/src/fat/fat_names.h"

namespace omvl {
namespace {

constexpr char kRecursiveMark[] = "\r:r";
// More masks than any list a user writes: a list without its end.
constexpr uint32_t kMaskLimit = 1000000;

// Text as the names of the volumes compare: UTF-16, letters in upper case
// beyond ASCII too ("\u00e9t\u00e9.txt" names a file FAT keeps as
// "\u00c9T\u00c9.TXT"). Text that is not UTF-8 is taken byte by byte.
std::u16string MaskFolded(const std::string& text) {
  std::u16string wide;
  if (!fat::Utf8ToUtf16(text, &wide)) wide.assign(text.begin(), text.end());
  for (char16_t& c : wide) c = fat::UpCase(c);
  return wide;
}

// '*' any run of characters, '?' one character; within a path neither
// reaches over a '/'. Every other character stands for itself.
bool MaskWildMatch(const std::u16string& pattern, const std::u16string& text, bool pathname) {
  size_t p = 0, t = 0;
  size_t starP = std::u16string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == text[t] || pattern[p] == u'?') &&
               !(pathname && text[t] == u'/' && pattern[p] != u'/')) {
      ++p;
      ++t;
    } else if (starP != std::u16string::npos && !(pathname && text[starT] == u'/')) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool Like(const std::string& pattern, const std::string& text, bool pathname = false) {
  return MaskWildMatch(MaskFolded(pattern), MaskFolded(text), pathname);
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
  if (Like(m.pattern, path, true)) return true;
  if (!m.recursive) return false;
  const size_t cut = m.pattern.rfind('/');
  const std::string folder = cut == 0 ? "/" : m.pattern.substr(0, cut);
  if (!Like(m.pattern.substr(cut + 1), name)) return false;
  // Any folder above the entry may be the one the rest names.
  for (size_t at = path.rfind('/'); at != std::string::npos && at > 0; at = path.rfind('/', at - 1))
    if (Like(folder, path.substr(0, at), true)) return true;
  return folder == "/";
}

bool AnyMaskNames(const std::vector<FileMask>& masks, const std::string& path) {
  for (const FileMask& m : masks)
    if (MaskNames(m, path)) return true;
  return false;
}

}  // namespace omvl
