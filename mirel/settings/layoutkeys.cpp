// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/settings/layoutkeys.h"

#include <cstddef>
#include <iterator>

extern "C" const LAYOUT_STRING layout_strings_array[] = {
    {LK_EXECUTE_ON_SCRIPTS_ERROR_LEVEL, "Execute on scripts error level"},
    {LK_EXECUTE_ON_BACKUP_STARTED, "Execute on backup started"},
    {LK_EXECUTE_ON_SNAPSHOT_TAKEN, "Execute on snapshot taken"},
    {LK_EXECUTE_ON_BACKUP_DONE, "Execute on backup done"},
    {LK_TIMEOUT_BETWEEN_START_VSS_ATTEMPTS, "Timeout between start VSS attempts (sec)"},
    {LK_NUMBER_OF_ATTEMPTS_TO_START_VSS, "Number of attempts to start VSS"},
    {LK_USE_VSS_HOTBACKUP_SWITCH, "Use VSS <-> Hotbackup switch"},
    {LK_USE_SYN_VSS_FOR_MULTIPLE_VOLUMES, "Use Syn VSS for multiple volumes"},
    {LK_USE_VSS, "Use VSS"},
    {LK_HOTBACKUP_URGENT_DATA_BUFFER_SIZE, "Hotbackup urgent data buffer size (2-256MB)"},
    {LK_HOTBACKUP_TEMPORARY_DRIVE, "Hotbackup temporary drive"},
    {LK_HOT_PROCESSING, "Hot processing"},
    {LK_USE_ASYNCHRONOUS_RESTORE, "Use asynchronous restore (Windows)"},
    {LK_USE_ASYNCHRONOUS_BACKUP, "Use asynchronous backup (Windows)"},
    {LK_LOGS_DIRECTORY_LINUX, "Logs directory (Linux)"},
    {LK_LOGS_DIRECTORY_DOS, "Logs directory (Dos)"},
    {LK_LOGS_DIRECTORY, "Logs directory"},
    {LK_FLUSH_LOGS_AFTER_EACH_OPERATION, "Flush logs after each operation"},
    {LK_DO_NOT_CONTROL_ARCHIVE_INTEGRITY, "Do not control archive integrity"},
    {LK_DO_NOT_BACKUP_ARCHIVE_FILES, "Do not backup archive files"},
    {LK_CLOSE_PROGRESS_DIALOG_AUTOMATICALLY, "Close progress dialog automatically"},
    {LK_VIRTUAL_OPERATIONS, "Virtual operations"},
    {LK_CONFIRM_FS_CONVERSION, "Confirm settings before NTFS <-> FAT/FAT32 conversion"},
    {LK_LANGUAGE_NUMBER, "Language number"},
    {LK_CODEPAGE, "Codepage"},
    {LK_TIMEZONE, "Timezone"},
    {LK_USE_MANUAL_SETTINGS, "Use manual settings"},
    {LK_ENCRYPTION_METHOD, "Encryption method (Halvern/AES-128/AES-192/AES-256)"},
    {LK_COMPRESSION_LEVEL, "Compression level"},
    {LK_BEST_COMPRESSION_LEVEL, "Best Compression level (2-9)"},
    {LK_CHS_MODE, "CHS Mode"},
    {LK_OPERATE_OVER_CHS, "Operate over CHS"},
    {LK_INHERIT_GEOMETRY, "Inherit Geometry"},
    {LK_MANUAL_CYLINDER_SIZE, "Manual Cylinder Size"},
    {LK_MANUAL_TRACK_SIZE, "Manual Track Size"},
    {LK_SURFACE_TEST, "Surface test"},
    {LK_ONE_BASED_DISK_NUMBERS, "1-based numeration of hard disks"},
    {LK_DISABLE_FDISK_LOG, "Disable FDisk log"},
    {LK_FAIL_SAFE_MODE, "Fail safe mode (On/Off/Powerloss)"},
    {LK_CONVERT_FAT16_TO_FAT32_AUTOMATICALLY, "Convert FAT16 to FAT32 automatically"},
    {LK_ENABLE_FAT32_PARTITIONS_GREATER_THAN_32GB, "Enable FAT32 partitions greater than 32GB"},
    {LK_DO_NOT_ASK_VOLUME_LABEL_TO_DELETE_PARTITION, "Do not ask volume label to delete partition"},
    {LK_TRY_TO_ACCESS_NON_BIOS_CYLINDERS, "Try to access non-BIOS cylinders"},
    {LK_DO_NOT_AUTO_CORRECT_PARTITIONS_ID, "Do not auto correct partitions ID"},
    {LK_DO_NOT_HIDE_TARGET_PRIMARIES, "Do not hide target primary partitions after copy/restore"},
    {LK_NO_BCD_LINK_FOR_TARGET,
     "Do not create link for target volume in source bcd after copy/restore"},
    {LK_COPY_ALL_SECTORS, "Copy all sectors 1:1"},
    {LK_HDD_RAW_COPY, "HDD raw copy"},
    {LK_INCREMENT_COPY, "Increment copy"},
    {LK_VERIFY_DATA_WRITTEN, "Verify data written"},
    {LK_BOOTABLE_BACKUP, "Bootable backup"},
    {LK_BOOTABLE_BACKUP_ISO, "Bootable backup ISO"},
    {LK_ISO_DIRECTORY, "ISO directory"},
    {LK_DVD_MAXIMUM_SIZE, "DVD maximum size (MB)"},
    {LK_DVD_RESERVED_SIZE, "DVD reserved size (MB)"},
    {LK_FRAGMENT_SIZE_TO_WRITE_BACKUP_FILE, "Fragment size to write backup file (Bytes)"},
    {LK_FRAGMENT_SIZE_TO_WRITE_BACKUP_FILE_TO_FTP,
     "Fragment size to write backup file to ftp (Bytes)"},
    {LK_FRAGMENT_SIZE_TO_WRITE_BACKUP_FILE_TO_SFTP,
     "Fragment size to write backup file to sftp (Bytes)"},
    {LK_BURN_ENTIRE_DISC, "Burn entire disc"},
    {LK_LOGS_WRITE_MODE, "Logs write mode"},
    {LK_EPRS_ORDER_AS_LIST, "EPRs order as list"},
    {LK_EPR_TO_CYLINDER_START, "EPR to cylinder start"},
    {LK_FAKED_FIRST_EPR, "Faked First EPR"},
    {LK_EPR_OFFSET, "EPR Offset (Sectors)"},
    {LK_AUTO_RESTORE_LOGICAL, "Auto restore logical"},
    {LK_ROUND_OVER_8GB_CHS, "Round over 8GB CHS"},
    {LK_WRITE_PARTITIONS_LIST_TO_MBR_DIRECTLY, "Write partitions list to MBR directly"},
    {LK_PRODUCT_NAME, "PRODUCT_NAME"},
    {LK_SHORT_NAME, "SHORT_NAME"},
    {LK_SHORTEST_NAME, "SHORTEST_NAME"},
    {LK_VENDOR_NAME, "VENDOR_NAME"},
    {LK_BIOS_NAME, "BIOS_NAME"},
    {LK_PHONE_NUMBER, "PHONE_NUMBER"},
    {LK_COPYRIGHT_STRING, "COPYRIGHT_STRING"},
    {LK_HELP_FILE_NAME, "HELP_FILE_NAME"},
    {LK_RKEY_NAME, "RKEY_NAME"},
    {LK_HOME_PAGE, "HOME_PAGE"},
    {LK_PRODUCT_PAGE, "PRODUCT_PAGE"},
    {LK_SUPPORT_KNOWLEDGE_BASE, "SUPPORT_KNOWLEDGE_BASE"},
    {LK_UPDATE_PAGE, "UPDATE_PAGE"},
    {LK_BUYNOW_PAGE, "BUYNOW_PAGE"},
    {LK_PIF_DIR_NAME, "PIF_DIR_NAME"},
    {LK_LOGS_EMAIL, "LOGS_EMAIL"},
    {LK_SET_IMAGE_FILE_NAMES_AUTOMATICALLY, "Set image file names automatically"},
    {LK_ENABLE_IMAGE_SPLIT, "Enable image split"},
    {LK_IMAGE_SPLIT_SIZE, "Image split size (MB)"},
    {LK_CDR_BUFFER_SIZE, "CDR buffer size (MB)"},
    {LK_VERIFY_AFTER_BURN, "Verify after burn"},
    {LK_CDR_RECORDING_SPEED, "CDR recording speed"},
    {LK_ARCHIVE_DIRECTORY_DISABLED, "Archive directory disabled"},
    {LK_ARCHIVE_DIRECTORY_LOCATION, "Archive directory location"},
    {LK_ARCHIVE_DIRECTORY_NAME, "Archive directory name"},
    {LK_DEFAULT_WIPE_METHOD, "Default wipe method"},
    {LK_SMTP_SERVER_ADDRESS, "SMTP Server address"},
    {LK_SMTP_SERVER_PORT, "SMTP Server port"},
    {LK_SENDER_E_MAIL_ADDRESS, "Sender e-mail address"},
    {LK_SMTP_SERVER_LOGIN, "SMTP Server login"},
    {LK_SMTP_SERVER_PASSWORD, "SMTP Server password"},
    {LK_NOTIFICATION_E_MAIL_ADDRESS, "Notification e-mail address"},
    {LK_MAIL_FLAGS, "Mail flags"},
    {LK_MAIL_NOTIFICATION_FORMAT, "Mail notification format"},
    {LK_ACTION_CODES_FLAGS, "Action codes flags"},
    {LK_P2V_DATABASE_CONFIG_PATH, "P2V database config path"},
    {LK_P2V_ADDITIONAL_DRIVERS_PATH, "P2V additional drivers path"},
    {LK_P2V_CONFIGURATION_FILE_PATH, "P2V configuration file path"},
    {LK_ZVR_REBOOT_OS_TYPE, "ZVR reboot os type"},
    {LK_ZVR_BOOT_OS_TYPE, "ZVR boot os type"},
    {LK_ZVR_SOURCE_ISO_BOOTCD, "ZVR source iso path (bootcd)"},
    {LK_ZVR_SOURCE_ISO_WINPE, "ZVR source iso path (winpe)"},
    {LK_MAXIMUM_DRIVES_TO_SHOW, "Maximum drives to show"},
    {LK_CREATE_8_3_NAMES, "Create 8.3 names"},
    {LK_INCREMENT_SERIAL_NUMBER, "Increment serial number"},
    {LK_DO_NOT_CORRECT_BOOT_INI_FILES, "Do not correct boot.ini files"},
    {LK_DO_NOT_CORRECT_BCD_FILES, "Do not correct bcd files"},
    {LK_WRITE_LOGS_INTO_SABLEWIN, "Write logs into Sablewin"},
    {LK_SABLEWIN_AUTOTEST_MODE, "Sablewin autotest mode"},
    {LK_SHOW_PLAYOUT_OPTION_IN_BACKUP_DIALOG, "Show Playout option in backup dialog"},
    {LK_SET_VISTA_NTFS_BOOTCODE, "Set Vista NTFS bootcode"},
    {LK_UNIVERSAL_RESTORE_HAL_TYPE, "Universal Restore Hal Type (2k/xp/2k3)"},
    {LK_UNIVERSAL_RESTORE, "Universal Restore"},
    {LK_BKFS_SIGNATURE, "BKFS signature"},
    {LK_TREAT_BK_AS_USUAL_VOLUME, "Treat BK as usual volume during Backup and Restore"},
    {LK_ANALYSE_SECTOR_BACKUP_FOR_FB_INCREMENT, "Analyse sector backup for FB increment"},
    {LK_USE_SAFE_DEFRAGMENTATION, "Use safe defragmentation"},
    {LK_NOBUFFERING_BACKUP_MODE, "Nobuffering backup mode"},
    {LK_IMAGE_WRITE_CHUNK_SIZE, "Image write chunk size (KB)"},
    {LK_RESTORE_WIZARD_AUTO_SELECT, "Restore Wizard auto select disk archive image on media"},
    {LK_RESTORE_WIZARD_SEARCH_ARCHIVE_IMAGES, "Restore Wizard search archive images"},
    {LK_RESTORE_WIZARD_ADVANCED_MODE_DISABLE, "Restore Wizard Advanced Mode disable"},
    {LK_RESTORE_WIZARD_ADVANCED_MODE, "Restore Wizard Advanced Mode"},
    {LK_TRANSFER_WIZARD_ARCHIVE_MODE, "Transfer Wizard Archive Mode"},
    {LK_RESTORE_TO_ITSELF, "Restore to itself"},
    {LK_UNINTERRUPTED_GPT_DYNAMIC, "Enable uninterrupted resize/move gpt dynamic volumes"},
    {LK_ENABLE_NTFS_HOT_EXPAND, "Enable NTFS hot expand"},
    {LK_SAFE_MODE_TYPE, "Safe mode type (SablewinOrZvr/ZvrOrSablewin/Sablewin/Zvr/Off)"},
    {LK_DEDUP_DATA_REPOSITORY_DIRECTORY, "Dedup data repository directory"},
    {LK_DEDUP_DATABASE_FILE_PATH, "Dedup database file path"},
    {LK_DEDUP_BLOCKS_PER_DATA_FILE, "Dedup blocks per data file (16-4096)"},
    {LK_DEDUP_BLOCK_SIZE, "Dedup block size (KB)"},
    {LK_USE_DEDUP, "Use dedup technology during Backup and Restore virtual"},
    {LK_MBR_VERSION, "MBR version"},
    {LK_FAULT_TOLERANT_MODE_ENABLED, "Fault tolerant mode enabled"},
    {LK_RAW_OEM_PARTITIONS, "Use raw data process for OEM partitions"},
    {LK_REARRANGE_PARTITIONS_IN_GPT_ON_COMMIT, "Rearrange partitions in GPT on commit"},
    {LK_AUTO_DUMP_FS_ON_CHECK_FS_ERROR, "Auto dump FS on Check FS error"},
    {LK_CHECK_FS_INTEGRITY_POLICY, "Check FS integrity policy (Always/Once/Never)"},
    {LK_DISK_PARTITIONS_ALIGNMENT_MODE,
     "Disk partitions alignment mode (Legacy/Vista/Inheritance)"},
    {LK_ENABLE_VSS_LOGGING, "Enable VSS logging"},
    {LK_SHOW_CHECK_FS_MINOR_ERRORS, "Show check FS minor errors"},
    {LK_OKD_NETWORK_ACCESS, "OKD network access"},
    {LK_SHOW_OKD_DRIVES, "Show OKD drives"},
    {LK_RAW_UNSUPPORTED_PARTITIONS, "Use raw data process for unsupported partitions"},
    {LK_ENABLE_MOVE_FOR_UNSUPPORTED_PARTITIONS, "Enable move for unsupported partitions"},
    {LK_ENABLE_RESIZE_FOR_UNSUPPORTED_PARTITIONS, "Enable resize for unsupported partitions"},
    {LK_OEM_PARTITIONS_POSSIBLE_TYPES, "OEM partitions possible types"},
    {LK_PARTITIONS_GENERIC_TYPES, "Partitions generic types"},
    {LK_FORBID_CHS_ADDRESSES_IN_MBR, "Forbid CHS addresses in MBR"},
    {LK_SECTOR_DIFF_METHOD, "Sector diff method (Metadata/Volume/Files/Ite)"},
    {LK_FILE_DIFF_METHOD, "File diff method (Metadata/Files)"},
    {LK_RAW_PROCESS_UNKNOWN_VOLUMES,
     "Raw process unknown volumes during Backup and Restore virtual (Always/Ask/Never)"},
    {LK_MIGRATE_TO_ALL_DISKS, "Migrate to all disks"},
    {LK_ALLOW_PARTITIONS_TO_OVERLAP_DISK_END, "Allow partitions to overlap disk end"},
    {LK_VSS_TRACING_LEVEL, "VSS tracing level (Off/Brief/Trace)"},
    {LK_ENABLE_EFI_FIX_UP_FOR_TARGET_DISK, "Enable EFI fix-up for target disk"},
    {LK_SHOW_STORAGE_SPACE_POOL_DISKS, "Show storage space pool disks"},
    {LK_DO_NOT_WAIT_VOLUME_AUTOMOUNT, "Do not wait volume automount (winpe)"},
    {LK_VD_CONTAINER_DEFAULT_VENDOR, "VD Container default vendor (qvhd/vmdk/vhd/vhdx)"},
    {LK_AGGREGATE_LOGS_IN_GLOBAL_LOG_FILE, "Aggregate logs in global log file(On/Off)"},
    {LK_ENABLE_HFS_FREEZE_ON_MAC, "Enable HFS+ freeze on Mac(On/Off)"},
    {LK_END, ""},
};

