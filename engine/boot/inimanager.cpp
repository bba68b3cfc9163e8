// SPDX-License-Identifier: GPL-2.0-or-later
// CIniManager: loading, the text rules of sections and key lines, and the
// write-back.
//
// Crash safety of the write-back, stated first: BOOT.INI is never
// overwritten in place. The new text goes into "/BOOTINI.NEW" and is read
// back; only then is "/BOOT.INI" renamed to "/BOOTINI.OLD", the new file
// renamed to "/BOOT.INI" and the old one deleted. Whatever write a crash
// cuts off, the volume holds BOOT.INI with the old or the new text, or,
// between the two renames, no BOOT.INI but the complete new text in
// BOOTINI.NEW and the old one in BOOTINI.OLD; RecoverBootIni, which runs
// before every load and save, names the new text BOOT.INI again.
#include "engine/boot/inimanager.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/baseobj.h"
#include "engine/base/guarded.h"
#include "engine/base/partbase.h"
#include "engine/base/progressteletype.h"
#include "engine/boot/bifind.h"
#include "engine/boot/checkwindows.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"

namespace {

constexpr char kIniPath[] = "/BOOT.INI";
constexpr char kNewPath[] = "/BOOTINI.NEW";
constexpr char kOldPath[] = "/BOOTINI.OLD";
constexpr char kDupPath[] = "/BOOTINI.DUP";  // a second name of BOOT.INI's own data
constexpr uint32_t kMessageUpdatingBootIni =
    729;  // "Updating 'boot.ini' file on Hard Disk %u, Partition %u ..."

bool IsBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 9 && u <= 13) || u == 32;
}
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// p at the first byte after the line's LF, or end.
char* NextLine(char* p, char* end) {
  while (p < end && *p != '\n') ++p;
  return p < end ? p + 1 : end;
}

bool SameName(const char* a, size_t length, const char* b) {
  return std::strlen(b) == length && strncasecmp(a, b, length) == 0;
}

bool IniExists(OMVL::CRWBlock* volume, const char* path) {
  tbi_FindData data{};
  return BI_FindFile(volume, path, data, nullptr);
}

uint32_t Rename(OMVL::CRWBlock* volume, const char* from, const char* to) {
  return OMVLRenameFile(volume, OMVL_NAME_UTF8, from, to);
}

// Whether two names are one file, as an interrupted rename may leave them
// on FAT: deleting one would free the other's clusters.
// Two names with different contents are two files. With equal contents
// they may be one file that a rename cut between its two directory
// writes left under both names on FAT: deleting one would free the
// clusters of the other, so the caller only renames such a leftover away.
bool SameFile(OMVL::CRWBlock* volume, const char* a, const char* b) {
  auto read = [&](const char* path, std::vector<char>* out) {
    COMVLFile* f = OMVLOpenFile(volume, OMVL_NAME_UTF8, path, "rb");
    if (!f) return false;
    out->assign(CIniManager::kCapacity + 1, 0);
    uint32_t done = 0;
    const bool ok =
        OMVLReadFile(f, out->data(), static_cast<uint32_t>(out->size()), &done) == 0 || done > 0;
    out->resize(done);
    OMVLCloseFile(f);
    return ok || done == 0;
  };
  std::vector<char> first, second;
  if (!read(a, &first) || !read(b, &second)) return true;
  return !first.empty() && first == second;
}

