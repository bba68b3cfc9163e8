// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the user's exclusion masks in the form the file-system
// library takes them: paths inside this volume, '/'-separated, without the
// files every copy leaves out anyway, each at most once, recursive ones
// marked with "\r:r", as one multi-string.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/stub1/model/part/maskitem.h"
#include "engine/stub1/model/part/part.h"
#include "mirel/errorcodes.h"
#include "unitext/unitext.h"

namespace {

// This is matched after backslashes have become slashes and without regard to case, so " \S" at
// the end of a mask counts as well.
constexpr char kRecursiveSwitch[] = " /s";
constexpr char kRecursiveMark[] = "\r:r";
// Entries must be written in the form Normalised produces, with a leading slash and no double or
// trailing one, because they are compared with a path that has already been through it.
const char* const kSkippedByDefault[] = {"/pagefile.sys", "/hiberfil.sys"};
// An exclusion path converted from the host's text: at most this many
// bytes with the terminator.
constexpr size_t kConvertedPathBytes = 1024;

std::string Separator() { return std::string(80, '#'); }

// The mask as a path inside this volume; false when it names another
// volume (another drive letter, a network share).
bool InsideVolume(const std::string& mask, uint16_t letter, std::string* path) {
  const char first = mask.empty() ? '\0' : mask[0];
  const char upper = (first >= 'a' && first <= 'z') ? char(first - 'a' + 'A') : first;
  if (mask.size() >= 2 && mask[1] == ':' && upper >= 'C' && upper <= 'Z') {
    if (letter != uint16_t(upper)) return false;
    std::string rest = mask.substr(2);
    if (rest.empty() || (rest[0] != '/' && rest[0] != '\\')) rest.insert(0, "/");
    *path = rest;
    return true;
  }
  // Exactly two leading separators mark a network share. Three or more are taken as a local path,
  // whose extra slashes Normalised later removes.
  if (mask.size() >= 3 && mask[0] == '\\' && mask[1] == '\\' && mask[2] != '\\') return false;
  if (mask.size() >= 3 && mask[0] == '/' && mask[1] == '/' && mask[2] != '/') return false;
  // A mask with a slash further in is anchored at the root, so "docs/a" becomes "/docs/a". One
  // without any slash, such as "*.tmp", stays a bare name.
  const size_t slash = mask.find('/');
  *path = (slash != std::string::npos && slash != 0) ? "/" + mask : mask;
  return true;
}

// "/a//b/" becomes "/a/b"; nothing but slashes becomes "/".
std::string Normalised(const std::string& path) {
  // A bare name pattern must not gain a leading slash, which would turn it into a path at the
  // root.
  if (path.find('/') == std::string::npos) return path;
  std::string out;
  size_t at = 0;
  // Running up to and including the size handles the last component, where the end of the string
  // stands in for a slash. An empty component adds nothing, and that is how double and trailing
  // slashes vanish.
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    if (next > at) out += "/" + path.substr(at, next - at);
    at = next + 1;
  }
  return out.empty() ? "/" : out;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

// Takes one mask through the volume check, slash conversion, switch removal, normalisation and
// duplicate check, in that order, since the later comparisons rely on the cleaned form. A rejected
// mask still returns JRV_OK so that the caller goes on with the next one; errors are kept for bad
// arguments and lack of memory.
JRV_STATUS CPartition::AddMaskToMasksListForOmvl(const char* mask, CPartition* part,
                                                 PtrsList<MaskItem>* list, int recursive) {
  if (!mask || !list) return JRV_E_BAD_PARAMETER;
  logprintf("%s -> ", mask);
  std::string path;
  // 256 lies outside the letters, so without a partition a mask with a drive letter from C to Z is
  // rejected.
  const uint16_t letter = part ? part->GetLetter() : 256;
  if (!InsideVolume(mask, letter, &path)) {
    logprintf("%s, rejected by letter\n", mask);
    return JRV_OK;
  }
  for (char& c : path)
    if (c == '\\') c = '/';
  const size_t n = path.size();
  // The switch has to go before normalising: "/tmp/ /s" is cut to "/tmp/", and only then can the
  // trailing slash be dropped to give "/tmp".
  if (n > 2 && EqualNoCase(path.substr(n - 3), kRecursiveSwitch)) {
    path.resize(n - 3);
    recursive = 1;
  }
  path = Normalised(path);
  for (const char* skipped : kSkippedByDefault)
    if (EqualNoCase(path, skipped)) {
      logprintf("%s, rejected cause skipped by default\n", path.c_str());
      return JRV_OK;
    }
  // The first entry for a path wins and keeps its own recursive flag; a later one that differs
  // only in case or in that flag is dropped.
  for (auto it = list->begin(); it.get(); it++)
    if (EqualNoCase(it->text, path)) {
      logprintf("%s, rejected cause already added\n", path.c_str());
      return JRV_OK;
    }
  auto* item = new (std::nothrow) MaskItem(path.c_str(), path.size(), recursive);
  // One branch serves both failures, as deleting a null pointer does nothing.
  if (!item || !list->addToTail(item).get()) {
    delete item;
    return JRV_E_NO_MEMORY;
  }
  logprintf("%s, accepted\n", path.c_str());
  return JRV_OK;
}

// Builds the list from both multi-strings, then flattens it into one zero-terminated block. The
// caller must preset the output pointer, because it is written only on success with at least one
// mask left. The caller owns the block and releases it with delete[], as char16_t for encoding 2
// and as char otherwise.
JRV_STATUS CPartition::GetMasksListForOmvl(const char* masks, const char* additional, const char*,
                                           int, void** out, char encoding, uint32_t* size,
                                           int recursive) {
  if (!out) return JRV_E_BAD_PARAMETER;
  const std::string separator = Separator();
  const uint16_t letter = GetLetter();
  logprintf(
      "\n%s\nStart getting masks list for volume %c (Hard Disk %u, Partition %u, Offset "
      "0x%016llx):\n",
      separator.c_str(), letter >= 'A' && letter <= 'Z' ? char(letter) : '*', GetDiskNumber(),
      GetPartRelativeNumber(), static_cast<unsigned long long>(GetStart()));
  PtrsList<MaskItem> list;
  JRV_STATUS rc = JRV_OK;
  const struct {
    const char* strings;
    const char* title;
  } sources[] = {{masks, "\nMasks from user list:\n"},
                 {additional, "\nMasks from user additional list:\n"}};
  for (const auto& source : sources) {
    if (rc != JRV_OK || !source.strings || !source.strings[0]) continue;
    logprintf("%s", source.title);
    // Each string is followed by its terminator, and an empty string ends the multi-string.
    for (const char* m = source.strings; *m && rc == JRV_OK; m += std::strlen(m) + 1)
      rc = AddMaskToMasksListForOmvl(m, this, &list, recursive);
  }
  logprintf("\nThe result masks list:\n");
  if (rc == JRV_OK && list.getCount() != 0) {
    std::vector<std::string> texts;
    // The count starts at one for the final empty string. "/a" plus a recursive "/b" needs 1 + 3 +
    // 6 = 10, as the mark adds three characters.
    uint32_t total = 1;
    for (auto it = list.begin(); it.get(); it++) {
      logprintf("%s\n", it->text.c_str());
      texts.push_back(it->text + (it->recursive ? kRecursiveMark : ""));
      total += static_cast<uint32_t>(texts.back().size()) + 1;
    }
    if (size) *size = total;
    if (encoding == 2) {
      // The total was counted in UTF-8 bytes, which is enough here because UTF-16 never needs more
      // units than UTF-8 needs bytes. Zero-filling supplies every terminator, so the copies below
      // move only the text.
      auto* wide = new (std::nothrow) char16_t[total]();
      if (!wide) {
        rc = JRV_E_NO_MEMORY;
      } else {
        size_t at = 0;
        for (const std::string& t : texts) {
          std::vector<char16_t> one(t.size() + 1);
          const int units = utf8stoutf16s(one.data(), t.c_str(), static_cast<uint32_t>(one.size()));
          // The position stays where it is, since an empty string at this point would end the
          // multi-string early.
          if (units < 0) continue;  // a mask that does not convert is left out
          std::memcpy(wide + at, one.data(), size_t(units) * sizeof(char16_t));
          at += size_t(units) + 1;
        }
        *out = wide;
      }
    } else {
      auto* bytes = new (std::nothrow) char[total]();
      if (!bytes) {
        rc = JRV_E_NO_MEMORY;
      } else {
        size_t at = 0;
        for (const std::string& t : texts) {
          std::memcpy(bytes + at, t.c_str(), t.size());
          at += t.size() + 1;
        }
        *out = bytes;
      }
    }
  }
  logprintf("\nEnd getting masks list, err = 0x%x\n%s\n", rc, separator.c_str());
  return rc;
}

// Returns a new[] copy that the caller owns. Null comes back only for null input or lack of
// memory; text that is neither UTF-8 nor convertible gives an empty string.
char* CPartition::DuplicateExcludePath(const char* path) {
  if (!path) return nullptr;
  std::string text;
  bool valid = true;
  // Walks the text one character at a time, and the first length that is not positive marks the
  // whole path as something other than UTF-8.
  for (const char* p = path; *p;) {
    const int n = utf8len(p, static_cast<uint32_t>(std::strlen(p)));
    if (n <= 0) {
      valid = false;
      break;
    }
    p += n;
  }
  if (valid) {
    text = path;
  } else {
    // An old exclusion file may hold the host's own multibyte text.
    char converted[kConvertedPathBytes] = {};
    if (mbstoutf8s(converted, path, sizeof converted) >= 0) text = converted;
  }
  auto* copy = new (std::nothrow) char[text.size() + 1];
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}
