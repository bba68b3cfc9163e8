// SPDX-License-Identifier: GPL-2.0-or-later
// The data of each mail-logged action, by its code. Every writer first
// checks the length of the action's parameter block, and reads the block
// only through its record, never beyond the length it checked.
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_disk.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/base/maillog.h"
#include "engine/base/maillog_backup.h"
#include "engine/base/maillog_writer.h"
#include "mirel/mirel.h"

namespace Logger {

namespace {

struct BlockRule {
  ActCode code;
  uint32_t minimum;  // the block must hold at least this many bytes
  bool exact;        // ... or exactly this many
  JRV_STATUS error;  // the answer to a block that breaks the rule
};

// Where the log reads a whole record, the minimum is that record's size,
// so that a shorter block is refused instead of read beyond its end.
constexpr BlockRule kRules[] = {
    {ActCode::diskCopy, 8621, false, JRV_E_BAD_PARAMETER},
    {ActCode::setLabel, sizeof(_PARTITION_INFO), false, JRV_E_BAD_PARAMETER},
    {ActCode::deletePartition, sizeof(_PARTITION_INFO), false, JRV_E_BAD_PARAMETER},
    {ActCode::setPartitionFlags, sizeof(_PARTITION_INFO), false, JRV_E_BAD_PARAMETER},
    {ActCode::makePartitionPrimary, sizeof(_PARTITION_INFO), false, JRV_E_BAD_PARAMETER},
    {ActCode::makePartitionLogical, sizeof(_PARTITION_INFO), false, JRV_E_BAD_PARAMETER},
    {ActCode::getPartitionSerial, sizeof(_PARTITION_INFO), false, JRV_E_BAD_PARAMETER},
    {ActCode::checkFilesystem, sizeof(_PARTITION_INFO), false, JRV_E_BAD_PARAMETER},
    {ActCode::setPartitionType, sizeof(_PARTITION_INFO), false, JRV_E_BAD_PARAMETER},
    {ActCode::correctBootRecord, sizeof(_PARTITION_INFO), false, JRV_E_BAD_PARAMETER},
    {ActCode::copyPartition, 8621, false, JRV_E_BAD_PARAMETER},
    {ActCode::undeletePartition, 180, false, JRV_E_BAD_PARAMETER},
    {ActCode::testSurface, sizeof(_SURFACE_TEST_PARAMS), false, JRV_E_NOT_SUPPORTED},
    {ActCode::wipe, sizeof(_WIPEPARAMS), false, JRV_E_BAD_PARAMETER},
    {ActCode::wipeAdvanced, sizeof(_WIPE_PARAMETERS), false, JRV_E_BAD_PARAMETER},
    {ActCode::restore, sizeof(_RESTORE_INFO), false, JRV_E_BAD_PARAMETER},
    {ActCode::backup, 3974, false, JRV_E_BAD_PARAMETER},
    {ActCode::mergePartitions, 337, false, JRV_E_BAD_PARAMETER},
    {ActCode::dynamic2basic, 172, false, JRV_E_BAD_PARAMETER},
    {ActCode::deleteBK, 4, true, JRV_E_BAD_PARAMETER},
    {ActCode::movePartition, 188, false, JRV_E_NOT_SUPPORTED},
    {ActCode::createPartition, 6455, false, JRV_E_PARAM_TOO_SMALL},
    {ActCode::formatPartition, 6310, false, JRV_E_PARAM_TOO_SMALL},
    {ActCode::defragment, 172, false, JRV_E_PARAM_TOO_SMALL},
    {ActCode::convertPartition, 190, false, JRV_E_PARAM_TOO_SMALL},
    {ActCode::compactMFT, 168, true, JRV_E_BAD_PARAMETER},
    {ActCode::installBootMan, 0, false, JRV_OK},
    {ActCode::uninstallBootMan, 0, false, JRV_OK},
    {ActCode::backupToVirtual, 3045, false, JRV_E_BAD_PARAMETER},
    {ActCode::backupIncToVirtual, 2769, false, JRV_E_BAD_PARAMETER},
    {ActCode::backupHvIncToVirtual, 2709, false, JRV_E_BAD_PARAMETER},
    {ActCode::restoreFromVirtual, 2174, false, JRV_E_BAD_PARAMETER},
    {ActCode::backupHvToVirtual, 2853, false, JRV_E_BAD_PARAMETER},
    {ActCode::backupVssToVirtual, 2845, false, JRV_E_BAD_PARAMETER},
    {ActCode::restoreHvFromVirtual, 3393, false, JRV_E_BAD_PARAMETER},
};

static_assert(sizeof(_COPY_INFO) < 8621 && sizeof(_MOVE_PARTITION_INFO) <= 188);
static_assert(sizeof(_PART_UNDEL) <= 180 && sizeof(_DYNAMIC_TO_BASIC_INFO) <= 172);
static_assert(sizeof(_MERGE_PARTITIONS_INFO) < 337 && sizeof(_CONVERT_PARTITION_INFO) <= 190);
static_assert(sizeof(_CREATE_PARTITION_INFO) <= 6455 && sizeof(_FORMAT_PARTITION_INFO) <= 6310);
static_assert(sizeof(_DEFRAGMENT_PARAMS) <= 172 && sizeof(_COMPACT_MFT_PARAMS) == 168);
static_assert(sizeof(_BACKUP_INFO) < 3974);
static_assert(sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO) + sizeof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM) <=
              3045);
