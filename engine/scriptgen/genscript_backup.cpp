// SPDX-License-Identifier: GPL-2.0-or-later
// The archive backup (274): the archive line, the base archive of an
// increment, the selection of what is backed up, and the options block
// that the cyclic template reuses; also the archive line and the image
// selection the restore and merge statements share.
//
// Secrets: a password reaches the script only enciphered ("pwde",
// "base_pwde"); one the enciphered field cannot hold whole is refused
// rather than cut or written in clear. An archive on a network location
// is refused: this engine reaches no network, and the location's password
// would have to go into the script in clear.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actcodes.h"
#include "engine/api/stubfileinfo.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"
#include "engine/scriptgen/scriptmodel.h"
#include "engine/scripttext/scripttext.h"
#include "prim/byteorder.h"

namespace backupstatement {

constexpr uint32_t kHotOptional = 4, kHotLockImpossible = 5, kHotAlways = 6;
constexpr uint32_t kNoSplit = 0xFFFFFFFFu;
// The archive password as the backup block's readers take it.
constexpr size_t kArchivePasswordBytes = 33;

// What the block's offsets name, read and bounded once.
struct BackupTexts {
  std::string path;
  std::string basePath;
  std::string label;
  std::vector<std::string> excludes;
  std::vector<std::string> writers;
};

// The extent of the block is its own length field, which must lie inside
// what was stored; every offset must name a text that ends inside it.
bool ReadBackupTexts(const _BACKUP_INFO& info, uint32_t stored, BackupTexts* t) {
  const uint32_t length = info.length;
  if (length < sizeof(_BACKUP_INFO) || length > stored) return false;
  if (!GenScriptBlock::ReadText(&info, length, sizeof(_BACKUP_INFO), &t->path)) return false;
  if ((info.flags & BACKUP_INCREMENTAL) &&
      !GenScriptBlock::ReadText(&info, length, info.baseArchiveOffset, &t->basePath))
    return false;
  if (info.excludeOffset != 0 &&
      !GenScriptBlock::ReadNulList(&info, length, info.excludeOffset, &t->excludes))
    return false;
  if (info.writersOffset != 0 &&
      !GenScriptBlock::ReadNulList(&info, length, info.writersOffset, &t->writers))
    return false;
  // The description runs to the block's end and stops at a NUL; without
  // one the label field speaks.
  const uint32_t described = info.trailerOffset;
  if (described > length) return false;
  if (described != 0 && described < length) {
    const char* at = reinterpret_cast<const char*>(&info) + described;
    t->label = GenScriptBlock::Field(at, length - described);
  } else {
    t->label = GenScriptBlock::Field(info.label, sizeof info.label);
  }
  return true;
}

bool HotMode(uint32_t mode) { return mode >= kHotOptional && mode <= kHotAlways; }

}  // namespace backupstatement

JRV_STATUS CGenScript::PutPasswordLine(const char* key, const char* password, size_t size) {
  const std::string text = GenScriptBlock::Field(password, size);
  if (text.empty()) return JRV_OK;
  if (!model) return JRV_E_SYSTEM;
  std::string field;
  const JRV_STATUS rc = model->ScramblePassword(text, &field);
  return rc == JRV_OK ? Write("\t%s = \"%s\"\r\n", key, field.c_str()) : rc;
}

// The place of the recorder in the host's list of recorders, which is
// what a script names: the last place that holds its code, 0 when none.
JRV_STATUS CGenScript::RecorderIndex(uint32_t recorder, int* index) {
  *index = 0;
  if (!model) return JRV_E_SYSTEM;
  constexpr size_t kCountAt = offsetof(_OBR_DRIVE_LIST, count);
  constexpr size_t kCodesAt = offsetof(_OBR_DRIVE_LIST, codes);
  // First with no room: the answer "too small" carries the count.
  std::vector<uint8_t> list(sizeof(_OBR_DRIVE_LIST), 0);
  le::put<uint32_t>(list.data(), static_cast<uint32_t>(list.size()));
  JRV_STATUS rc = model->RecorderList(list.data(), static_cast<uint32_t>(list.size()));
  if (rc != JRV_OK && rc != JRV_E_NO_MEMORY) return rc;
  const uint8_t count = list[kCountAt];
  list.assign(sizeof(_OBR_DRIVE_LIST) + count, 0);
  le::put<uint32_t>(list.data(), static_cast<uint32_t>(list.size()));
  list[kCountAt] = count;
  rc = model->RecorderList(list.data(), static_cast<uint32_t>(list.size()));
  if (rc != JRV_OK) return rc;
  const uint8_t found = std::min(list[kCountAt], count);
  for (uint8_t i = 0; i < found; ++i)
    if (list[kCodesAt + i] == recorder) *index = i;
  return JRV_OK;
}

