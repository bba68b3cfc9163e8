// SPDX-License-Identifier: GPL-2.0-or-later
// t_Layout: the engine's settings record.
//
// The record crosses the engine API whole (actions 7 and 8 copy its 14,100
// bytes), so its byte layout is fixed: packed, little-endian, zero-terminated
// texts in fixed arrays. libmirel reads a record of its own from its custom
// strings file with the same reader, so this header needs nothing beyond
// the byte-order helpers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

// Bits of the 80-bit flag block at offset 39. Multi-bit fields hold an
// unsigned number, lowest bit first.
enum LAYOUT_FLAG_BITS : uint32_t {
  LF_HOTBACKUP_DRIVE = 0,  // 5 bits: drive letter as distance from C, mod 32
  LF_HOT_PROCESSING = 5,   // 3 bits
  LF_LOADED = 8,           // the record has been loaded once
  LF_EPRS_ORDER_AS_LIST = 9,
  LF_USE_VSS = 10,
  LF_USE_SYN_VSS = 11,
  LF_VSS_HOTBACKUP_SWITCH = 12,
  LF_INHERIT_GEOMETRY = 13,
  LF_HDD_RAW_COPY = 14,
  LF_INCREMENT_COPY = 15,
  LF_AUTO_RESTORE_LOGICAL = 16,
  LF_OPERATE_OVER_CHS = 17,
  LF_EPR_TO_CYLINDER_START = 18,
  LF_FAKED_FIRST_EPR = 19,
  LF_NO_BACKUP_ARCHIVE_FILES = 20,
  LF_ROUND_OVER_8GB_CHS = 21,
  LF_WRITE_PARTS_TO_MBR_DIRECTLY = 22,
  LF_FORBID_CHS_IN_MBR = 23,
  LF_UNIVERSAL_RESTORE = 24,
  LF_BKFS_SIGNATURE = 25,
  LF_BK_AS_USUAL_VOLUME = 26,
  LF_ANALYSE_SECTOR_BACKUP = 27,
  LF_SAFE_DEFRAGMENTATION = 28,
  LF_NOBUFFERING_BACKUP = 29,
  LF_RESTORE_TO_ITSELF = 30,
  LF_NO_AUTO_CORRECT_PART_ID = 31,
  LF_UNINTERRUPTED_GPT_DYNAMIC = 32,
  LF_NTFS_HOT_EXPAND = 33,
  LF_NO_BOOT_INI_CORRECTION = 34,
  LF_NO_BCD_CORRECTION = 35,
  LF_NO_WAIT_AUTOMOUNT = 36,
  LF_AUTO_DUMP_FS = 37,
  LF_DISABLE_FDISK_LOG = 38,
  LF_FAULT_TOLERANT = 39,
  LF_RAW_OEM_PARTITIONS = 40,
  LF_REARRANGE_GPT_ON_COMMIT = 41,
  LF_USE_DEDUP = 42,
  LF_FAT32_OVER_32GB = 43,
  LF_ASYNC_BACKUP = 45,
  LF_CHECK_FS_POLICY = 46,  // 3 bits
  LF_ALIGNMENT_MODE = 49,   // 3 bits
  LF_VSS_LOGGING = 52,
  LF_SHOW_CHECK_FS_MINOR = 53,
  LF_SHOW_OKD_DRIVES = 54,
  LF_RAW_UNSUPPORTED = 55,
  LF_MOVE_UNSUPPORTED = 56,
  LF_RESIZE_UNSUPPORTED = 57,
  LF_SAFE_MODE_TYPE = 58,  // 3 bits
  LF_MIGRATE_TO_ALL_DISKS = 61,
  LF_OKD_NETWORK_ACCESS = 62,
  LF_NO_BCD_LINK_FOR_TARGET = 63,
  LF_OVERLAP_DISK_END = 64,
  LF_ASYNC_RESTORE = 65,
  LF_EFI_FIXUP = 66,
  LF_HFS_FREEZE = 67,
  LF_TRANSFER_WIZARD_ARCHIVE = 69,
  LF_RESTORE_WIZARD_ADVANCED = 70,
  LF_RESTORE_WIZARD_ADVANCED_OFF = 71,
  LF_RESTORE_WIZARD_SEARCH = 72,
  LF_RESTORE_WIZARD_AUTO_SELECT = 73,
};