extern "C" const char* get_next_layout_item_by_key(int32_t key) {
  for (const LAYOUT_STRING* s = layout_strings_array; s->key != LK_END; ++s)
    if (s->key == key) return s->name;
  return "";
}

namespace {

template <size_t R, size_t W>
constexpr LayoutChoice MakeChoice(const LayoutWord (&read)[R], uint32_t readElse,
                                  const LayoutWord (&write)[W], const char* writeElse,
                                  bool wholeValue = false) {
  return {read, R, readElse, write, W, writeElse, wholeValue};
}

// Read words are tried in the order given; the first whose letters begin
// the value (in any case) decides.
constexpr LayoutWord kSurfaceTestRead[] = {{"None", 0}, {"Extreme", 2}};
constexpr LayoutWord kSurfaceTestWrite[] = {{"None", 0}, {"Extreme", 2}};
constexpr LayoutChoice kSurfaceTest = MakeChoice(kSurfaceTestRead, 1, kSurfaceTestWrite, "Normal");

constexpr LayoutWord kCompressionWords[] = {{"None", 0}, {"Fast", 1}, {"Normal", 10}};
constexpr LayoutChoice kCompression = MakeChoice(kCompressionWords, 2, kCompressionWords, "Best");

constexpr LayoutWord kFailSafeRead[] = {{"Off", 0}, {"On", 1}};
constexpr LayoutWord kFailSafeWrite[] = {{"Off", 0}, {"Powerloss", 2}};
constexpr LayoutChoice kFailSafe = MakeChoice(kFailSafeRead, 2, kFailSafeWrite, "On");

constexpr LayoutWord kVirtualOpsWords[] = {{"Enabled", 1}, {"Disabled", 0}};
constexpr LayoutChoice kVirtualOps = MakeChoice(kVirtualOpsWords, 2, kVirtualOpsWords, "Smart");

constexpr LayoutWord kLogsWriteModeRead[] = {{"Off", 1}, {"Always", 2}, {"Operation", 3}};
constexpr LayoutWord kLogsWriteModeWrite[] = {
    {"Off", 1}, {"Always", 2}, {"Operation", 3}, {"Session", 4}};
constexpr LayoutChoice kLogsWriteMode =
    MakeChoice(kLogsWriteModeRead, 4, kLogsWriteModeWrite, "Operation");

constexpr LayoutWord kBootableBackupWords[] = {{"first", 1}, {"every", 2}};
constexpr LayoutChoice kBootableBackup =
    MakeChoice(kBootableBackupWords, 0, kBootableBackupWords, "no");

constexpr LayoutWord kChsModeWords[] = {{"MBR", 1}, {"Manual", 2}};
constexpr LayoutChoice kChsMode = MakeChoice(kChsModeWords, 0, kChsModeWords, "Auto");

constexpr LayoutWord kMbrVersionRead[] = {{"Windows 2000", 1}};
constexpr LayoutWord kMbrVersionWrite[] = {{"Windows 2000", 1}, {"Windows Vista", 0}};
constexpr LayoutChoice kMbrVersion = MakeChoice(kMbrVersionRead, 0, kMbrVersionWrite, "", true);

constexpr LayoutWord kHotProcessingRead[] = {{"optional", 4}, {"always", 6}, {"lockimpossible", 5}};
constexpr LayoutWord kHotProcessingWrite[] = {
    {"optional", 4}, {"lockimpossible", 5}, {"always", 6}};
constexpr LayoutChoice kHotProcessing =
    MakeChoice(kHotProcessingRead, 0, kHotProcessingWrite, "never");

constexpr LayoutWord kCheckFsPolicyRead[] = {{"always", 2}, {"Never", 0}};
constexpr LayoutWord kCheckFsPolicyWrite[] = {{"Once", 1}, {"Always", 2}};
constexpr LayoutChoice kCheckFsPolicy =
    MakeChoice(kCheckFsPolicyRead, 1, kCheckFsPolicyWrite, "Never");

constexpr LayoutWord kAlignmentModeRead[] = {{"legacy", 0}, {"vista", 1}};
constexpr LayoutWord kAlignmentModeWrite[] = {{"Legacy", 0}, {"Inheritance", 2}};
constexpr LayoutChoice kAlignmentMode =
    MakeChoice(kAlignmentModeRead, 2, kAlignmentModeWrite, "Vista");

// "SablewinOrZvr" must be tried before its prefix "Sablewin".
constexpr LayoutWord kSafeModeTypeWords[] = {
    {"SablewinOrZvr", 0}, {"ZvrOrSablewin", 1}, {"Sablewin", 2}, {"Zvr", 3}};
constexpr LayoutChoice kSafeModeType = MakeChoice(kSafeModeTypeWords, 4, kSafeModeTypeWords, "Off");

constexpr LayoutWord kSectorDiffWords[] = {{"Volume", 1}, {"Files", 2}, {"Ite", 3}};
constexpr LayoutChoice kSectorDiff = MakeChoice(kSectorDiffWords, 0, kSectorDiffWords, "Metadata");

constexpr LayoutWord kFileDiffWords[] = {{"Files", 2}};
constexpr LayoutChoice kFileDiff = MakeChoice(kFileDiffWords, 0, kFileDiffWords, "Metadata");

constexpr LayoutWord kRawUnknownWords[] = {{"Always", 1}, {"Never", 2}};
constexpr LayoutChoice kRawUnknown = MakeChoice(kRawUnknownWords, 0, kRawUnknownWords, "Ask");

constexpr LayoutWord kVssTracingRead[] = {{"Trace", 2}, {"Brief", 1}};
constexpr LayoutWord kVssTracingWrite[] = {{"Brief", 1}, {"Trace", 2}};
constexpr LayoutChoice kVssTracing = MakeChoice(kVssTracingRead, 0, kVssTracingWrite, "Off");

// "vhdx" must be tried before its prefix "vhd".
constexpr LayoutWord kVdVendorWords[] = {{"vhdx", 3}, {"vhd", 2}, {"vmdk", 1}};
constexpr LayoutChoice kVdVendor = MakeChoice(kVdVendorWords, 0, kVdVendorWords, "qvhd");

constexpr LayoutWord kEncryptionWords[] = {{"AES-128", 2}, {"AES-192", 3}, {"AES-256", 4}};
constexpr LayoutChoice kEncryption = MakeChoice(kEncryptionWords, 1, kEncryptionWords, "Halvern");

#define AT(member)                                            \
  LayoutLocation {                                            \
    static_cast<uint16_t>(offsetof(t_Layout, member)),        \
        static_cast<uint16_t>(sizeof(t_Layout::member)), 0, 0 \
  }
#define FLAGS(first, count) \
  LayoutLocation { static_cast<uint16_t>(offsetof(t_Layout, flagBlock)), 0, first, count }
#define ARCHIVE_BIT(bit) \
  LayoutLocation { static_cast<uint16_t>(offsetof(t_Layout, archiveFlags)), 0, bit, 1 }

constexpr LayoutField OnOff(int32_t key, LayoutLocation at) {
  return {key, LayoutValueKind::OnOff, at, 0, 0, 0, 0, nullptr, nullptr, nullptr};
}
constexpr LayoutField Num(int32_t key, LayoutLocation at, uint32_t fallback = 0) {
  return {key, LayoutValueKind::Number, at, fallback, fallback, 0, 0, nullptr, nullptr, nullptr};
}
constexpr LayoutField Clamp(int32_t key, LayoutLocation at, uint32_t min, uint32_t max,
                            uint32_t writeFallback = 0) {
  return {key, LayoutValueKind::Number, at, 0, writeFallback, min, max, nullptr, nullptr, nullptr};
}
constexpr LayoutField Text(int32_t key, LayoutLocation at, const char* fallback = nullptr,
                           const char* fillOnWrite = nullptr) {
  return {key, LayoutValueKind::Text, at, 0, 0, 0, 0, fallback, fillOnWrite, nullptr};
}
constexpr LayoutField Pick(int32_t key, LayoutLocation at, const LayoutChoice& choice) {
  return {key, LayoutValueKind::Choice, at, 0, 0, 0, 0, nullptr, nullptr, &choice};
}
constexpr LayoutField Special(int32_t key, LayoutValueKind kind, LayoutLocation at) {
  return {key, kind, at, 0, 0, 0, 0, nullptr, nullptr, nullptr};
}

// One entry per key, in key order, so that a key is its index plus one.
constexpr LayoutField kFields[] = {
    Clamp(LK_EXECUTE_ON_SCRIPTS_ERROR_LEVEL, AT(scriptsErrorLevel), 0, 3),
    Text(LK_EXECUTE_ON_BACKUP_STARTED, AT(execOnBackupStarted)),
    Text(LK_EXECUTE_ON_SNAPSHOT_TAKEN, AT(execOnSnapshotTaken)),
    Text(LK_EXECUTE_ON_BACKUP_DONE, AT(execOnBackupDone)),
    Clamp(LK_TIMEOUT_BETWEEN_START_VSS_ATTEMPTS, AT(vssAttemptTimeout), 0, 99999),
    Clamp(LK_NUMBER_OF_ATTEMPTS_TO_START_VSS, AT(vssAttempts), 1, 999),
    OnOff(LK_USE_VSS_HOTBACKUP_SWITCH, FLAGS(LF_VSS_HOTBACKUP_SWITCH, 1)),
    OnOff(LK_USE_SYN_VSS_FOR_MULTIPLE_VOLUMES, FLAGS(LF_USE_SYN_VSS, 1)),
    OnOff(LK_USE_VSS, FLAGS(LF_USE_VSS, 1)),
    // A 0 cannot be read back (it becomes 2), so it is written as "no limit".
    Clamp(LK_HOTBACKUP_URGENT_DATA_BUFFER_SIZE, AT(hotbackupBufferSize), 2, 256, 4294967295u),
    Special(LK_HOTBACKUP_TEMPORARY_DRIVE, LayoutValueKind::DriveLetter,
            FLAGS(LF_HOTBACKUP_DRIVE, 5)),
    Pick(LK_HOT_PROCESSING, FLAGS(LF_HOT_PROCESSING, 3), kHotProcessing),
    OnOff(LK_USE_ASYNCHRONOUS_RESTORE, FLAGS(LF_ASYNC_RESTORE, 1)),
    OnOff(LK_USE_ASYNCHRONOUS_BACKUP, FLAGS(LF_ASYNC_BACKUP, 1)),
    Text(LK_LOGS_DIRECTORY_LINUX, AT(logsDirectoryLinux)),
    Text(LK_LOGS_DIRECTORY_DOS, AT(logsDirectoryDos)),
    Text(LK_LOGS_DIRECTORY, AT(logsDirectory)),
    OnOff(LK_FLUSH_LOGS_AFTER_EACH_OPERATION, AT(flushLogsAfterOperation)),
    OnOff(LK_DO_NOT_CONTROL_ARCHIVE_INTEGRITY, ARCHIVE_BIT(1)),
    OnOff(LK_DO_NOT_BACKUP_ARCHIVE_FILES, FLAGS(LF_NO_BACKUP_ARCHIVE_FILES, 1)),
    OnOff(LK_CLOSE_PROGRESS_DIALOG_AUTOMATICALLY, AT(closeProgressAutomatically)),
    Pick(LK_VIRTUAL_OPERATIONS, AT(virtualOperations), kVirtualOps),
    OnOff(LK_CONFIRM_FS_CONVERSION, AT(confirmFsConversion)),
    Num(LK_LANGUAGE_NUMBER, AT(languageNumber)),
    Num(LK_CODEPAGE, AT(codepage)),
    Num(LK_TIMEZONE, AT(timezone)),
    Num(LK_USE_MANUAL_SETTINGS, AT(useManualSettings)),
    Pick(LK_ENCRYPTION_METHOD, AT(encryptionMethod), kEncryption),
    Pick(LK_COMPRESSION_LEVEL, AT(compressionLevel), kCompression),
    Clamp(LK_BEST_COMPRESSION_LEVEL, AT(bestCompressionLevel), 2, 9),
    Pick(LK_CHS_MODE, AT(chsMode), kChsMode),
    OnOff(LK_OPERATE_OVER_CHS, FLAGS(LF_OPERATE_OVER_CHS, 1)),
    OnOff(LK_INHERIT_GEOMETRY, FLAGS(LF_INHERIT_GEOMETRY, 1)),
    Num(LK_MANUAL_CYLINDER_SIZE, AT(manualCylinderSize), 255u),
    Num(LK_MANUAL_TRACK_SIZE, AT(manualTrackSize), 63u),
    Pick(LK_SURFACE_TEST, AT(surfaceTest), kSurfaceTest),
    OnOff(LK_ONE_BASED_DISK_NUMBERS, AT(oneBasedDiskNumbers)),
    OnOff(LK_DISABLE_FDISK_LOG, FLAGS(LF_DISABLE_FDISK_LOG, 1)),
    Pick(LK_FAIL_SAFE_MODE, AT(failSafeMode), kFailSafe),
    OnOff(LK_CONVERT_FAT16_TO_FAT32_AUTOMATICALLY, AT(convertFat16ToFat32)),
    OnOff(LK_ENABLE_FAT32_PARTITIONS_GREATER_THAN_32GB, FLAGS(LF_FAT32_OVER_32GB, 1)),
    OnOff(LK_DO_NOT_ASK_VOLUME_LABEL_TO_DELETE_PARTITION, AT(doNotAskLabelToDelete)),
    OnOff(LK_TRY_TO_ACCESS_NON_BIOS_CYLINDERS, AT(accessNonBiosCylinders)),
    OnOff(LK_DO_NOT_AUTO_CORRECT_PARTITIONS_ID, FLAGS(LF_NO_AUTO_CORRECT_PART_ID, 1)),
    OnOff(LK_DO_NOT_HIDE_TARGET_PRIMARIES, AT(doNotHideTargetPrimaries)),
    OnOff(LK_NO_BCD_LINK_FOR_TARGET, FLAGS(LF_NO_BCD_LINK_FOR_TARGET, 1)),
    OnOff(LK_COPY_ALL_SECTORS, AT(copyAllSectors)),
    OnOff(LK_HDD_RAW_COPY, FLAGS(LF_HDD_RAW_COPY, 1)),
    OnOff(LK_INCREMENT_COPY, FLAGS(LF_INCREMENT_COPY, 1)),
    OnOff(LK_VERIFY_DATA_WRITTEN, AT(verifyDataWritten)),
    Pick(LK_BOOTABLE_BACKUP, AT(bootableBackup), kBootableBackup),
    Text(LK_BOOTABLE_BACKUP_ISO, AT(bootableBackupIso), "bootcd.iso"),
    Text(LK_ISO_DIRECTORY, AT(isoDirectory)),
    Num(LK_DVD_MAXIMUM_SIZE, AT(dvdMaximumSize), 4294967295u),
    Num(LK_DVD_RESERVED_SIZE, AT(dvdReservedSize), 200u),
    Num(LK_FRAGMENT_SIZE_TO_WRITE_BACKUP_FILE, AT(fragmentSize)),
    Num(LK_FRAGMENT_SIZE_TO_WRITE_BACKUP_FILE_TO_FTP, AT(fragmentSizeFtp)),
    Num(LK_FRAGMENT_SIZE_TO_WRITE_BACKUP_FILE_TO_SFTP, AT(fragmentSizeSftp)),
    OnOff(LK_BURN_ENTIRE_DISC, AT(burnEntireDisc)),
    Pick(LK_LOGS_WRITE_MODE, AT(logsWriteMode), kLogsWriteMode),
    OnOff(LK_EPRS_ORDER_AS_LIST, FLAGS(LF_EPRS_ORDER_AS_LIST, 1)),
    OnOff(LK_EPR_TO_CYLINDER_START, FLAGS(LF_EPR_TO_CYLINDER_START, 1)),
    OnOff(LK_FAKED_FIRST_EPR, FLAGS(LF_FAKED_FIRST_EPR, 1)),
    Num(LK_EPR_OFFSET, AT(eprOffset)),
    OnOff(LK_AUTO_RESTORE_LOGICAL, FLAGS(LF_AUTO_RESTORE_LOGICAL, 1)),
    OnOff(LK_ROUND_OVER_8GB_CHS, FLAGS(LF_ROUND_OVER_8GB_CHS, 1)),
    OnOff(LK_WRITE_PARTITIONS_LIST_TO_MBR_DIRECTLY, FLAGS(LF_WRITE_PARTS_TO_MBR_DIRECTLY, 1)),
    Text(LK_PRODUCT_NAME, AT(productName)),
    Text(LK_SHORT_NAME, AT(shortName)),
    Text(LK_SHORTEST_NAME, AT(shortestName)),
    Text(LK_VENDOR_NAME, AT(vendorName)),
    Text(LK_BIOS_NAME, AT(biosName)),
    Text(LK_PHONE_NUMBER, AT(phoneNumber)),
    Text(LK_COPYRIGHT_STRING, AT(copyrightString)),
    Text(LK_HELP_FILE_NAME, AT(helpFileName)),
    Text(LK_RKEY_NAME, AT(rkeyName)),
    Text(LK_HOME_PAGE, AT(homePage)),
    Text(LK_PRODUCT_PAGE, AT(productPage)),
    Text(LK_SUPPORT_KNOWLEDGE_BASE, AT(supportKnowledgeBase)),
    Text(LK_UPDATE_PAGE, AT(updatePage)),
    Text(LK_BUYNOW_PAGE, AT(buyNowPage)),
    Text(LK_PIF_DIR_NAME, AT(pifDirName)),
    Text(LK_LOGS_EMAIL, AT(logsEmail)),
    OnOff(LK_SET_IMAGE_FILE_NAMES_AUTOMATICALLY, AT(setImageNamesAutomatically)),
    OnOff(LK_ENABLE_IMAGE_SPLIT, AT(enableImageSplit)),
    Num(LK_IMAGE_SPLIT_SIZE, AT(imageSplitSize), 2000u),
    Num(LK_CDR_BUFFER_SIZE, AT(cdrBufferSize)),
    OnOff(LK_VERIFY_AFTER_BURN, AT(verifyAfterBurn)),
    Num(LK_CDR_RECORDING_SPEED, AT(cdrRecordingSpeed)),
    OnOff(LK_ARCHIVE_DIRECTORY_DISABLED, AT(archiveDirectoryDisabled)),
    Text(LK_ARCHIVE_DIRECTORY_LOCATION, AT(archiveDirectoryLocation), nullptr, "file://./"),
    Text(LK_ARCHIVE_DIRECTORY_NAME, AT(archiveDirectoryName), "arcdir"),
    Num(LK_DEFAULT_WIPE_METHOD, AT(defaultWipeMethod)),
    Text(LK_SMTP_SERVER_ADDRESS, AT(smtpServerAddress)),
    Num(LK_SMTP_SERVER_PORT, AT(smtpServerPort), 25u),
    Text(LK_SENDER_E_MAIL_ADDRESS, AT(senderEmail)),
    Text(LK_SMTP_SERVER_LOGIN, AT(smtpServerLogin)),
    Special(LK_SMTP_SERVER_PASSWORD, LayoutValueKind::Password, AT(smtpServerPassword)),
    Text(LK_NOTIFICATION_E_MAIL_ADDRESS, AT(notificationEmail)),
    Num(LK_MAIL_FLAGS, AT(mailFlags)),
    Num(LK_MAIL_NOTIFICATION_FORMAT, AT(mailNotificationFormat)),
    Text(LK_ACTION_CODES_FLAGS, AT(actionCodesFlags)),
    Text(LK_P2V_DATABASE_CONFIG_PATH, AT(p2vDatabaseConfigPath)),
    Text(LK_P2V_ADDITIONAL_DRIVERS_PATH, AT(p2vAdditionalDriversPath)),
    Text(LK_P2V_CONFIGURATION_FILE_PATH, AT(p2vConfigurationFilePath)),
    Text(LK_ZVR_REBOOT_OS_TYPE, AT(zvrRebootOsType)),
    Text(LK_ZVR_BOOT_OS_TYPE, AT(zvrBootOsType)),
    Text(LK_ZVR_SOURCE_ISO_BOOTCD, AT(zvrSourceIsoBootcd)),
    Text(LK_ZVR_SOURCE_ISO_WINPE, AT(zvrSourceIsoWinpe)),
    Num(LK_MAXIMUM_DRIVES_TO_SHOW, AT(maximumDrivesToShow)),
    OnOff(LK_CREATE_8_3_NAMES, AT(create83Names)),
    OnOff(LK_INCREMENT_SERIAL_NUMBER, AT(incrementSerialNumber)),
    OnOff(LK_DO_NOT_CORRECT_BOOT_INI_FILES, FLAGS(LF_NO_BOOT_INI_CORRECTION, 1)),
    OnOff(LK_DO_NOT_CORRECT_BCD_FILES, FLAGS(LF_NO_BCD_CORRECTION, 1)),
    OnOff(LK_WRITE_LOGS_INTO_SABLEWIN, AT(writeLogsIntoSablewin)),
    OnOff(LK_SABLEWIN_AUTOTEST_MODE, ARCHIVE_BIT(0)),
    OnOff(LK_SHOW_PLAYOUT_OPTION_IN_BACKUP_DIALOG, AT(showPlayoutOption)),
    OnOff(LK_SET_VISTA_NTFS_BOOTCODE, AT(setVistaNtfsBootcode)),
    Text(LK_UNIVERSAL_RESTORE_HAL_TYPE, AT(universalRestoreHalType)),
    OnOff(LK_UNIVERSAL_RESTORE, FLAGS(LF_UNIVERSAL_RESTORE, 1)),
    OnOff(LK_BKFS_SIGNATURE, FLAGS(LF_BKFS_SIGNATURE, 1)),
    OnOff(LK_TREAT_BK_AS_USUAL_VOLUME, FLAGS(LF_BK_AS_USUAL_VOLUME, 1)),
    OnOff(LK_ANALYSE_SECTOR_BACKUP_FOR_FB_INCREMENT, FLAGS(LF_ANALYSE_SECTOR_BACKUP, 1)),
    OnOff(LK_USE_SAFE_DEFRAGMENTATION, FLAGS(LF_SAFE_DEFRAGMENTATION, 1)),
    OnOff(LK_NOBUFFERING_BACKUP_MODE, FLAGS(LF_NOBUFFERING_BACKUP, 1)),
    Num(LK_IMAGE_WRITE_CHUNK_SIZE, AT(imageWriteChunkSize), 2048u),
    OnOff(LK_RESTORE_WIZARD_AUTO_SELECT, FLAGS(LF_RESTORE_WIZARD_AUTO_SELECT, 1)),
    OnOff(LK_RESTORE_WIZARD_SEARCH_ARCHIVE_IMAGES, FLAGS(LF_RESTORE_WIZARD_SEARCH, 1)),
    OnOff(LK_RESTORE_WIZARD_ADVANCED_MODE_DISABLE, FLAGS(LF_RESTORE_WIZARD_ADVANCED_OFF, 1)),
    OnOff(LK_RESTORE_WIZARD_ADVANCED_MODE, FLAGS(LF_RESTORE_WIZARD_ADVANCED, 1)),
    OnOff(LK_TRANSFER_WIZARD_ARCHIVE_MODE, FLAGS(LF_TRANSFER_WIZARD_ARCHIVE, 1)),
    OnOff(LK_RESTORE_TO_ITSELF, FLAGS(LF_RESTORE_TO_ITSELF, 1)),
    OnOff(LK_UNINTERRUPTED_GPT_DYNAMIC, FLAGS(LF_UNINTERRUPTED_GPT_DYNAMIC, 1)),
    OnOff(LK_ENABLE_NTFS_HOT_EXPAND, FLAGS(LF_NTFS_HOT_EXPAND, 1)),
    Pick(LK_SAFE_MODE_TYPE, FLAGS(LF_SAFE_MODE_TYPE, 3), kSafeModeType),
    Text(LK_DEDUP_DATA_REPOSITORY_DIRECTORY, AT(dedupDataDirectory)),
    Text(LK_DEDUP_DATABASE_FILE_PATH, AT(dedupDatabasePath)),
    Num(LK_DEDUP_BLOCKS_PER_DATA_FILE, AT(dedupBlocksPerDataFile), 2048u),
    Num(LK_DEDUP_BLOCK_SIZE, AT(dedupBlockSize), 512u),
    OnOff(LK_USE_DEDUP, FLAGS(LF_USE_DEDUP, 1)),
    Pick(LK_MBR_VERSION, AT(mbrVersion), kMbrVersion),
    OnOff(LK_FAULT_TOLERANT_MODE_ENABLED, FLAGS(LF_FAULT_TOLERANT, 1)),
    OnOff(LK_RAW_OEM_PARTITIONS, FLAGS(LF_RAW_OEM_PARTITIONS, 1)),
    OnOff(LK_REARRANGE_PARTITIONS_IN_GPT_ON_COMMIT, FLAGS(LF_REARRANGE_GPT_ON_COMMIT, 1)),
    OnOff(LK_AUTO_DUMP_FS_ON_CHECK_FS_ERROR, FLAGS(LF_AUTO_DUMP_FS, 1)),
    Pick(LK_CHECK_FS_INTEGRITY_POLICY, FLAGS(LF_CHECK_FS_POLICY, 3), kCheckFsPolicy),
    Pick(LK_DISK_PARTITIONS_ALIGNMENT_MODE, FLAGS(LF_ALIGNMENT_MODE, 3), kAlignmentMode),
    OnOff(LK_ENABLE_VSS_LOGGING, FLAGS(LF_VSS_LOGGING, 1)),
    OnOff(LK_SHOW_CHECK_FS_MINOR_ERRORS, FLAGS(LF_SHOW_CHECK_FS_MINOR, 1)),
    OnOff(LK_OKD_NETWORK_ACCESS, FLAGS(LF_OKD_NETWORK_ACCESS, 1)),
    OnOff(LK_SHOW_OKD_DRIVES, FLAGS(LF_SHOW_OKD_DRIVES, 1)),
    OnOff(LK_RAW_UNSUPPORTED_PARTITIONS, FLAGS(LF_RAW_UNSUPPORTED, 1)),
    OnOff(LK_ENABLE_MOVE_FOR_UNSUPPORTED_PARTITIONS, FLAGS(LF_MOVE_UNSUPPORTED, 1)),
    OnOff(LK_ENABLE_RESIZE_FOR_UNSUPPORTED_PARTITIONS, FLAGS(LF_RESIZE_UNSUPPORTED, 1)),
    Text(LK_OEM_PARTITIONS_POSSIBLE_TYPES, AT(oemPartitionTypes)),
    Text(LK_PARTITIONS_GENERIC_TYPES, AT(genericPartitionTypes)),
    OnOff(LK_FORBID_CHS_ADDRESSES_IN_MBR, FLAGS(LF_FORBID_CHS_IN_MBR, 1)),
    Pick(LK_SECTOR_DIFF_METHOD, AT(sectorDiffMethod), kSectorDiff),
    Pick(LK_FILE_DIFF_METHOD, AT(fileDiffMethod), kFileDiff),
    Pick(LK_RAW_PROCESS_UNKNOWN_VOLUMES, AT(rawUnknownVolumes), kRawUnknown),
    OnOff(LK_MIGRATE_TO_ALL_DISKS, FLAGS(LF_MIGRATE_TO_ALL_DISKS, 1)),
    OnOff(LK_ALLOW_PARTITIONS_TO_OVERLAP_DISK_END, FLAGS(LF_OVERLAP_DISK_END, 1)),
    Pick(LK_VSS_TRACING_LEVEL, AT(vssTracingLevel), kVssTracing),
    OnOff(LK_ENABLE_EFI_FIX_UP_FOR_TARGET_DISK, FLAGS(LF_EFI_FIXUP, 1)),
    OnOff(LK_SHOW_STORAGE_SPACE_POOL_DISKS, AT(showStoragePoolDisks)),
    OnOff(LK_DO_NOT_WAIT_VOLUME_AUTOMOUNT, FLAGS(LF_NO_WAIT_AUTOMOUNT, 1)),
    Pick(LK_VD_CONTAINER_DEFAULT_VENDOR, AT(vdContainerVendor), kVdVendor),
    OnOff(LK_AGGREGATE_LOGS_IN_GLOBAL_LOG_FILE, AT(aggregateLogs)),
    OnOff(LK_ENABLE_HFS_FREEZE_ON_MAC, FLAGS(LF_HFS_FREEZE, 1)),
};
static_assert(std::size(kFields) == LAYOUT_KEY_LAST);

constexpr bool KeysInOrder() {
  for (size_t i = 0; i < std::size(kFields); ++i)
    if (kFields[i].key != static_cast<int32_t>(i) + 1) return false;
  return true;
}
static_assert(KeysInOrder());

#undef AT
#undef FLAGS
#undef ARCHIVE_BIT

}  // namespace