JRV_STATUS CGenScript::PutImagePath(bool onDisc, uint32_t recorder, const ObjID_tag* id,
                                    const char* path, const char* name, bool dateSuffix) {
  const std::string p = dateSuffix ? ScriptText::WithDateSuffix(path ? path : "")
                        : path     ? path
                                   : "";
  if (!onDisc) return PutSimplePath(name, id != nullptr, id, p.c_str(), true, false);
  int index = 0;
  if (JRV_STATUS rc = RecorderIndex(recorder, &index); rc != JRV_OK) return rc;
  return Write("%s = \"obr://%d/%s\"\r\n", name, index, p.c_str());
}

JRV_STATUS CGenScript::PutSelectImage(uint64_t archiveId) {
  if (archiveId == 0) return Write("select image all\r\n");
  return Write("select image \"%08x%08x\"\r\n", static_cast<uint32_t>(archiveId >> 32),
               static_cast<uint32_t>(archiveId));
}

namespace backupstatement {

// The template's own base password line becomes a comment once the
// writer has written the enciphered one; true when there was one.
bool CommentOutBasePassword(std::string* extra) {
  if (!extra) return false;
  size_t at = extra->find("BASE_PWD");
  if (at == std::string::npos) at = extra->find("base_pwd");
  if (at == std::string::npos) return false;
  extra->replace(at, 2, "//");
  return true;
}

}  // namespace backupstatement

JRV_STATUS CGenScript::PutBackupOptions(const _BACKUP_INFO& info, uint32_t length,
                                        std::string* extra) {
  using namespace backupstatement;
  BackupTexts t;
  if (!ReadBackupTexts(info, length, &t)) return JRV_E_BAD_PARAMETER;
  // Also for the template's sections: its archive line is the template's
  // own, and the location's credentials would be dropped without a word.
  if (!IsNetCredentialsEmpty(&info.credentials)) return JRV_E_NOT_SUPPORTED;
  const uint32_t flags = info.flags;
  JRV_STATUS rc = Write("options\r\n");
  if (rc == JRV_OK && GenScriptBlock::PriorityName(info.priority))
    rc = Write("\tpriority %s\r\n", GenScriptBlock::PriorityName(info.priority));
  if (rc == JRV_OK) rc = Write("\tcmp = %u\r\n", static_cast<uint32_t>(info.compression));
  const uint32_t split = info.splitSize;
  // In KiB, counted wide: a split of 4 TiB or more must not wrap.
  if (rc == JRV_OK && split != 0 && split != kNoSplit)
    rc = Write("\tmfs = %llu\r\n", static_cast<unsigned long long>(split) * 1024);
  if (rc == JRV_OK) rc = PutPasswordLine("pwde", info.password, kArchivePasswordBytes);
  bool baseWritten = false;
  const bool hasPassword = info.password[0] != '\0';
  if (rc == JRV_OK && hasPassword && CommentOutBasePassword(extra)) {
    rc = PutPasswordLine("base_pwde", info.password, kArchivePasswordBytes);
    baseWritten = true;
  }
  struct {
    uint32_t flag;
    const char* line;
  } const kFlagLines[] = {
      {BACKUP_ONE_TO_ONE, "\tcas\r\n"},           {BACKUP_NO_TEMP_FILES, "\tnotempfiles\r\n"},
      {BACKUP_NO_SIGNATURE, "\tnosignature\r\n"}, {BACKUP_NO_LIBRARY_FILES, "\tnoarcfiles\r\n"},
      {BACKUP_REPLACE, "\tcheckoverwrite\r\n"},
  };
  for (const auto& row : kFlagLines)
    if (rc == JRV_OK && (flags & row.flag)) rc = WriteLiteral(row.line);
  // A label is checked like every quoted value: one that holds a quote
  // or a control byte is refused, not escaped, since the script's reader
  // gives a backslash no meaning inside quotes.
  if (rc == JRV_OK && !t.label.empty()) rc = Write("\tlabel = \"%s\"\r\n", t.label.c_str());
  if (rc == JRV_OK && ((flags & BACKUP_AUTO_NAMES) || !IsGenerateConfirm()))
    rc = Write("\tautonames\r\n");
  if (rc == JRV_OK && (flags & BACKUP_INCREMENTAL) && !baseWritten)
    rc = hasPassword ? PutPasswordLine("base_pwde", info.password, kArchivePasswordBytes)
                     : Write("\tbase_pwd = \"\"\r\n");
  if (rc == JRV_OK && HotMode(info.hotOptions)) {
    const uint32_t mode = info.hotOptions;
    rc = Write("\thotbackup %s\r\n", mode == kHotOptional         ? "optional"
                                     : mode == kHotLockImpossible ? "lockimpossible"
                                                                  : "always");
    if (rc == JRV_OK && info.tempLetter != 0) rc = Write("\ttempdrive %c\r\n", info.tempLetter);
    if (rc == JRV_OK && (info.options & BACKUP_OPT_VSS)) rc = Write("\tusevss\r\n");
  }
  const std::string index = GenScriptBlock::Field(info.indexFile.path, sizeof info.indexFile.path);
  if (rc == JRV_OK && (info.options & BACKUP_OPT_INDEX_FILE) && !index.empty())
    rc = PutSimplePath("\tindex", info.indexFile.kind != SFI_HOST_PATH, &info.indexFile.partId,
                       index.c_str(), true, (flags & BACKUP_DATE_SUFFIX) != 0);
  if (rc == JRV_OK && extra && !extra->empty() && WriteBytes(*extra) != JRV_OK) rc = JRV_E_SYSTEM;
  if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude", t.excludes);
  if (rc == JRV_OK) rc = GenScriptBlock::WriteList(this, "exclude_writer", t.writers);
  if (rc == JRV_OK) rc = Write("store\r\n");
  return rc;
}