// Bits of the byte at offset 37.
enum : uint8_t {
  LA_SABLEWIN_AUTOTEST = 0x01,
  LA_NO_ARCHIVE_INTEGRITY = 0x02,
};

constexpr size_t LAYOUT_TEXT_SIZE = 256;
constexpr size_t LAYOUT_FLAG_BYTES = 10;

#pragma pack(push, 1)
struct t_Layout {
  uint8_t surfaceTest;  // 0 None, 1 Normal, 2 Extreme
  uint8_t verifyDataWritten;
  uint8_t copyAllSectors;
  uint8_t reserved3;
  uint8_t doNotHideTargetPrimaries;
  uint8_t accessNonBiosCylinders;
  uint8_t compressionLevel;  // 0, 1, 10, else best
  uint8_t doNotAskLabelToDelete;
  le::Field<int16_t> timeZoneBias;  // minutes east of GMT; 0: from the table
  le::U16 codepage;
  uint8_t timezone;  // row of the time-zone table
  uint8_t useManualSettings;
  uint8_t languageNumber;
  uint8_t confirmFsConversion;
  uint8_t failSafeMode;       // 0 Off, 1 On, 2 Powerloss
  uint8_t virtualOperations;  // 0 Disabled, 1 Enabled, 2 Smart
  uint8_t cfgOnly18;          // no key; taken only from layout.cfg
  uint8_t cfgOnly19;
  uint8_t oneBasedDiskNumbers;
  uint8_t cfgOnly21;
  le::U16 cfgOnly22;
  uint8_t convertFat16ToFat32;
  le::U32 fragmentSize;
  le::U32 fragmentSizeSftp;
  le::U32 fragmentSizeFtp;
  uint8_t archiveFlags;  // LA_* bits
  uint8_t showStoragePoolDisks;
  uint8_t flagBlock[LAYOUT_FLAG_BYTES];  // LF_* bits
  uint8_t reserved49[4];
  uint8_t closeProgressAutomatically;
  uint8_t flushLogsAfterOperation;
  uint8_t logsWriteMode;  // 1 Off, 2 Always, 3 Operation, 4 Session
  uint8_t aggregateLogs;
  char logsDirectory[LAYOUT_TEXT_SIZE];
  char logsDirectoryDos[LAYOUT_TEXT_SIZE];
  char logsDirectoryLinux[LAYOUT_TEXT_SIZE];
  uint8_t scriptsErrorLevel;
  char execOnBackupStarted[LAYOUT_TEXT_SIZE];
  char execOnSnapshotTaken[LAYOUT_TEXT_SIZE];
  char execOnBackupDone[LAYOUT_TEXT_SIZE];
  uint8_t bootableBackup;  // 0 no, 1 first, 2 every
  char bootableBackupIso[LAYOUT_TEXT_SIZE];
  char isoDirectory[LAYOUT_TEXT_SIZE];
  le::U32 dvdMaximumSize;
  le::U32 dvdReservedSize;
  uint8_t burnEntireDisc;
  char productName[LAYOUT_TEXT_SIZE];
  char shortName[LAYOUT_TEXT_SIZE];
  char shortestName[LAYOUT_TEXT_SIZE];
  char vendorName[LAYOUT_TEXT_SIZE];
  char biosName[LAYOUT_TEXT_SIZE];
  char phoneNumber[LAYOUT_TEXT_SIZE];
  char copyrightString[LAYOUT_TEXT_SIZE];
  char helpFileName[LAYOUT_TEXT_SIZE];
  char rkeyName[LAYOUT_TEXT_SIZE];
  char homePage[LAYOUT_TEXT_SIZE];
  char productPage[LAYOUT_TEXT_SIZE];
  char supportKnowledgeBase[LAYOUT_TEXT_SIZE];
  char updatePage[LAYOUT_TEXT_SIZE];
  char buyNowPage[LAYOUT_TEXT_SIZE];
  char pifDirName[LAYOUT_TEXT_SIZE];
  char logsEmail[LAYOUT_TEXT_SIZE];
  uint8_t setImageNamesAutomatically;
  uint8_t enableImageSplit;
  le::U32 imageSplitSize;
  le::U32 imageWriteChunkSize;
  le::U32 cdrBufferSize;
  uint8_t verifyAfterBurn;
  le::U32 cdrRecordingSpeed;
  uint8_t archiveDirectoryDisabled;
  char archiveDirectoryLocation[LAYOUT_TEXT_SIZE];
  char archiveDirectoryName[LAYOUT_TEXT_SIZE];
  le::U32 defaultWipeMethod;
  uint8_t chsMode;  // 0 Auto, 1 MBR, 2 Manual
  le::U32 manualCylinderSize;
  le::U32 manualTrackSize;
  char smtpServerAddress[LAYOUT_TEXT_SIZE];
  char senderEmail[LAYOUT_TEXT_SIZE];
  char smtpServerLogin[LAYOUT_TEXT_SIZE];
  char smtpServerPassword[LAYOUT_TEXT_SIZE];
  char notificationEmail[LAYOUT_TEXT_SIZE];
  le::U32 mailNotificationFormat;
  le::U32 mailFlags;
  le::U32 smtpServerPort;
  char actionCodesFlags[2048];
  char zvrRebootOsType[LAYOUT_TEXT_SIZE];
  char zvrBootOsType[LAYOUT_TEXT_SIZE];
  char zvrSourceIsoBootcd[LAYOUT_TEXT_SIZE];
  char zvrSourceIsoWinpe[LAYOUT_TEXT_SIZE];
  le::U32 maximumDrivesToShow;
  uint8_t create83Names;
  uint8_t incrementSerialNumber;
  uint8_t bestCompressionLevel;  // 2 to 9
  le::U32 eprOffset;
  le::U32 writeLogsIntoSablewin;
  le::U32 showPlayoutOption;
  le::U32 setVistaNtfsBootcode;
  char universalRestoreHalType[LAYOUT_TEXT_SIZE];
  le::U32 vssAttempts;
  le::U32 vssAttemptTimeout;
  uint8_t mbrVersion;  // 0 Windows Vista, 1 Windows 2000
  char p2vDatabaseConfigPath[LAYOUT_TEXT_SIZE];
  char p2vConfigurationFilePath[LAYOUT_TEXT_SIZE];
  char p2vAdditionalDriversPath[LAYOUT_TEXT_SIZE];
  char oemPartitionTypes[LAYOUT_TEXT_SIZE];
  char genericPartitionTypes[LAYOUT_TEXT_SIZE];
  le::U32 hotbackupBufferSize;
  uint8_t sectorDiffMethod;       // 0 Metadata, 1 Volume, 2 Files, 3 Ite
  uint8_t fileDiffMethod;         // 0 Metadata, 2 Files
  uint8_t rawUnknownVolumes;      // 0 Ask, 1 Always, 2 Never
  uint8_t retainedMbrPartitions;  // entries put into a hybrid MBR, at most 4 used
  uint8_t vssTracingLevel;        // 0 Off, 1 Brief, 2 Trace
  uint8_t vdContainerVendor;      // 0 qvhd, 1 vmdk, 2 vhd, 3 vhdx
  le::U32 dedupBlockSize;
  le::U32 dedupBlocksPerDataFile;
  char dedupDatabasePath[LAYOUT_TEXT_SIZE];
  char dedupDataDirectory[LAYOUT_TEXT_SIZE];
  uint8_t encryptionMethod;  // 1 Halvern, 2-4 AES-128/192/256
  uint8_t reserved13220[880];