uint32_t GetLayoutNumber(const t_Layout* layout, const LayoutLocation& at) {
  const auto* base = reinterpret_cast<const uint8_t*>(layout) + at.offset;
  if (at.bits == 0) {
    switch (at.size) {
      case 1:
        return base[0];
      case 2:
        return le::get<uint16_t>(base);
      case 4:
        return le::get<uint32_t>(base);
      default:
        return 0;
    }
  }
  uint32_t v = 0;
  for (uint32_t i = 0; i < at.bits; ++i) {
    const uint32_t bit = at.bit + i;
    v |= uint32_t((base[bit / 8] >> (bit % 8)) & 1u) << i;
  }
  return v;
}

void SetLayoutNumber(t_Layout* layout, const LayoutLocation& at, uint32_t value) {
  auto* base = reinterpret_cast<uint8_t*>(layout) + at.offset;
  if (at.bits == 0) {
    switch (at.size) {
      case 1:
        base[0] = static_cast<uint8_t>(value);
        break;
      case 2:
        le::put<uint16_t>(base, static_cast<uint16_t>(value));
        break;
      case 4:
        le::put<uint32_t>(base, value);
        break;
      default:
        break;
    }
    return;
  }
  for (uint32_t i = 0; i < at.bits; ++i) {
    const uint32_t bit = at.bit + i;
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    if ((value >> i) & 1u)
      base[bit / 8] |= mask;
    else
      base[bit / 8] &= static_cast<uint8_t>(~mask);
  }
}

char* LayoutText(t_Layout* layout, const LayoutLocation& at) {
  return reinterpret_cast<char*>(layout) + at.offset;
}

const LayoutField* FindLayoutField(int32_t key) {
  if (key < LAYOUT_KEY_FIRST || key > LAYOUT_KEY_LAST) return nullptr;
  return &kFields[key - 1];
}