JRV_STATUS CGenScript::Backup(int32_t code, const void* block, uint32_t length) {
  using namespace backupstatement;
  if (IsCyclicBackup()) return PutCyclicBackup(code, block, length);
  if (!block || length < sizeof(_BACKUP_INFO)) return JRV_E_BAD_PARAMETER;
  const auto& info = *static_cast<const _BACKUP_INFO*>(block);
  BackupTexts t;
  if (!ReadBackupTexts(info, length, &t)) return JRV_E_BAD_PARAMETER;
  if (!IsNetCredentialsEmpty(&info.credentials)) return JRV_E_NOT_SUPPORTED;
  const uint32_t flags = info.flags;
  JRV_STATUS rc = PutActCode(code);
  if (rc == JRV_OK)
    rc = PutImagePath((flags & BACKUP_BURN) != 0, info.burner, &info.targetPartId, t.path.c_str(),
                      "img", (flags & BACKUP_DATE_SUFFIX) != 0);
  if (rc == JRV_OK && (flags & BACKUP_INCREMENTAL))
    rc = PutImagePath(false, 0, &info.basePartId, t.basePath.c_str(), "base", false);
  if (rc != JRV_OK) return rc;

  const ObjID_tag& source = info.sourceId;
  if (flags & BACKUP_MBR) {
    rc = Write("select mbr ");
  } else if (flags & BACKUP_FIRST_TRACK) {
    rc = Write("select first track ");
  } else if (flags & BACKUP_LAYOUT) {
    rc = Write("select parts layout ");
  } else if (source.objType == GenScriptBlock::kDiskType) {
    rc = PutDiskOperation(0, source, false);
    if (rc == JRV_OK) rc = Write("select partitions all\r\n");
  } else if (GenScriptBlock::IsPartType(source.objType)) {
    rc = PutPartOperation(0, source, false);
  }
  if (rc == JRV_OK && (flags & (BACKUP_MBR | BACKUP_FIRST_TRACK | BACKUP_LAYOUT))) {
    rc = WriteDiskByID(source);
    if (rc == JRV_OK) rc = Write("\r\n");
  }
  if (rc == JRV_OK) rc = PutBackupOptions(info, length, nullptr);
  if (rc == JRV_OK) rc = Write("\r\n");
  return rc;
}