// Writes the text into the new file and reads it back.
uint32_t WriteNewFile(CNAFile* file, const char* text, uint32_t length) {
  if (file->OpenCreateFile(kNewPath, NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return JRV_E_FILE_IO;
  uint32_t rc = length ? file->WriteFile(text, length) : 0;
  if (rc == 0) rc = file->Flush();
  file->CloseFile();
  if (rc != 0) return JRV_E_WRITE_FILE;
  if (file->OpenCreateFile(kNewPath, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0)
    return JRV_E_WRITE_FILE;
  std::vector<char> back(length + 1, 0);
  const bool same = file->GetFileSize() == length &&
                    (length == 0 || file->ReadFile(back.data(), length) == 0) &&
                    std::memcmp(back.data(), text, length) == 0;
  file->CloseFile();
  return same ? JRV_OK : JRV_E_WRITE_FILE;
}

}  // namespace

uint32_t RecoverBootIni(OMVL::CRWBlock* volume) {
  const bool ini = IniExists(volume, kIniPath), fresh = IniExists(volume, kNewPath),
             old = IniExists(volume, kOldPath);
  if (!fresh && !old) return 0;
  if (!ini) {
    // The new text is complete whenever BOOT.INI is gone: it was read back
    // before the old file was renamed away.
    if (const uint32_t rc = Rename(volume, fresh ? kNewPath : kOldPath, kIniPath)) return rc;
    if (fresh && old && !SameFile(volume, kIniPath, kOldPath))
      return OMVLDeleteFile(volume, OMVL_NAME_UTF8, kOldPath);
    return 0;
  }
  // BOOT.INI is there: a new file is a write cut short (or a rename cut
  // between its two entries), the old one a delete cut short.
  uint32_t rc = 0;
  for (const char* leftover : {kNewPath, kOldPath}) {
    if (!IniExists(volume, leftover)) continue;
    const uint32_t st = SameFile(volume, kIniPath, leftover) && !IniExists(volume, kDupPath)
                            ? Rename(volume, leftover, kDupPath)
                            : OMVLDeleteFile(volume, OMVL_NAME_UTF8, leftover);
    if (st) rc = st;
  }
  return rc;
}

int CIniManager::Init(CPartitionBase* partition) {
  if (!partition) return 1;
  m_text.reset(new char[kCapacity + 1]());
  m_capacity = kCapacity;
  m_length = 0;
  m_partition = partition;
  m_viaVolume = partition->IsOmvlRequired(1, 0) ? 1 : 0;
  m_dirty = 0;
  OMVL::CRWBlock* block = partition->GetVolumeRWBlock(kVolumeForReading);
  if (!block) return 1;
  // A write-back that a crash cut short is finished first, while writing
  // is on; the partition is locked for it only when something is left.
  if (CBaseObj::IsWriteEnable() && (IniExists(block, kNewPath) || IniExists(block, kOldPath))) {
    partition->ReleaseVolumeRWBlock();
    if (OMVL::CRWBlock* writable = partition->GetVolumeRWBlock(RWBlockLoan{.lock = true})) {
      RecoverBootIni(writable);
      partition->ReleaseVolumeRWBlock();
    }
    block = partition->GetVolumeRWBlock(kVolumeForReading);
    if (!block) return 1;
  }
  int result = 1;
  char path[1024] = {};
  CNAFile* file = nullptr;
  tbi_FindData data{};
  if (CreateIniFile(m_viaVolume, block, path, &file) &&
      BI_FindFile(block, kIniPath, data, nullptr) && data.size <= kCapacity) {
    const auto size = static_cast<uint32_t>(data.size);
    if (file->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) == 0) {
      if (size == 0 || file->ReadFile(m_text.get(), size) == 0) {
        m_length = m_fileSize = size;
        result = 0;
      }
      file->CloseFile();
    }
  }
  delete file;
  partition->ReleaseVolumeRWBlock();
  if (result != 0 || m_length == 0) return result;
  // The blanks at the end become one line end: CR over the first, LF over
  // the second, as far as the run reaches.
  uint32_t run = m_length;
  while (run > 0 && IsBlank(m_text[run - 1])) --run;
  if (run < m_length) {
    const uint32_t blanks = m_length - run;
    m_text[run] = '\r';
    if (blanks >= 2) m_text[run + 1] = '\n';
    m_length = run + (blanks >= 2 ? 2 : 1);
    std::memset(m_text.get() + m_length, 0, kCapacity + 1 - m_length);
  }
  return 0;
}

int CIniManager::CreateIniFile(int viaVolume, OMVL::CRWBlock* volume, char* path, CNAFile** file) {
  if (!path || !file) return 0;
  *file = nullptr;
  // The host's own mount of the partition is never used: the file is
  // reached inside the volume.
  if (!viaVolume || !volume) return 0;
  std::strcpy(path, kIniPath);
  *file = CreateOMVLFile(volume);
  return *file ? 1 : 0;
}

void CIniManager::FindSection(const char* name, char*& start, char*& body, uint32_t& length) {
  start = body = nullptr;
  length = 0;
  if (!name || !m_text) return;
  char* const end = End();
  char* p = m_text.get();
  for (;;) {
    while (p < end && IsBlank(*p)) ++p;
    if (p >= end) return;
    if (*p != '[') {
      p = NextLine(p, end);
      continue;
    }
    char* q = p + 1;
    while (q < end && *q != ']' && !IsLineEnd(*q)) ++q;
    if (q >= end) return;
    if (*q != ']') {
      p = q;
      continue;
    }
    if (!SameName(p + 1, static_cast<size_t>(q - p - 1), name)) {
      p = NextLine(q, end);
      continue;
    }
    // The section runs to the first later line that starts with "[".
    char* s = NextLine(q, end);
    for (;;) {
      while (s < end && IsBlank(*s)) ++s;
      if (s >= end || *s == '[') break;
      s = NextLine(s, end);
    }
    start = p;
    body = q + 1;
    length = static_cast<uint32_t>(s - p);
    return;
  }
}

namespace {

// The next key line from p to end (comments, lines without "=" and lines
// with an empty key passed over); with a key, the next one with that key.
struct KeyLine {
  char* keyStart = nullptr;
  uint32_t keyLength = 0;
  char* valueStart = nullptr;
  uint32_t valueLength = 0;
  uint32_t lineLength = 0;
};

bool NextKeyLine(char* p, char* end, const char* key, KeyLine* out) {
  for (;;) {
    while (p < end && IsBlank(*p)) ++p;
    if (p >= end) return false;
    if (*p == ';' || *p == '#') {
      p = NextLine(p, end);
      continue;
    }
    char* q = p;
    while (q < end && *q != '=' && !IsLineEnd(*q)) ++q;
    if (q >= end) return false;
    if (*q != '=') {
      p = q;
      continue;
    }
    char* k = q;
    while (k > p && IsBlank(k[-1])) --k;
    const auto keyLength = static_cast<uint32_t>(k - p);
    if (keyLength == 0 || (key && !SameName(p, keyLength, key))) {
      p = NextLine(q, end);
      continue;
    }
    char* v = q + 1;
    while (v < end && IsBlank(*v) && !IsLineEnd(*v)) ++v;
    char* e = v;
    while (e < end && !IsLineEnd(*e)) ++e;
    char* valueEnd = e;
    if (e < end)
      while (valueEnd > v && IsBlank(valueEnd[-1])) --valueEnd;
    out->keyStart = p;
    out->keyLength = keyLength;
    out->valueStart = v;
    out->valueLength = static_cast<uint32_t>(valueEnd - v);
    out->lineLength = static_cast<uint32_t>(e - p);
    return true;
  }
}

}  // namespace

void CIniManager::FindValue(char* sectionStart, char* begin, uint32_t sectionLength,
                            const char* key, char*& keyStart, char*& valueStart,
                            uint32_t& valueLength, uint32_t& lineLength) {
  keyStart = valueStart = nullptr;
  valueLength = lineLength = 0;
  if (!sectionStart || !begin || !key) return;
  KeyLine line;
  if (!NextKeyLine(begin, sectionStart + sectionLength, key, &line)) return;
  keyStart = line.keyStart;
  valueStart = line.valueStart;
  valueLength = line.valueLength;
  lineLength = line.lineLength;
}

void CIniManager::GetString(const char* section, const char* key, char* out, uint32_t outSize,
                            const char* defaultValue) {
  if (!section || !key || !out || !defaultValue || outSize == 0) return;
  char *start = nullptr, *body = nullptr, *keyStart = nullptr, *value = nullptr;
  uint32_t length = 0, valueLength = 0, lineLength = 0;
  FindSection(section, start, body, length);
  if (start) FindValue(start, body, length, key, keyStart, value, valueLength, lineLength);
  if (!keyStart) {
    std::strncpy(out, defaultValue, outSize);
    out[outSize - 1] = 0;
    return;
  }
  const uint32_t n = valueLength < outSize - 1 ? valueLength : outSize - 1;
  std::memcpy(out, value, n);
  out[n] = 0;
}

bool CIniManager::Splice(char* p, uint32_t n, const char* bytes, uint32_t count) {
  const auto at = static_cast<uint32_t>(p - m_text.get());
  if (at > m_length || n > m_length - at) return false;
  const uint64_t newLength = uint64_t{m_length} - n + count;
  if (newLength > m_capacity) return false;
  std::memmove(p + count, p + n, m_length - at - n);
  if (count) std::memcpy(p, bytes, count);
  if (newLength < m_length) std::memset(m_text.get() + newLength, 0, m_length - newLength);
  m_length = static_cast<uint32_t>(newLength);
  m_text[m_length] = 0;
  return true;
}

int CIniManager::WriteString(const char* section, const char* key, const char* value,
                             const char* extra, int append) {
  if (!section || !key || !value || !m_text) return 1;
  return Guarded(1, 1, [&] {
    std::string line = std::string(key) + "=" + value;
    if (extra && *extra) line += std::string(" ") + extra;
    char *start = nullptr, *body = nullptr;
    uint32_t sectionLength = 0;
    FindSection(section, start, body, sectionLength);
    KeyLine found;
    if (start && !append && NextKeyLine(body, start + sectionLength, key, &found)) {
      // The line's own end stays.
      if (!Splice(found.keyStart, found.lineLength, line.data(),
                  static_cast<uint32_t>(line.size())))
        return 1;
    } else if (start) {
      char* const sectionEnd = start + sectionLength;
      char* last = sectionEnd;
      while (last > body && IsBlank(last[-1])) --last;
      char* lf = last;
      while (lf < sectionEnd && *lf != '\n') ++lf;
      const std::string added = lf < sectionEnd ? line + "\r\n" : "\r\n" + line + "\r\n";
      if (!Splice(lf < sectionEnd ? lf + 1 : sectionEnd, 0, added.data(),
                  static_cast<uint32_t>(added.size())))
        return 1;
    } else {
      std::string added;
      if (m_length) {
        if (!DoesItEndWithANewLine(m_text.get(), m_length)) added += "\r\n";
        added += "\r\n";
      }
      added += "[" + std::string(section) + "]\r\n" + line + "\r\n";
      if (!Splice(End(), 0, added.data(), static_cast<uint32_t>(added.size()))) return 1;
    }
    m_dirty = 1;
    return 0;
  });
}

int CIniManager::DoesItEndWithANewLine(const char* text, uint32_t length) {
  if (!text) return 0;
  for (uint32_t i = length; i > 0; --i) {
    if (text[i - 1] == '\n') return 1;
    if (!IsBlank(text[i - 1])) return 0;
  }
  return 0;
}

int CIniManager::EnumSectionValues(const char* section, t_EnumValues& cursor) {
  if (!cursor.sectionStart) {
    char *start = nullptr, *body = nullptr;
    uint32_t length = 0;
    FindSection(section, start, body, length);
    if (!start) {
      cursor = t_EnumValues{};
      return 1;
    }
    cursor.sectionStart = start;
    cursor.sectionBody = body;
    cursor.sectionLength = length;
    cursor.valueStart = body;
    cursor.valueLength = 0;
  }
  KeyLine line;
  if (!NextKeyLine(cursor.valueStart + cursor.valueLength,
                   cursor.sectionStart + cursor.sectionLength, nullptr, &line)) {
    cursor = t_EnumValues{};
    return 1;
  }
  cursor.keyStart = line.keyStart;
  cursor.keyLength = line.keyLength;
  cursor.valueStart = line.valueStart;
  cursor.valueLength = line.valueLength;
  return 0;
}

int CIniManager::ReplaceSectionKey(t_EnumValues& cursor, const char* key) {
  if (!key || !cursor.sectionLength || !cursor.keyStart || !cursor.keyLength || !cursor.valueStart)
    return 1;
  const auto n = static_cast<uint32_t>(std::strlen(key));
  if (!Splice(cursor.keyStart, cursor.keyLength, key, n)) return 1;
  const int64_t delta = int64_t{n} - cursor.keyLength;
  cursor.sectionLength = static_cast<uint32_t>(cursor.sectionLength + delta);
  cursor.valueStart += delta;
  cursor.keyLength = n;
  m_dirty = 1;
  return 0;
}

int CIniManager::ReplaceSectionValue(t_EnumValues& cursor, const char* value) {
  if (!value || !cursor.sectionLength || !cursor.valueStart) return 1;
  const auto n = static_cast<uint32_t>(std::strlen(value));
  if (!Splice(cursor.valueStart, cursor.valueLength, value, n)) return 1;
  cursor.sectionLength =
      static_cast<uint32_t>(cursor.sectionLength + (int64_t{n} - cursor.valueLength));
  cursor.valueLength = n;
  m_dirty = 1;
  return 0;
}

// The whole line goes, from its first byte through its own line end (CR
// LF or a lone LF); a last line without one takes the line end of the line
// above with it. No byte of a neighbouring line is touched.
int CIniManager::DeleteSectionEntry(t_EnumValues& cursor) {
  if (!cursor.sectionLength || !cursor.valueStart || !cursor.keyStart) return 1;
  char* const text = m_text.get();
  char* const floor = cursor.sectionBody ? cursor.sectionBody : cursor.sectionStart;
  char* lineStart = cursor.keyStart;
  while (lineStart > floor && lineStart[-1] != '\n') --lineStart;
  char* lineEnd = cursor.valueStart + cursor.valueLength;
  while (lineEnd < End() && *lineEnd != '\n') ++lineEnd;
  if (lineEnd < End()) {
    ++lineEnd;
  } else if (lineStart > floor && lineStart[-1] == '\n') {
    // The line above keeps no line end of its own.
    --lineStart;
    if (lineStart > text && lineStart[-1] == '\r') --lineStart;
  }
  const auto removed = static_cast<uint32_t>(lineEnd - lineStart);
  if (!Splice(lineStart, removed, nullptr, 0)) return 1;
  cursor.sectionLength -= removed;
  cursor.keyStart = lineStart;
  cursor.keyLength = 0;
  cursor.valueStart = lineStart;
  cursor.valueLength = 0;
  m_dirty = 1;
  return 0;
}

uint32_t CIniManager::SaveFile() {
  if (!m_partition || !m_text) return JRV_E_BAD_PARAMETER;
  OMVL::CRWBlock* block =
      m_viaVolume ? m_partition->GetVolumeRWBlock(RWBlockLoan{.lock = true}) : nullptr;
  if (m_viaVolume && !block) {
    const uint32_t rc = m_partition->GetLastError();
    return rc ? rc : JRV_E_INTERNAL;
  }
  char path[1024] = {};
  CNAFile* file = nullptr;
  uint32_t rc = JRV_OK;
  if (!CreateIniFile(m_viaVolume, block, path, &file)) {
    rc = JRV_E_BAD_PARAMETER;
  } else {
    rc = Guarded(uint32_t{JRV_E_NO_MEMORY}, uint32_t{JRV_E_INTERNAL}, [&]() -> uint32_t {
      RecoverBootIni(block);
      if (IniExists(block, kNewPath)) return JRV_E_FILE_IO;  // a leftover that cannot go
      uint32_t st = WriteNewFile(file, m_text.get(), m_length);
      if (st != JRV_OK) {
        OMVLDeleteFile(block, OMVL_NAME_UTF8, kNewPath);
        return st;
      }
      const bool had = IniExists(block, kIniPath);
      if (had && Rename(block, kIniPath, kOldPath) != 0) {
        OMVLDeleteFile(block, OMVL_NAME_UTF8, kNewPath);
        return JRV_E_WRITE_FILE;
      }
      if (Rename(block, kNewPath, kIniPath) != 0) {
        if (had) Rename(block, kOldPath, kIniPath);
        return JRV_E_WRITE_FILE;
      }
      if (had) OMVLDeleteFile(block, OMVL_NAME_UTF8, kOldPath);
      return JRV_OK;
    });
    if (rc == JRV_OK) {
      CStub1Teletype(0, kMessageUpdatingBootIni, m_partition->GetDiskNumber(),
                     m_partition->GetPartNumber());
      m_dirty = 0;
      m_fileSize = m_length;
    }
  }
  delete file;
  if (block) m_partition->ReleaseVolumeRWBlock();
  return rc;
}
