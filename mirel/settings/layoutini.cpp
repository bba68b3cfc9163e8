// SPDX-License-Identifier: GPL-2.0-or-later
// Reading layout.ini into t_Layout.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "mirel/errorcodes.h"
#include "mirel/settings/layoutini.h"
#include "mirel/settings/layoutkeys.h"
#include "mirel/timezones.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const LAYOUT_STRING* MatchKeyName(const char* name, size_t len) {
  for (const LAYOUT_STRING* s = layout_strings_array; s->key != LK_END; ++s) {
    if (std::strlen(s->name) != len) continue;
    if (LayoutStartsWithNoCase(name, s->name)) return s;
  }
  return nullptr;
}

// Walks the text line by line and appends a node for each line that names
// a key. Lines without "=" or with an unknown name are skipped.
uint32_t ParseLines(__layout_list** head, const char* text) {
  const char* p = text;
  while (*p) {
    const char* lineEnd = std::strchr(p, '\n');
    if (!lineEnd) lineEnd = p + std::strlen(p);
    const void* eqp = std::memchr(p, '=', static_cast<size_t>(lineEnd - p));
    if (eqp) {
      const char* eq = static_cast<const char*>(eqp);
      const char* nameEnd = eq;
      while (nameEnd > p && IsBlank(nameEnd[-1])) --nameEnd;
      if (const LAYOUT_STRING* key = MatchKeyName(p, static_cast<size_t>(nameEnd - p))) {
        const char* value = eq + 1;
        while (value < lineEnd && IsBlank(*value)) ++value;
        const uint32_t st = AddPair(head, key->key, value, lineEnd);
        if (st) return st;
      }
    }
    p = *lineEnd ? lineEnd + 1 : lineEnd;
  }
  return JRV_OK;
}

void ReadNumber(const LayoutField& f, const char* text, t_Layout* layout) {
  // Cut to the field's width first, then the fallback, then the clamps.
  uint32_t v = get_layout_value(text, 0);
  if (f.at.bits == 0 && f.at.size < 4) v &= (1u << (8 * f.at.size)) - 1;
  if (v == 0) v = f.readFallback;
  if (v < f.min) v = f.min;
  if (f.max && v > f.max) v = f.max;
  SetLayoutNumber(layout, f.at, v);
}

void ReadChoice(const LayoutChoice& c, const LayoutField& f, const char* text, t_Layout* layout) {
  uint32_t v = c.readElse;
  for (uint32_t i = 0; i < c.readCount; ++i) {
    const bool match = c.wholeValue ? LayoutEqualsNoCase(text, c.read[i].word)
                                    : LayoutStartsWithNoCase(text, c.read[i].word);
    if (match) {
      v = c.read[i].value;
      break;
    }
  }
  SetLayoutNumber(layout, f.at, v);
}

// The letter is the value's second character, so that it is read from
// between double quotes; two quotes (no drive) or anything that is not a
// letter leave the field as it is.
void ReadDriveLetter(const LayoutField& f, const char* text, t_Layout* layout) {
  if (text[0] == '"' && text[1] == '"') return;
  if (text[0] == '\0') return;
  const char c = text[1];
  int d;
  if (c >= 'a' && c <= 'z')
    d = c - 'c';
  else if (c >= 'A' && c <= 'Z')
    d = c - 'C';
  else
    return;
  SetLayoutNumber(layout, f.at, static_cast<uint32_t>((d % 32 + 32) % 32));
}

void ReadField(const LayoutField& f, const char* text, t_Layout* layout) {
  switch (f.kind) {
    case LayoutValueKind::OnOff:
      SetLayoutNumber(layout, f.at, get_from_on_off(text));
      break;
    case LayoutValueKind::Number:
      ReadNumber(f, text, layout);
      break;
    case LayoutValueKind::Text:
      get_layout_string(LayoutText(layout, f.at), f.at.size, text, f.fallback);
      break;
    case LayoutValueKind::Choice:
      ReadChoice(*f.choice, f, text, layout);
      break;
    case LayoutValueKind::DriveLetter:
      ReadDriveLetter(f, text, layout);
      break;
    case LayoutValueKind::Password:
      UnscrambleLayoutPassword(LayoutText(layout, f.at), f.at.size, text);
      break;
  }
}

// The defaults that LoadLayoutIni puts into a record before it reads the
// file. The record is not cleared: fields whose default is 0 keep what they
// held, except the few that are zeroed explicitly.
template <size_t N>
void SetText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