static_assert(sizeof(_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO) <= 2769);
static_assert(sizeof(_BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO) <= 2709);
static_assert(sizeof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO) <= 2174);
static_assert(sizeof(_BACKUP_HV_TO_VIRTUAL_DRIVES_INFO) <= 2853);
static_assert(sizeof(_BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO) <= 2845);
static_assert(sizeof(_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO) <= 3393);

const BlockRule* RuleOf(int32_t code) {
  for (const BlockRule& rule : kRules)
    if (static_cast<int32_t>(rule.code) == code) return &rule;
  return nullptr;
}

template <typename T>
const T& As(const void* block) {
  static_assert(alignof(T) == 1, "records are packed");
  return *static_cast<const T*>(block);
}

// The volume serial number, most significant byte first, each byte in
// upper-case hex without leading zeros.
std::string SerialText(const _PARTITION_INFO& info) {
  char text[16];
  const uint8_t* b = info.SerialNumber;
  std::snprintf(text, sizeof(text), "%X%X%X%X", b[3], b[2], b[1], b[0]);
  return text;
}

}  // namespace

JRV_STATUS CMailLoggerImpl::writeActionData() {
  const BlockRule* rule = RuleOf(m_code);
  if (!rule) {
    startTag("unknownloggedaction");
    endTag();
    return JRV_E_BAD_PARAMETER;
  }
  const bool fits = rule->exact ? m_length == rule->minimum : m_length >= rule->minimum;
  if (!fits || (rule->minimum && !m_block)) return rule->error;
  return MailActionWriter(*this).write(m_code, m_block, m_length);
}

namespace {

// The writers by family; each gets a block that passed its rule.
struct Writers {
  MailActionWriter& w;
  const void* block;
  uint32_t length;

  JRV_STATUS CopyDisk() {
    const auto& b = As<_COPY_INFO>(block);
    const uint32_t flags = b.flags;
    JRV_STATUS rc = w.logDisk("source", MailActionWriter::Find(b.sourceHandle, b.sourceId),
                              JRV_E_NO_SUCH_DISK, JRV_E_NO_SUCH_DISK);
    if (rc) return rc;
    rc = w.logDisk("target", MailActionWriter::Find(b.targetHandle, b.targetId), JRV_E_NO_SUCH_DISK,
                   JRV_E_NO_SUCH_DISK);
    if (rc) return rc;
    w.startTag("params");
    w.paramBool("autoresize", 13, flags & COPY_RESIZE);
    w.paramBool("testsurface", 14, flags & COPY_SURFACE_TEST);
    w.paramBool("compress", 45, flags & COPY_NO_FREE_SPACES);
    w.paramBool("verify", 15, flags & COPY_VERIFY);
    w.paramBool("copyOneToOne", 28, flags & COPY_ONE_TO_ONE);
    w.paramInt64("newsize", 18, b.size);
    w.endTag();
    return JRV_OK;
  }

