// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's general file operations: test, copy and delete files on a
// volume that the file-system bridge mounts over an RW block, or on the
// host's own file system (a null block). The recovery environment's
// installer uses them, and so do the operation manager, the archive
// database and the Windows adaptation.
//
// A copied file appears whole or not at all: it is written under a
// temporary name beside the target and renamed over it once complete, so
// that a copy cut short (a crash, a full volume) never leaves a partial
// file under the target's name, and a run started again finishes it.
//
// No network client exists here: a path that names a network location
// ("//server/..." or "\\server\...") is refused, never taken as a local
// one. A recursive delete on the host never follows a symbolic link and
// never crosses into another mounted file system.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CNAFile;
class CPartitionBase;
struct _NetCredentials;
namespace OMVL {
class CRWBlock;
}

// Bytes moved per read and write of a copy.
inline constexpr uint32_t kZvrCopyPiece = 2u << 20;
// What a copy's temporary name adds to the target's. A replace deletes
// the old file before the rename, so a target missing beside a leftover
// "<target>.part" means the new file is whole there.
inline constexpr const char* kZvrPartSuffix = ".part";
// Output of ZVR_ConvertPathToAbsolute, the NUL included.
inline constexpr uint32_t kZvrPathBytes = 1024;

// Where a copy reports its progress: the range it covers, then its own
// percent.
class ZvrCopyProgress {
 public:
  virtual ~ZvrCopyProgress() = default;
  virtual void Limits(float rangeStart, float rangeEnd) = 0;
  virtual void Percent(float percent, float rangeStart, float rangeEnd) = 0;
};

// The operation's progress, which a copy asked for progress reports into
// while it is set. Only the operation layer reaches the host's progress
// (the range a copy announces goes to the host's status callback), so it
// sets its own for as long as an action that shows its copies runs; an
// earlier one comes back when the scope ends. Unset, a copy shows its
// percent on the current progress object and announces no range.
class ZvrCopyProgressScope {
 public:
  explicit ZvrCopyProgressScope(ZvrCopyProgress* progress);
  ~ZvrCopyProgressScope();
  ZvrCopyProgressScope(const ZvrCopyProgressScope&) = delete;
  ZvrCopyProgressScope& operator=(const ZvrCopyProgressScope&) = delete;

 private:
  ZvrCopyProgress* previous_;
};

// True when the file opens for reading; volume null: the host.
bool ZVR_FileExists(const char* path, OMVL::CRWBlock* volume);
// On the partition's volume when its files are read through the
// file-system bridge, else on the host (credentials of a share honoured
// only by a host file object).
bool ZVR_FileExists(CPartitionBase* partition, const char* path,
                    const _NetCredentials* credentials);

// True when the target holds the file: copied, or kept because it existed
// and overwrite was false. error (may be null) receives JRV_E_FILE_IO when
// the source cannot be opened or the target made, or the copy's code.
bool ZVR_CopyFile(OMVL::CRWBlock* sourceVolume, const char* sourcePath,
                  OMVL::CRWBlock* targetVolume, const char* targetPath, bool overwrite,
                  uint32_t* error, const _NetCredentials* sourceCredentials,
                  const _NetCredentials* targetCredentials, bool progress);
// Both files open, the target at its start; both are closed whatever
// happens. 0 or an engine code.
uint32_t ZVR_CopyFile(CNAFile* source, CNAFile* target, bool progress);
// The same with the caller's progress (null: none).
uint32_t ZVR_CopyFile(CNAFile* source, CNAFile* target, ZvrCopyProgress* progress);

// The folder's whole tree; files present in the target are kept. True
// when every entry was copied. unused: kept for the callers' form.
bool ZVR_CopyDir(OMVL::CRWBlock* sourceVolume, const char* sourceFolder,
                 OMVL::CRWBlock* targetVolume, const char* targetFolder, bool unused);

// A file, or with recursive a folder and everything in it.
bool ZVR_DeleteFile(CPartitionBase* partition, const char* path, bool recursive,
                    const _NetCredentials* credentials);
// A folder only when it is empty; true when it is gone.
bool ZVR_DeleteEmptyFolder(CPartitionBase* partition, const char* path,
                           const _NetCredentials* credentials);

// A relative path (starting with ".") made absolute against base, "." and
// ".." resolved; in drive-letter mode (nonzero) the drive letter and colon
// are dropped. 1 when output (kZvrPathBytes) was written, else 0.
int ZVR_ConvertPathToAbsolute(char* output, const char* path, const char* base,
                              int driveLetterMode);