void SetNumbers(t_Layout* l) {
  l->doNotHideTargetPrimaries = 1;
  l->compressionLevel = 10;
  l->codepage = 850;
  l->languageNumber = 17;
  l->failSafeMode = 1;
  l->virtualOperations = 2;
  l->convertFat16ToFat32 = 1;
  l->fragmentSizeSftp = 32512;
  l->fragmentSizeFtp = 1048576;
  l->flushLogsAfterOperation = 1;
  l->logsWriteMode = 3;
  l->dvdMaximumSize = 4294967295u;
  l->dvdReservedSize = 200;
  l->setImageNamesAutomatically = 1;
  l->manualCylinderSize = 255;
  l->manualTrackSize = 63;
  l->bestCompressionLevel = 2;
  l->setVistaNtfsBootcode = 1;
  l->vssAttempts = 3;
  l->vssAttemptTimeout = 120;
  l->hotbackupBufferSize = 4;
  l->retainedMbrPartitions = 4;
  l->vssTracingLevel = 1;
  l->dedupBlockSize = 512;
  l->dedupBlocksPerDataFile = 2048;
  l->encryptionMethod = 1;

  l->aggregateLogs = 0;
  l->chsMode = 0;
  l->mbrVersion = 0;
  l->sectorDiffMethod = 0;
  l->fileDiffMethod = 0;
  l->rawUnknownVolumes = 0;
}

void SetFlags(t_Layout* l) {
  l->setFlagBits(LF_HOT_PROCESSING, 3, 5);
  for (uint32_t bit : {LF_EPRS_ORDER_AS_LIST,    LF_USE_VSS,          LF_USE_SYN_VSS,
                       LF_VSS_HOTBACKUP_SWITCH,  LF_INHERIT_GEOMETRY, LF_OPERATE_OVER_CHS,
                       LF_EPR_TO_CYLINDER_START, LF_FAKED_FIRST_EPR,  LF_NO_BACKUP_ARCHIVE_FILES,
                       LF_ROUND_OVER_8GB_CHS,    LF_BKFS_SIGNATURE,   LF_SAFE_DEFRAGMENTATION,
                       LF_NTFS_HOT_EXPAND,       LF_AUTO_DUMP_FS,     LF_FAULT_TOLERANT,
                       LF_ASYNC_BACKUP,          LF_VSS_LOGGING,      LF_RAW_UNSUPPORTED,
                       LF_ASYNC_RESTORE,         LF_HFS_FREEZE})
    l->setFlag(bit, true);
  l->setFlagBits(LF_CHECK_FS_POLICY, 3, 1);
  l->setFlagBits(LF_ALIGNMENT_MODE, 3, 1);
  l->setFlagBits(LF_SAFE_MODE_TYPE, 3, 0);
  l->setFlag(LF_OKD_NETWORK_ACCESS, false);
}

void SetTexts(t_Layout* l) {
  SetText(l->logsDirectory, "./");
  SetText(l->logsDirectoryDos, "./");
  SetText(l->logsDirectoryLinux, "/");
  SetText(l->bootableBackupIso, "bootcd.iso");
  SetText(l->isoDirectory, "./");
  SetText(l->productName, "Disk Utility");
  SetText(l->shortName, "Disk Utility");
  SetText(l->shortestName, "Disk Utility");
  SetText(l->vendorName, "ISV");
  SetText(l->archiveDirectoryName, "arcdir");
  SetText(l->zvrRebootOsType, "ZVR_OS_LINUX");
  SetText(l->zvrBootOsType, "ZVR_OS_ALL");
  SetText(l->zvrSourceIsoBootcd, "../ISO/bootcd.iso");
  SetText(l->zvrSourceIsoWinpe, "../ISO/winpe_bootcd.iso");
  SetText(l->universalRestoreHalType, "Old");
  SetText(l->p2vDatabaseConfigPath, "p2vdb.xml");
  SetText(l->p2vConfigurationFilePath, "viewlog.dat");
  SetText(l->oemPartitionTypes, "0xDE,0x12,0x84,0xA0,0xFE,0x0A");
  SetText(l->genericPartitionTypes,
          "0x01,0x02,0x04,0x05,0x06,0x07,0x0B,0x0C,0x0E,0x0F,0x27,0x82,0x83,0xAB,0xAF,0xBC");
  SetText(l->dedupDatabasePath, "dedup_base.bin");
  SetText(l->dedupDataDirectory, "dedup_data");
}

