// SPDX-License-Identifier: GPL-2.0-or-later
// The mail log's backup and virtual-container actions, and what it reads
// of a backup archive. The archive layer is not part of this engine, so the
// log sees an archive only through the small view below, and finds one only
// through an opener that the archive layer installs (none by default).
#pragma once
#include <cstdint>
#include <string>

#include "mirel/errorcodes.h"

class CBaseObj;
struct ObjID_tag;

namespace Logger {

class MailActionWriter;

// The archive facts the log shows (the archive's information record).
struct MailArchiveInfo {
  uint32_t type = 0;  // 0 compound, 1 partition, 2 extended partition, 3 disk, 4 MBR, 5 first track
  // The partition stored in a partition archive.
  uint8_t partType = 0;  // the MBR partition type byte
  uint32_t fsType = 0;
  uint64_t size = 0;
  uint64_t usedSize = 0;
  uint64_t start = 0;
  std::string partLabel;
  bool encrypted = false;
  bool compressed = false;
  bool split = false;
  bool oneToOne = false;
  std::string label;  // the archive's own label
};

// An open backup archive as the log reads it.
class MailArchive {
 public:
  virtual ~MailArchive() = default;
  // The archive's file name, or null.
  virtual const char* GetArchiveName() = 0;
  // The identifier of the partition that holds the archive file (from its
  // reference record), or null.
  virtual const ObjID_tag* GetArchivePartId() = 0;
  virtual bool IsArcInfoLoaded() = 0;
  virtual bool UseNetStoredFile() = 0;
  virtual JRV_STATUS GetInfo2(MailArchiveInfo* info) = 0;
};

// Finds the archive that a restore names: by its object handle, or, when
// that is 0, by its reference record. The archive stays owned by whoever
// keeps the open archives. Null when there is none.
using MailArchiveOpener = MailArchive* (*)(uint64_t handle, const void* reference,
                                           uint32_t referenceLength);
// Installs the opener (null: archives are never found); returns the old one.
MailArchiveOpener SetMailArchiveOpener(MailArchiveOpener opener);

// A location with the user part of an "ftp:/" or "sftp:/" location removed
// and the password of any other "scheme://user:password@" masked, so that
// no credentials reach a log.
std::string arcFilterCredentials(const char* location);

// The archive element of a backup's target: its name, the burner when the
// backup goes to discs (burner null otherwise), and the partition that
// receives the archive file (null when not known).
void logArchTarget(MailActionWriter& w, const char* name, const uint32_t* burner,
                   CBaseObj* partition);

// The archive element of a restore's source and, when its information can
// be read, the params element of its properties; newSize is the size the
// restore asks for.
void logArchSource(MailActionWriter& w, MailArchive& archive, uint64_t newSize);

// The data of the backup (274), restore (272) and virtual-container codes
// (833 to 839); the block has passed its length check.
JRV_STATUS WriteBackupAction(MailActionWriter& w, int32_t code, const void* block, uint32_t length);

}  // namespace Logger