  JRV_STATUS PartitionInfo(int32_t code) {
    const auto& b = As<_PARTITION_INFO>(block);
    const JRV_STATUS rc = w.logPartition("source", MailActionWriter::Find(b.partHandle, b.partId),
                                         JRV_E_BAD_PARAMETER, JRV_E_BAD_PARAMETER);
    if (rc) return rc;
    w.startTag("params");
    const std::string label = FieldText(b.VolumeLabel);
    if (code == 177) {
      w.paramString("serial", 26, SerialText(b).c_str());
    } else if (code == 130) {
      w.paramString("newlabel", 7, label.c_str());
    } else {
      const uint64_t state = b.stateFlags;
      w.paramInt("fstype", 11, b.FSType, getFTypeName(b.FSType));
      w.paramBool("extended", 8, state & PINFO_EXTENDED);
      w.paramBool("bootable", 9, state & PINFO_BOOTABLE);
      w.paramBool("hidden", 10, state & PINFO_HIDDEN);
      w.paramInt64("newstart", 17, b.NewStart);
      w.paramInt64("newsize", 18, b.Size);
      w.paramString("newlabel", 19, label.c_str());
      w.paramInt("fatcount", 20, b.FATCount);
      w.paramInt("ressectors", 21, static_cast<int32_t>(uint32_t{b.ReservedSectors}));
      w.paramInt("rootentries", 22, static_cast<int32_t>(uint32_t{b.RootEnries}));
      w.paramInt("clustersize", 23, static_cast<int32_t>(uint32_t{b.ClusterSize}));
    }
    w.endTag();
    return JRV_OK;
  }

  JRV_STATUS CopyPartition() {
    const auto& b = As<_COPY_INFO>(block);
    const uint32_t flags = b.flags;
    w.logPartition("source", MailActionWriter::Find(b.sourceHandle, b.sourceId), 0, 0);
    w.logPartition("target", MailActionWriter::Find(b.targetHandle, b.targetId), 0, 0);
    w.startTag("params");
    w.paramInt64("newstart", 17, b.position);
    w.paramInt64("newsize", 18, b.size);
    w.paramBool("autoresize", 13, flags & COPY_RESIZE);
    w.paramBool("begin", 16, !(flags & COPY_PLACE_AT_END));
    w.paramBool("testsurface", 14, flags & COPY_SURFACE_TEST);
    w.paramBool("verify", 15, flags & COPY_VERIFY);
    w.paramBool("copyOneToOne", 28, flags & COPY_ONE_TO_ONE);
    w.endTag();
    return JRV_OK;
  }

  JRV_STATUS Undelete() {
    const auto& b = As<_PART_UNDEL>(block);
    w.logPartition("target", MailActionWriter::Find(b.handle, b.freeBlockId), 0, 0);
    w.startTag("params");
    w.paramInt64("start", 4, b.firstSector);
    w.paramInt64("end", 6, b.lastSector);
    w.endTag();
    return JRV_OK;
  }

  JRV_STATUS SurfaceTest() {
    const auto& b = As<_SURFACE_TEST_PARAMS>(block);
    return w.logObj("target", MailActionWriter::Find(b.handle, b.id), JRV_E_BAD_PARAMETER,
                    JRV_E_BAD_PARAMETER);
  }

  JRV_STATUS Wipe() {
    const auto& b = As<_WIPEPARAMS>(block);
    w.startTag("params");
    w.paramBool("clearfreespace", 41, !(b.flags & WIPEP_WHOLE));
    w.endTag();
    return w.logObj("target", MailActionWriter::Find(b.handle, b.id), 0, 0);
  }