// A record without its own offset takes the offset of its time zone.
void FillTimeZoneBias(t_Layout* layout) {
  if (layout->timeZoneBias != 0) return;
  uint32_t count = 0;
  const TimeZoneRow* rows = getTimeZones(&count);
  if (rows && layout->timezone < count) layout->timeZoneBias = rows[layout->timezone].minutes;
}

}  // namespace

extern "C" void SetLayoutDefaults(t_Layout* layout) {
  if (!layout) return;
  SetNumbers(layout);
  SetFlags(layout);
  SetTexts(layout);
}

extern "C" uint32_t AddPair(__layout_list** head, int32_t key, const char* begin, const char* end) {
  if (!head || !begin || !end || end < begin) return JRV_E_BAD_PARAMETER;
  auto* node = static_cast<__layout_list*>(std::calloc(1, sizeof(__layout_list)));
  if (!node) return JRV_E_NO_MEMORY;
  node->key = key;
  size_t len = static_cast<size_t>(end - begin);
  if (len > LAYOUT_VALUE_READ_MAX) len = LAYOUT_VALUE_READ_MAX;
  std::memcpy(node->value, begin, len);
  // A CR left by a CRLF line goes with the trailing blanks, even when it is
  // all the value holds.
  while (len > 0 && std::strchr(" \t\r\n", node->value[len - 1])) node->value[--len] = '\0';
  __layout_list** tail = head;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return JRV_OK;
}

extern "C" void FreeLayoutList(__layout_list** head) {
  if (!head) return;
  while (*head) {
    __layout_list* next = (*head)->next;
    std::free(*head);
    *head = next;
  }
}

uint32_t ReadSettingsFile(const char* path, size_t limit, std::string* text) {
  if (!path || !text) return JRV_E_BAD_PARAMETER;
  text->clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return JRV_E_FILE_IO;
  // A folder opens too, and its length would then be taken as LONG_MAX.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return JRV_E_FILE_IO;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const size_t want = size < limit ? static_cast<size_t>(size) : limit;
  uint32_t result = JRV_OK;
  try {
    text->resize(want);
  } catch (const std::bad_alloc&) {
    result = JRV_E_NO_MEMORY;
  }
  size_t got = 0;
  while (result == JRV_OK && got < want) {
    const ssize_t n = ::read(fd, text->data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = JRV_E_FILE_IO;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file that shrank while it was read gives what it held.
  text->resize(result == JRV_OK ? got : 0);
  return result;
}

extern "C" uint32_t GetLayoutList(__layout_list** head, const char* path) {
  if (!head || !path) return JRV_E_BAD_PARAMETER;
  std::string text;
  const uint32_t st = ReadSettingsFile(path, SIZE_MAX, &text);
  if (st != JRV_OK) return st;
  return ParseLines(head, text.c_str());
}

extern "C" uint32_t GetFromLayoutList(const __layout_list* list, int32_t key, t_Layout* layout) {
  if (!list || !layout) return JRV_E_BAD_PARAMETER;
  const LayoutField* f = FindLayoutField(key);
  if (!f) return JRV_OK;
  const __layout_list* last = nullptr;
  for (const __layout_list* n = list; n; n = n->next)
    if (n->key == key) last = n;
  if (last) ReadField(*f, last->value, layout);
  return JRV_OK;
}

extern "C" uint32_t LoadLayoutIni(const char* path, t_Layout* layout) {
  if (!layout) return JRV_E_BAD_PARAMETER;
  SetLayoutDefaults(layout);
  __layout_list* list = nullptr;
  uint32_t st = GetLayoutList(&list, path);
  for (int32_t key = LAYOUT_KEY_FIRST; st == JRV_OK && key <= LAYOUT_KEY_LAST; ++key)
    st = GetFromLayoutList(list, key, layout);
  FillTimeZoneBias(layout);
  FreeLayoutList(&list);
  return st;
}

extern "C" uint32_t LoadLayoutIniEx(const char* dir, t_Layout* layout) {
  if (!dir || !layout) return JRV_E_BAD_PARAMETER;
  std::string base = dir;
  if (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  base += '/';
  const uint32_t st = LoadLayoutIni((base + "layout.ini").c_str(), layout);
  if (st == JRV_OK) return st;
  return LoadLayoutIni((base + "../layout.ini").c_str(), layout);
}
