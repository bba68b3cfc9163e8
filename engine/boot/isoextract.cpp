// SPDX-License-Identifier: GPL-2.0-or-later
// ISO 9660 extraction: the walk of the directory tree, the names of its
// records (Rock Ridge "NM" over the ISO identifier), the pattern match and
// the copy of a matched file's extent to its target.
//
// What the image says is never trusted: a record must fit its block and
// hold its identifier, a system use entry must fit its area, an extent
// must lie inside the image, and a folder is walked at most once. Such a
// damage refuses the walk (JRV_E_READ_FILE) rather than guessing.
#include "engine/boot/isoextract.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/base/guarded.h"
#include "engine/boot/isorecord.h"
#include "engine/platform/omvl/partfiles.h"
#include "polder/cnafile.h"
#include "prim/byteorder.h"

namespace isoextract {
namespace {

using isorecord::kBlockBytes;
using isorecord::kFlagMultiExtent;
using isorecord::kRecordMin;
using isorecord::kRootRecordAt;
using isorecord::ParseRecord;
using isorecord::Record;
constexpr uint64_t kDescriptorOffset = 16 * uint64_t{kBlockBytes};
constexpr uint32_t kCopyPiece = 2u << 20;
constexpr uint32_t kAttrSystem = 0x04;  // beside NAFILE_ATTR_HIDDEN, as the volumes keep it
constexpr uint32_t kHiddenSystem = NAFILE_ATTR_HIDDEN | kAttrSystem;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool SameText(const std::string& a, size_t aAt, const std::string& b, size_t count) {
  if (aAt + count > a.size() || count > b.size()) return false;
  for (size_t i = 0; i < count; ++i)
    if (Lower(a[aAt + i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return SameText(text, 0, prefix, prefix.size());
}

size_t LastSeparator(const std::string& text) {
  const size_t slash = text.rfind('/');
  return slash != std::string::npos ? slash : text.rfind('\\');
}

bool IsFolderPattern(const std::string& pattern) {
  return !pattern.empty() && pattern.back() == '*';
}

// The folder a folder pattern takes, with its trailing "/" ("/" for the
// whole image).
std::string PatternFolder(const std::string& pattern) {
  const size_t at = LastSeparator(pattern);
  return (at == std::string::npos ? std::string() : pattern.substr(0, at)) + "/";
}

// A short name of the image against a long one of the pattern: where the
// candidate has "/" the pattern skips to its own next "/", a blank of the
// pattern stands for "_", everything else must be equal.
bool MatchesTruncated(const std::string& pattern, const std::string& candidate) {
  size_t p = 0;
  for (char c : candidate) {
    if (c == '/') {
      p = pattern.find('/', p);
      if (p == std::string::npos) return false;
    } else {
      if (p >= pattern.size()) return false;
      const char want = pattern[p];
      if (Lower(want) != Lower(c) && !(want == ' ' && c == '_')) return false;
    }
    ++p;
  }
  return true;
}

// The Rock Ridge name: the first "NM" entry of version 1 (continuations
// are not followed). False when an entry runs past the area.
bool RockRidgeName(const Record& r, std::string& name) {
  name.clear();
  size_t at = 0;
  while (r.systemUseLength - at >= 4) {
    const uint8_t* e = r.systemUse + at;
    const size_t length = e[2];
    if (length == 0) break;
    if (length > r.systemUseLength - at) return false;
    if (e[0] == 'N' && e[1] == 'M' && e[3] == 1) {
      if (length > 5) name.assign(reinterpret_cast<const char*>(e + 5), length - 5);
      return true;
    }
    at += length;
  }
  return true;
}

// The name the record goes by: the ISO identifier without its version and
// one trailing dot, replaced by a non-empty Rock Ridge name. False when
// the record is damaged or its name could leave the folder it is in.
bool RecordName(const Record& r, std::string& name) {
  name.assign(reinterpret_cast<const char*>(r.id), r.idLength);
  const size_t version = name.rfind(';');
  if (version != std::string::npos) name.resize(version);
  if (!name.empty() && name.back() == '.') name.pop_back();
  std::string alternate;
  if (!RockRidgeName(r, alternate)) return false;
  if (!alternate.empty()) name = alternate;
  if (name.size() > kMaxName || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return c == 0 || IsSeparator(c); });
}

class Walk {
 public:
  Walk(CNAFile& image, CNAFile* target, std::string targetPath, std::string pattern, int hide)
      : m_image(image),
        m_target(target),
        m_targetPath(std::move(targetPath)),
        m_pattern(std::move(pattern)),
        m_folderPattern(IsFolderPattern(m_pattern)),
        m_hide(hide != 0),
        m_imageBytes(image.GetFileSize()) {}

  JRV_STATUS Root(const uint8_t* descriptor) {
    Record root;
    if (!ParseRecord(descriptor, kRootRecordAt, root)) return JRV_E_READ_FILE;
    return Folder("/", root.extent, root.length, 0);
  }
  bool found() const { return m_found; }

 private:
  bool InsideImage(uint32_t extent, uint32_t length) const {
    return uint64_t{extent} * kBlockBytes + length <= m_imageBytes;
  }

  // One folder: its blocks in turn, each record of a block handled even
  // after an error of an earlier one (the first error is kept).
  JRV_STATUS Folder(const std::string& path, uint32_t extent, uint32_t length, int depth) {
    if (depth > kMaxDepth || !InsideImage(extent, length)) return JRV_E_READ_FILE;
    // A folder reached twice is a loop (or a tree that claims one folder
    // in two places): refused before it is read again.
    if (!m_walked.insert(extent).second) return JRV_E_READ_FILE;
    std::vector<uint8_t> block(kBlockBytes);
    JRV_STATUS error = JRV_OK;
    for (uint32_t left = length, at = extent; error == JRV_OK && left > 0; ++at) {
      if (m_image.SetFilePointer(uint64_t{at} * kBlockBytes) != 0 ||
          m_image.ReadFile(block.data(), kBlockBytes) != 0)
        return JRV_E_READ_FILE;
      left -= std::min(left, kBlockBytes);
      error = Block(path, block.data(), depth);
    }
    return error;
  }

  JRV_STATUS Block(const std::string& path, const uint8_t* block, int depth) {
    JRV_STATUS error = JRV_OK;
    auto keep = [&error](JRV_STATUS rc) {
      if (error == JRV_OK) error = rc;
    };
    for (size_t at = 0; at + kRecordMin <= kBlockBytes && block[at] != 0; at += block[at]) {
      Record r;
      if (!ParseRecord(block, at, r)) return JRV_E_READ_FILE;
      if (r.isSelfOrParent()) continue;
      std::string name;
      if (!RecordName(r, name)) {
        keep(JRV_E_READ_FILE);
        continue;
      }
      if (name.empty()) continue;
      std::string candidate = path + name;
      if (r.isFolder()) candidate += '/';
      if (candidate.size() > kMaxImagePath) {
        keep(JRV_E_READ_FILE);
        continue;
      }
      if (r.isFolder()) {
        if (!Matches(m_pattern, candidate, path, name, true)) continue;
        const JRV_STATUS rc = Folder(candidate, r.extent, r.length, depth + 1);
        keep(rc);
        // One file asked for and found: the rest of this block is not
        // needed.
        if (rc == JRV_OK && m_found && !m_folderPattern) break;
        continue;
      }
      if (!Matches(m_pattern, candidate, path, name, false)) continue;
      keep(File(r, path, name));
    }
    return error;
  }

  // The target of a matched file: the caller's path, or for a folder
  // pattern the file's place below the pattern's folder, under the folder
  // of the caller's path.
  bool TargetOf(const std::string& path, const std::string& name, std::string& target) const {
    if (!m_folderPattern) {
      target = m_targetPath;
    } else {
      const size_t cut = LastSeparator(m_targetPath);
      // A folder pattern needs a folder to put the tree in.
      if (cut == std::string::npos) return false;
      const std::string below = path.substr(PatternFolder(m_pattern).size() - 1);
      target = m_targetPath.substr(0, cut) + below + name;
    }
    return target.size() <= kMaxTargetPath;
  }

  JRV_STATUS File(const Record& r, const std::string& path, const std::string& name) {
    m_found = true;
    if (!m_target) return JRV_OK;
    // A file recorded in several extents would come out as its last piece
    // only: refused rather than written wrong.
    if ((r.flags & kFlagMultiExtent) != 0 || !InsideImage(r.extent, r.length))
      return JRV_E_READ_FILE;
    std::string target;
    if (!TargetOf(path, name, target)) return JRV_E_WRITE_FILE;
    if (m_target->MakeDirForFile(target.c_str()) != 0) return JRV_E_WRITE_FILE;
    if (m_target->OpenCreateFile(target.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE,
                                 0) != 0) {
      // Without a leading "/" an existing target is kept as it is.
      if (m_pattern[0] != '/' &&
          m_target->OpenCreateFile(target.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) == 0) {
        m_target->CloseFile();
        return JRV_OK;
      }
      return JRV_E_WRITE_FILE;
    }
    JRV_STATUS rc = Copy(r);
    if (m_target->CloseFile() != 0 && rc == JRV_OK) rc = JRV_E_WRITE_FILE;
    if (rc == JRV_OK && m_hide) Hide(target);
    return rc;
  }

  JRV_STATUS Copy(const Record& r) {
    m_target->SetFileSize(r.length);  // a hint; the writes decide
    if (m_target->SetFilePointer(0) != 0) return JRV_E_WRITE_FILE;
    if (r.length > 0 && m_buffer.empty()) m_buffer.resize(std::min(r.length, kCopyPiece));
    uint64_t from = uint64_t{r.extent} * kBlockBytes;
    for (uint32_t left = r.length; left > 0;) {
      const uint32_t piece = std::min(left, kCopyPiece);
      if (m_buffer.size() < piece) m_buffer.resize(piece);
      if (m_image.SetFilePointer(from) != 0 || m_image.ReadFile(m_buffer.data(), piece) != 0)
        return JRV_E_READ_FILE;
      if (m_target->WriteFile(m_buffer.data(), piece) != 0) return JRV_E_WRITE_FILE;
      from += piece;
      left -= piece;
    }
    return JRV_OK;
  }

  // The file and every folder above it; what the target's file system
  // answers is not a reason to fail the extraction.
  void Hide(std::string path) {
    for (;;) {
      m_target->SetFileAttributes(path.c_str(), kHiddenSystem);
      const size_t cut = LastSeparator(path);
      if (cut == std::string::npos) return;
      path.resize(cut);
      if (path.empty()) return;
    }
  }

  CNAFile& m_image;
  CNAFile* m_target;
  const std::string m_targetPath;
  const std::string m_pattern;
  const bool m_folderPattern;
  const bool m_hide;
  const uint64_t m_imageBytes;
  bool m_found = false;
  std::set<uint32_t> m_walked;
  std::vector<uint8_t> m_buffer;
};

void Release(CNAFile* file) { delete file; }
using FilePtr = std::unique_ptr<CNAFile, decltype(&Release)>;

FilePtr NewFile(void* volume) {
  return FilePtr(volume ? CreateOMVLFile(static_cast<OMVL::CRWBlock*>(volume)) : CreateArcFile(),
                 &Release);
}

}  // namespace

bool Matches(const std::string& pattern, const std::string& candidate, const std::string& folder,
             const std::string& name, bool isFolder) {
  if (IsFolderPattern(pattern)) {
    // The folders on the way down to the pattern's folder and those inside
    // it; the files anywhere inside it. Compared with the folder's "/", so
    // that /BOOT/* leaves /BOOTX alone.
    const std::string inside = PatternFolder(pattern);
    if (isFolder) {
      const size_t common = std::min(candidate.size(), inside.size());
      return SameText(candidate, 0, inside, common);
    }
    return StartsWith(folder, inside) && name != "." && name != "..";
  }
  if (isFolder ? StartsWith(pattern, candidate)
               : candidate.size() == pattern.size() && StartsWith(candidate, pattern))
    return true;
  return pattern.size() >= candidate.size() && MatchesTruncated(pattern, candidate);
}

JRV_STATUS ExtractFromFiles(CNAFile& image, CNAFile* target, const char* targetPath,
                            const char* pattern, int* found, int hide) {
  if (found) *found = 0;
  if (!pattern || !*pattern) return JRV_E_BAD_PARAMETER;
  const bool copying = target && targetPath && *targetPath;
  return Guarded(JRV_STATUS{JRV_E_NO_MEMORY}, JRV_STATUS{JRV_E_BAD_PARAMETER}, [&]() -> JRV_STATUS {
    std::vector<uint8_t> descriptor(kBlockBytes);
    if (image.SetFilePointer(kDescriptorOffset) != 0 ||
        image.ReadFile(descriptor.data(), kBlockBytes) != 0)
      return JRV_E_READ_FILE;
    Walk walk(image, copying ? target : nullptr, copying ? targetPath : "", pattern, hide);
    const JRV_STATUS rc = walk.Root(descriptor.data());
    if (found) *found = walk.found() ? 1 : 0;
    if (rc != JRV_OK) return rc;
    return walk.found() ? JRV_OK : JRV_E_READ_FILE;
  });
}

}  // namespace isoextract

JRV_STATUS ExtractFileFromIso(void* imageVolume, const char* imagePath, void* targetVolume,
                              const char* targetPath, const char* pattern, int* found, int hide) {
  if (found) *found = 0;
  if (!imagePath || !pattern) return JRV_E_BAD_PARAMETER;
  isoextract::FilePtr image = isoextract::NewFile(imageVolume);
  if (!image) return JRV_E_READ_FILE;
  if (image->OpenCreateFile(imagePath, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0)
    return JRV_E_FILE_IO;
  isoextract::FilePtr target(nullptr, &isoextract::Release);
  const bool copying = targetPath && *targetPath;
  if (copying) {
    target = isoextract::NewFile(targetVolume);
    if (!target) {
      image->CloseFile();
      return JRV_E_NO_MEMORY;
    }
  }
  const JRV_STATUS rc =
      isoextract::ExtractFromFiles(*image, target.get(), targetPath, pattern, found, hide);
  image->CloseFile();
  return rc;
}