  bool flag(uint32_t bit) const { return (flagBlock[bit / 8] >> (bit % 8)) & 1u; }
  void setFlag(uint32_t bit, bool on) {
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (on)
      flagBlock[bit / 8] |= mask;
    else
      flagBlock[bit / 8] &= static_cast<uint8_t>(~mask);
  }
  uint32_t flagBits(uint32_t first, uint32_t count) const {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) v |= uint32_t(flag(first + i)) << i;
    return v;
  }
  void setFlagBits(uint32_t first, uint32_t count, uint32_t value) {
    for (uint32_t i = 0; i < count; ++i) setFlag(first + i, (value >> i) & 1u);
  }
};
#pragma pack(pop)

constexpr size_t LAYOUT_SIZE = 14100;
static_assert(sizeof(t_Layout) == LAYOUT_SIZE);
static_assert(offsetof(t_Layout, timeZoneBias) == 8);
static_assert(offsetof(t_Layout, codepage) == 10);
static_assert(offsetof(t_Layout, cfgOnly22) == 22);
static_assert(offsetof(t_Layout, fragmentSize) == 25);
static_assert(offsetof(t_Layout, archiveFlags) == 37);
static_assert(offsetof(t_Layout, flagBlock) == 39);
static_assert(offsetof(t_Layout, closeProgressAutomatically) == 53);
static_assert(offsetof(t_Layout, logsDirectory) == 57);
static_assert(offsetof(t_Layout, logsDirectoryLinux) == 569);
static_assert(offsetof(t_Layout, scriptsErrorLevel) == 825);
static_assert(offsetof(t_Layout, bootableBackup) == 1594);
static_assert(offsetof(t_Layout, dvdMaximumSize) == 2107);
static_assert(offsetof(t_Layout, productName) == 2116);
static_assert(offsetof(t_Layout, vendorName) == 2884);
static_assert(offsetof(t_Layout, logsEmail) == 5956);
static_assert(offsetof(t_Layout, setImageNamesAutomatically) == 6212);
static_assert(offsetof(t_Layout, cdrRecordingSpeed) == 6227);
static_assert(offsetof(t_Layout, archiveDirectoryLocation) == 6232);
static_assert(offsetof(t_Layout, defaultWipeMethod) == 6744);
static_assert(offsetof(t_Layout, chsMode) == 6748);
static_assert(offsetof(t_Layout, manualCylinderSize) == 6749);
static_assert(offsetof(t_Layout, manualTrackSize) == 6753);
static_assert(offsetof(t_Layout, smtpServerPassword) == 7525);
static_assert(offsetof(t_Layout, smtpServerPort) == 8045);
static_assert(offsetof(t_Layout, actionCodesFlags) == 8049);
static_assert(offsetof(t_Layout, zvrRebootOsType) == 10097);
static_assert(offsetof(t_Layout, maximumDrivesToShow) == 11121);
static_assert(offsetof(t_Layout, bestCompressionLevel) == 11127);
static_assert(offsetof(t_Layout, eprOffset) == 11128);
static_assert(offsetof(t_Layout, setVistaNtfsBootcode) == 11140);
static_assert(offsetof(t_Layout, vssAttempts) == 11400);
static_assert(offsetof(t_Layout, mbrVersion) == 11408);
static_assert(offsetof(t_Layout, oemPartitionTypes) == 12177);
static_assert(offsetof(t_Layout, genericPartitionTypes) == 12433);
static_assert(offsetof(t_Layout, hotbackupBufferSize) == 12689);
static_assert(offsetof(t_Layout, retainedMbrPartitions) == 12696);
static_assert(offsetof(t_Layout, dedupBlockSize) == 12699);
static_assert(offsetof(t_Layout, dedupDataDirectory) == 12963);
static_assert(offsetof(t_Layout, encryptionMethod) == 13219);
static_assert(offsetof(t_Layout, reserved13220) == 13220);