  JRV_STATUS WipeAdvanced() {
    const auto& b = As<_WIPE_PARAMETERS>(block);
    w.startTag("params");
    w.paramInt("algorithm", 42, static_cast<int32_t>(uint32_t{b.method}));
    w.paramInt("verification", 43, b.verification);
    w.paramBool("wipeusedspace", 44, uint32_t{b.wholeDisk} != 0);
    w.endTag();
    return w.logObj("target", MailActionWriter::Find(b.handle, b.id), 0, 0);
  }

  JRV_STATUS Merge() {
    const auto& b = As<_MERGE_PARTITIONS_INFO>(block);
    w.logPartition("parent", MailActionWriter::Find(b.firstHandle, b.firstId), 0, 0);
    w.logPartition("child", MailActionWriter::Find(b.secondHandle, b.secondId), 0, 0);
    // The folder name fills the rest of the block.
    const char* directory = static_cast<const char*>(block) + sizeof(_MERGE_PARTITIONS_INFO);
    const std::string name = FieldText(directory, length - sizeof(_MERGE_PARTITIONS_INFO));
    w.startTag("params");
    w.paramString("directory", 48, name.c_str());
    w.endTag();
    return JRV_OK;
  }

  JRV_STATUS DynamicToBasic() {
    const auto& b = As<_DYNAMIC_TO_BASIC_INFO>(block);
    const JRV_STATUS rc = w.logDisk("source", MailActionWriter::Find(b.handle, b.id),
                                    JRV_E_NO_SUCH_DISK, JRV_E_NO_SUCH_DISK);
    if (rc) return rc;
    w.startTag("params");
    w.paramInt("primaryno", 51, b.primaryCount);
    w.endTag();
    return JRV_OK;
  }

  JRV_STATUS DeleteBackupPartition() {
    w.paramBool("autoresize", 13, uint32_t{As<_DELETE_BK_INFO>(block).autoresize} != 0);
    return JRV_OK;
  }

  JRV_STATUS Move() {
    const auto& b = As<_MOVE_PARTITION_INFO>(block);
    const uint32_t flags = b.flags;
    const JRV_STATUS rc = w.logPartition("source", MailActionWriter::Find(b.handle, b.id),
                                         JRV_E_BAD_PARAMETER, JRV_E_BAD_PARAMETER);
    if (rc) return rc;
    w.startTag("params");
    w.paramInt64("newstart", 17, b.newStart);
    w.paramInt64("newsize", 18, b.newSize);
    w.paramBool("testsurface", 14, flags & MOVE_SURFACE_TEST);
    w.paramBool("autoresize", 13, flags & MOVE_RESIZE);
    w.paramBool("moveleft", 46, flags & MOVE_LEFT);
    w.paramBool("moveright", 47, flags & MOVE_RIGHT);
    w.endTag();
    return JRV_OK;
  }

  JRV_STATUS Create() {
    const auto& b = As<_CREATE_PARTITION_INFO>(block);
    const JRV_STATUS rc = w.logPartition("target", MailActionWriter::Find(b.handle, b.id),
                                         JRV_E_BAD_PARTITION_ID, JRV_E_BAD_PARTITION_ID);
    if (rc) return rc;
    w.startTag("params");
    w.paramInt64("start", 4, b.start);
    w.paramInt64("size", 5, b.size);
    w.endTag();
    return JRV_OK;
  }

  JRV_STATUS Format() {
    const auto& b = As<_FORMAT_PARTITION_INFO>(block);
    const JRV_STATUS rc = w.logPartition("target", MailActionWriter::Find(b.handle, b.id),
                                         JRV_E_BAD_PARTITION_ID, JRV_E_BAD_PARTITION_ID);
    if (rc) return rc;
    w.startTag("params");
    if (b.fsType == kFsTypeBackupKist) {
      w.paramBool("backupkist", 24, true);
    } else {
      constexpr size_t kLabelChars = 11;
      const std::string label = FieldText(b.label).substr(0, kLabelChars);
      w.paramInt("fstype", 11, b.fsType);
      w.paramInt("clustersize", 23, static_cast<int32_t>(uint32_t{b.clusterSize}));
      w.paramInt("fatcount", 20, static_cast<uint8_t>(uint32_t{b.fatCount}));
      w.paramInt("rootentries", 22, static_cast<int32_t>(uint32_t{b.rootEntries}));
      w.paramBool("testsurface", 14, b.options & FORMAT_SURFACE_TEST);
      w.paramInt("bootsectors", 25, static_cast<int32_t>(uint32_t{b.bootSectors}));
      w.paramString("label", 7, label.c_str());
    }
    w.endTag();
    return JRV_OK;
  }

