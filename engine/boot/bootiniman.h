// SPDX-License-Identifier: GPL-2.0-or-later
// CBootIniMan: the model of the BOOT.INI files and Windows folders of one
// disk, their repair after partitions moved, and the write-back of the
// files (through CIniManager). The model is a snapshot made by Init; the
// repair changes it in memory and CommitChanges writes each changed file
// once.
//
// Records live in one store whose capacity is counted as the fixed record
// sizes of the format (a file 16 bytes, an entry 56, a folder 44, a
// reference 4, in 32,768 bytes); an addition that does not fit, or that
// brings a count past 255, fails and changes nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/boot/bifind.h"

class CPartitionBase;

// Entry flags.
enum : uint8_t {
  BIE_MATCHED = 0x01,     // names a Windows folder found on this disk (or another disk)
  BIE_SCSI = 0x02,        // an scsi() line: never matched, changed or deleted
  BIE_NEW = 0x04,         // to be added as a new line
  BIE_REWRITTEN = 0x08,   // pointed at another folder: the line is rewritten
  BIE_DEFAULT = 0x10,     // the [boot loader] default names it
  BIE_OTHER_DISK = 0x20,  // names another disk: the line stays
};

// One ARC line of [operating systems].
struct tbi_BootEntry {
  uint32_t rdisk = 0;
  uint32_t partitionNumber = 0;
  uint8_t flags = 0;
  char directory[32] = {};
  // Set by callers that add entries; empty for lines read from a file.
  std::string descriptionSuffix;
  std::string kernel;
  std::string hal;
};

// One BOOT.INI file.
struct tbi_BootIni {
  uint32_t arcPartition = 0;
  uint16_t loaderVersion = 0;  // only the upper byte is compared
  uint32_t timeout = 0;
  CPartitionBase* iniPartition = nullptr;
  std::vector<tbi_BootEntry> entries;
};

// One Windows folder in the root of a partition of the disk.
struct tbi_InstallDir {
  uint32_t diskNumber = 0;
  uint32_t arcPartition = 0;
  uint16_t windowsVersion = 0;
  uint8_t is64 = 0;
  char folder[32] = {};
  std::vector<uint32_t> references;  // indices of the boot.ini records naming it
};

// The record store. Records are named by their index, which stays valid:
// nothing is ever removed from the two lists but entries and references.
class CMemBufferMan {
 public:
  static constexpr uint32_t kBufferSize = 32768, kBootIniBytes = 16, kEntryBytes = 56,
                            kInstallDirBytes = 44, kReferenceBytes = 4, kMaxCount = 255;
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  void Init();
  // The index of a new record, or kNone when the store is full.
  uint32_t AllocateBootIni();
  uint32_t AllocateInstallDir();
  // A new zeroed entry after the record's last one, or null.
  tbi_BootEntry* AddBootEntry(uint32_t bootIni);
  // A reference from the folder to the record; false when the store is full.
  bool AddDirReference(uint32_t dir, uint32_t bootIni);
  // Removes the folder's first reference to the record (nothing when none).
  void DeleteDirReference(uint32_t dir, uint32_t bootIni);
  void DeleteBootEntry(uint32_t bootIni, uint32_t entry);

  std::vector<tbi_BootIni>& BootInis() { return m_bootInis; }
  std::vector<tbi_InstallDir>& InstallDirs() { return m_dirs; }
  uint32_t UsedBytes() const { return m_usedBytes; }

 private:
  bool Fits(uint32_t bytes) const { return m_usedBytes + bytes <= kBufferSize; }

  std::vector<tbi_BootIni> m_bootInis;
  std::vector<tbi_InstallDir> m_dirs;
  uint32_t m_usedBytes = 0;
};

// A partition of the disk as the model sees it, in disk order (primary and
// logical partitions; free space and the extended partition left out).
struct BootIniVolume {
  CPartitionBase* partition = nullptr;
  uint32_t arcPartition = 0;  // its ARC number as boot.ini counts it
  bool primary = false;
};

// The disk the model is built for.
struct BootIniDisk {
  bool mbrSlotsUsed = false;  // the partitions are described by MBR slots
  std::vector<BootIniVolume> volumes;
};

class CBootIniMan {
 public:
  // 0: model built; 1: a disk without MBR slots, or the store was full.
  int Init(const BootIniDisk& disk);

  // The first non-scsi entry naming the folder in the file on the
  // partition; 1 found, 0 not. Outputs are indices.
  int FindBootEntry(CPartitionBase* iniPartition, const char* folder, uint32_t* bootIni,
                    uint32_t* entry);
  tbi_BootEntry* AddBootEntry(uint32_t bootIni) { return m_store.AddBootEntry(bootIni); }
  // The record on the folder's own partition whose loader can start it.
  uint32_t FindBootIniPartition(uint32_t index);
  // The correctable folder the entry names.
  uint32_t FindBootEntryDir(const tbi_BootEntry& entry);
  void FindBootIniRef(uint32_t index, uint32_t other, uint32_t* own, uint32_t* best,
                      uint32_t* third);
  uint32_t CountInstallDirs();
  // Boot.ini records; unmatched: distinct entries neither matched nor scsi.
  uint32_t CountBootInis(uint32_t& unmatched);

  // The repair (bootinicorrect.cpp): 1 when a BOOT.INI was written.
  int CorrectErrors();
  int CorrectPartitionOrder(uint16_t& changes);
  int CorrectPartitionOrder(uint16_t& changes, uint16_t mode);
  int CorrectLostDirs(uint16_t& changes);
  int CommitChanges();
  // The description of a Windows version word into out (size >= 64).
  static void GetWinDescription(uint16_t version, int is64, char* out, uint32_t size,
                                int servicePack);

  // The version dwords of a PE or NE file on a volume (fileversion.cpp):
  // 0, or 1 with the outputs untouched. The file's size from the finder
  // bounds every read.
  static int GetFileVersion(void* volume, const char* path, const tbi_FindData& file,
                            uint32_t& high, uint32_t& low, uint16_t& machine);

  CMemBufferMan& Store() { return m_store; }

 private:
  int InitModel(const BootIniDisk& disk);
  int ReadBootIni(const BootIniVolume& v, void* block);
  int ReadFolders(const BootIniVolume& v, void* block);
  int LinkFolder(uint32_t index);
  bool IsCorrectable(const tbi_InstallDir& dir) const;
  bool IsLost(const tbi_InstallDir& dir) const;
  bool LoaderStarts(const tbi_BootIni& ini, const tbi_InstallDir& dir) const;
  uint32_t CountLostDirs();
  uint32_t CountUnmatched();
  int CommitRecord(tbi_BootIni& ini);

  CMemBufferMan m_store;
};

// " (on Volume %u)" appended to a description of size bytes when it fits
// (null does nothing).
void AddVolumeNumToDescription(uint32_t volume, char* description, uint32_t size);