  JRV_STATUS Defragment() {
    const auto& b = As<_DEFRAGMENT_PARAMS>(block);
    return w.logPartition("target", MailActionWriter::Find(b.handle, b.id), JRV_E_BAD_PARTITION_ID,
                          JRV_E_BAD_PARTITION_ID);
  }

  JRV_STATUS Convert() {
    const auto& b = As<_CONVERT_PARTITION_INFO>(block);
    const JRV_STATUS rc = w.logPartition("target", MailActionWriter::Find(b.handle, b.id),
                                         JRV_E_BAD_PARTITION_ID, JRV_E_BAD_PARTITION_ID);
    if (rc) return rc;
    w.startTag("params");
    w.paramInt("fstype", 11, b.fsType, getFTypeName(b.fsType));
    w.paramInt("clustersize", 23, static_cast<int32_t>(uint32_t{b.clusterSize}));
    w.endTag();
    return JRV_OK;
  }

  JRV_STATUS CompactMft() {
    const auto& b = As<_COMPACT_MFT_PARAMS>(block);
    return w.logPartition("source", MailActionWriter::Find(b.handle, b.id), JRV_E_BAD_PARAMETER,
                          JRV_E_BAD_PARAMETER);
  }
};

}  // namespace

JRV_STATUS MailActionWriter::write(int32_t code, const void* block, uint32_t length) {
  Writers writers{*this, block, length};
  switch (static_cast<ActCode>(code)) {
    case ActCode::diskCopy:
      return writers.CopyDisk();
    case ActCode::setLabel:
    case ActCode::deletePartition:
    case ActCode::setPartitionFlags:
    case ActCode::makePartitionPrimary:
    case ActCode::makePartitionLogical:
    case ActCode::getPartitionSerial:
    case ActCode::checkFilesystem:
    case ActCode::setPartitionType:
    case ActCode::correctBootRecord:
      return writers.PartitionInfo(code);
    case ActCode::copyPartition:
      return writers.CopyPartition();
    case ActCode::undeletePartition:
      return writers.Undelete();
    case ActCode::testSurface:
      return writers.SurfaceTest();
    case ActCode::wipe:
      return writers.Wipe();
    case ActCode::wipeAdvanced:
      return writers.WipeAdvanced();
    case ActCode::mergePartitions:
      return writers.Merge();
    case ActCode::dynamic2basic:
      return writers.DynamicToBasic();
    case ActCode::deleteBK:
      return writers.DeleteBackupPartition();
    case ActCode::movePartition:
      return writers.Move();
    case ActCode::createPartition:
      return writers.Create();
    case ActCode::formatPartition:
      return writers.Format();
    case ActCode::defragment:
      return writers.Defragment();
    case ActCode::convertPartition:
      return writers.Convert();
    case ActCode::compactMFT:
      return writers.CompactMft();
    case ActCode::restore:
    case ActCode::backup:
    case ActCode::backupToVirtual:
    case ActCode::backupIncToVirtual:
    case ActCode::restoreFromVirtual:
    case ActCode::backupHvToVirtual:
    case ActCode::backupHvIncToVirtual:
    case ActCode::restoreHvFromVirtual:
    case ActCode::backupVssToVirtual:
      return WriteBackupAction(*this, code, block, length);
    default:  // 770 and 771 carry nothing
      return JRV_OK;
  }
}

}  // namespace Logger
