// SPDX-License-Identifier: GPL-2.0-or-later
// The keys of layout.ini: their numbers, their names and how each one maps
// onto a field of t_Layout.
//
// Only the standard library is used here: the settings reader is part of
// libmirel, below the engine.
#pragma once
#include <cstdint>

#include "mirel/settings/layout.h"

enum LAYOUT_INI_KEYS : int32_t {
  LK_EXECUTE_ON_SCRIPTS_ERROR_LEVEL = 1,
  LK_EXECUTE_ON_BACKUP_STARTED = 2,
  LK_EXECUTE_ON_SNAPSHOT_TAKEN = 3,
  LK_EXECUTE_ON_BACKUP_DONE = 4,
  LK_TIMEOUT_BETWEEN_START_VSS_ATTEMPTS = 5,
  LK_NUMBER_OF_ATTEMPTS_TO_START_VSS = 6,
  LK_USE_VSS_HOTBACKUP_SWITCH = 7,
  LK_USE_SYN_VSS_FOR_MULTIPLE_VOLUMES = 8,
  LK_USE_VSS = 9,
  LK_HOTBACKUP_URGENT_DATA_BUFFER_SIZE = 10,
  LK_HOTBACKUP_TEMPORARY_DRIVE = 11,
  LK_HOT_PROCESSING = 12,
  LK_USE_ASYNCHRONOUS_RESTORE = 13,
  LK_USE_ASYNCHRONOUS_BACKUP = 14,
  LK_LOGS_DIRECTORY_LINUX = 15,
  LK_LOGS_DIRECTORY_DOS = 16,
  LK_LOGS_DIRECTORY = 17,
  LK_FLUSH_LOGS_AFTER_EACH_OPERATION = 18,
  LK_DO_NOT_CONTROL_ARCHIVE_INTEGRITY = 19,
  LK_DO_NOT_BACKUP_ARCHIVE_FILES = 20,
  LK_CLOSE_PROGRESS_DIALOG_AUTOMATICALLY = 21,
  LK_VIRTUAL_OPERATIONS = 22,
  LK_CONFIRM_FS_CONVERSION = 23,
  LK_LANGUAGE_NUMBER = 24,
  LK_CODEPAGE = 25,
  LK_TIMEZONE = 26,
  LK_USE_MANUAL_SETTINGS = 27,
  LK_ENCRYPTION_METHOD = 28,
  LK_COMPRESSION_LEVEL = 29,
  LK_BEST_COMPRESSION_LEVEL = 30,
  LK_CHS_MODE = 31,
  LK_OPERATE_OVER_CHS = 32,
  LK_INHERIT_GEOMETRY = 33,
  LK_MANUAL_CYLINDER_SIZE = 34,
  LK_MANUAL_TRACK_SIZE = 35,
  LK_SURFACE_TEST = 36,
  LK_ONE_BASED_DISK_NUMBERS = 37,
  LK_DISABLE_FDISK_LOG = 38,
  LK_FAIL_SAFE_MODE = 39,
  LK_CONVERT_FAT16_TO_FAT32_AUTOMATICALLY = 40,
  LK_ENABLE_FAT32_PARTITIONS_GREATER_THAN_32GB = 41,
  LK_DO_NOT_ASK_VOLUME_LABEL_TO_DELETE_PARTITION = 42,
  LK_TRY_TO_ACCESS_NON_BIOS_CYLINDERS = 43,
  LK_DO_NOT_AUTO_CORRECT_PARTITIONS_ID = 44,
  LK_DO_NOT_HIDE_TARGET_PRIMARIES = 45,
  LK_NO_BCD_LINK_FOR_TARGET = 46,
  LK_COPY_ALL_SECTORS = 47,
  LK_HDD_RAW_COPY = 48,
  LK_INCREMENT_COPY = 49,
  LK_VERIFY_DATA_WRITTEN = 50,
  LK_BOOTABLE_BACKUP = 51,
  LK_BOOTABLE_BACKUP_ISO = 52,
  LK_ISO_DIRECTORY = 53,
  LK_DVD_MAXIMUM_SIZE = 54,
  LK_DVD_RESERVED_SIZE = 55,
  LK_FRAGMENT_SIZE_TO_WRITE_BACKUP_FILE = 56,
  LK_FRAGMENT_SIZE_TO_WRITE_BACKUP_FILE_TO_FTP = 57,
  LK_FRAGMENT_SIZE_TO_WRITE_BACKUP_FILE_TO_SFTP = 58,
  LK_BURN_ENTIRE_DISC = 59,
  LK_LOGS_WRITE_MODE = 60,
  LK_EPRS_ORDER_AS_LIST = 61,
  LK_EPR_TO_CYLINDER_START = 62,
  LK_FAKED_FIRST_EPR = 63,
  LK_EPR_OFFSET = 64,
  LK_AUTO_RESTORE_LOGICAL = 65,
  LK_ROUND_OVER_8GB_CHS = 66,
  LK_WRITE_PARTITIONS_LIST_TO_MBR_DIRECTLY = 67,
  LK_PRODUCT_NAME = 68,
  LK_SHORT_NAME = 69,
  LK_SHORTEST_NAME = 70,
  LK_VENDOR_NAME = 71,
  LK_BIOS_NAME = 72,
  LK_PHONE_NUMBER = 73,
  LK_COPYRIGHT_STRING = 74,
  LK_HELP_FILE_NAME = 75,
  LK_RKEY_NAME = 76,
  LK_HOME_PAGE = 77,
  LK_PRODUCT_PAGE = 78,
  LK_SUPPORT_KNOWLEDGE_BASE = 79,
  LK_UPDATE_PAGE = 80,
  LK_BUYNOW_PAGE = 81,
  LK_PIF_DIR_NAME = 82,
  LK_LOGS_EMAIL = 83,
  LK_SET_IMAGE_FILE_NAMES_AUTOMATICALLY = 84,
  LK_ENABLE_IMAGE_SPLIT = 85,
  LK_IMAGE_SPLIT_SIZE = 86,
  LK_CDR_BUFFER_SIZE = 87,
  LK_VERIFY_AFTER_BURN = 88,
  LK_CDR_RECORDING_SPEED = 89,
  LK_ARCHIVE_DIRECTORY_DISABLED = 90,
  LK_ARCHIVE_DIRECTORY_LOCATION = 91,
  LK_ARCHIVE_DIRECTORY_NAME = 92,
  LK_DEFAULT_WIPE_METHOD = 93,
  LK_SMTP_SERVER_ADDRESS = 94,
  LK_SMTP_SERVER_PORT = 95,
  LK_SENDER_E_MAIL_ADDRESS = 96,
  LK_SMTP_SERVER_LOGIN = 97,
  LK_SMTP_SERVER_PASSWORD = 98,
  LK_NOTIFICATION_E_MAIL_ADDRESS = 99,
  LK_MAIL_FLAGS = 100,
  LK_MAIL_NOTIFICATION_FORMAT = 101,
  LK_ACTION_CODES_FLAGS = 102,
  LK_P2V_DATABASE_CONFIG_PATH = 103,
  LK_P2V_ADDITIONAL_DRIVERS_PATH = 104,
  LK_P2V_CONFIGURATION_FILE_PATH = 105,
  LK_ZVR_REBOOT_OS_TYPE = 106,
  LK_ZVR_BOOT_OS_TYPE = 107,
  LK_ZVR_SOURCE_ISO_BOOTCD = 108,
  LK_ZVR_SOURCE_ISO_WINPE = 109,
  LK_MAXIMUM_DRIVES_TO_SHOW = 110,
  LK_CREATE_8_3_NAMES = 111,
  LK_INCREMENT_SERIAL_NUMBER = 112,
  LK_DO_NOT_CORRECT_BOOT_INI_FILES = 113,
  LK_DO_NOT_CORRECT_BCD_FILES = 114,
  LK_WRITE_LOGS_INTO_SABLEWIN = 115,
  LK_SABLEWIN_AUTOTEST_MODE = 116,
  LK_SHOW_PLAYOUT_OPTION_IN_BACKUP_DIALOG = 117,
  LK_SET_VISTA_NTFS_BOOTCODE = 118,
  LK_UNIVERSAL_RESTORE_HAL_TYPE = 119,
  LK_UNIVERSAL_RESTORE = 120,
  LK_BKFS_SIGNATURE = 121,
  LK_TREAT_BK_AS_USUAL_VOLUME = 122,
  LK_ANALYSE_SECTOR_BACKUP_FOR_FB_INCREMENT = 123,
  LK_USE_SAFE_DEFRAGMENTATION = 124,
  LK_NOBUFFERING_BACKUP_MODE = 125,
  LK_IMAGE_WRITE_CHUNK_SIZE = 126,
  LK_RESTORE_WIZARD_AUTO_SELECT = 127,
  LK_RESTORE_WIZARD_SEARCH_ARCHIVE_IMAGES = 128,
  LK_RESTORE_WIZARD_ADVANCED_MODE_DISABLE = 129,
  LK_RESTORE_WIZARD_ADVANCED_MODE = 130,
  LK_TRANSFER_WIZARD_ARCHIVE_MODE = 131,
  LK_RESTORE_TO_ITSELF = 132,
  LK_UNINTERRUPTED_GPT_DYNAMIC = 133,
  LK_ENABLE_NTFS_HOT_EXPAND = 134,
  LK_SAFE_MODE_TYPE = 135,
  LK_DEDUP_DATA_REPOSITORY_DIRECTORY = 136,
  LK_DEDUP_DATABASE_FILE_PATH = 137,
  LK_DEDUP_BLOCKS_PER_DATA_FILE = 138,
  LK_DEDUP_BLOCK_SIZE = 139,
  LK_USE_DEDUP = 140,
  LK_MBR_VERSION = 141,
  LK_FAULT_TOLERANT_MODE_ENABLED = 142,
  LK_RAW_OEM_PARTITIONS = 143,
  LK_REARRANGE_PARTITIONS_IN_GPT_ON_COMMIT = 144,
  LK_AUTO_DUMP_FS_ON_CHECK_FS_ERROR = 145,
  LK_CHECK_FS_INTEGRITY_POLICY = 146,
  LK_DISK_PARTITIONS_ALIGNMENT_MODE = 147,
  LK_ENABLE_VSS_LOGGING = 148,
  LK_SHOW_CHECK_FS_MINOR_ERRORS = 149,
  LK_OKD_NETWORK_ACCESS = 150,
  LK_SHOW_OKD_DRIVES = 151,
  LK_RAW_UNSUPPORTED_PARTITIONS = 152,
  LK_ENABLE_MOVE_FOR_UNSUPPORTED_PARTITIONS = 153,
  LK_ENABLE_RESIZE_FOR_UNSUPPORTED_PARTITIONS = 154,
  LK_OEM_PARTITIONS_POSSIBLE_TYPES = 155,
  LK_PARTITIONS_GENERIC_TYPES = 156,
  LK_FORBID_CHS_ADDRESSES_IN_MBR = 157,
  LK_SECTOR_DIFF_METHOD = 158,
  LK_FILE_DIFF_METHOD = 159,
  LK_RAW_PROCESS_UNKNOWN_VOLUMES = 160,
  LK_MIGRATE_TO_ALL_DISKS = 161,
  LK_ALLOW_PARTITIONS_TO_OVERLAP_DISK_END = 162,
  LK_VSS_TRACING_LEVEL = 163,
  LK_ENABLE_EFI_FIX_UP_FOR_TARGET_DISK = 164,
  LK_SHOW_STORAGE_SPACE_POOL_DISKS = 165,
  LK_DO_NOT_WAIT_VOLUME_AUTOMOUNT = 166,
  LK_VD_CONTAINER_DEFAULT_VENDOR = 167,
  LK_AGGREGATE_LOGS_IN_GLOBAL_LOG_FILE = 168,
  LK_ENABLE_HFS_FREEZE_ON_MAC = 169,
  LK_END = 170,  // ends layout_strings_array
};

constexpr int32_t LAYOUT_KEY_FIRST = 1;
constexpr int32_t LAYOUT_KEY_LAST = 169;

struct LAYOUT_STRING {
  int32_t key;
  const char* name;  // the text before "=" in layout.ini
};

extern "C" {
// The 169 keys in key order, then {LK_END, ""}.
extern const LAYOUT_STRING layout_strings_array[];

// The key's name, or "" for a number that is not a key.
const char* get_next_layout_item_by_key(int32_t key);
}

// How a key's value text maps onto its field.
enum class LayoutValueKind : uint8_t {
  OnOff,        // "on..." is 1, anything else 0
  Number,       // decimal, with fallback and clamps
  Text,         // quoted string, at most 255 characters
  Choice,       // one of a list of words
  DriveLetter,  // "Hotbackup temporary drive"
  Password,     // "SMTP Server password", scrambled
};

struct LayoutWord {
  const char* word;
  uint32_t value;
};

struct LayoutChoice {
  const LayoutWord* read;  // tried in order
  uint32_t readCount;
  uint32_t readElse;
  const LayoutWord* write;
  uint32_t writeCount;
  const char* writeElse;
  bool wholeValue;  // a read word must be the whole value, not a prefix
};

// Where a value lives: a whole integer or text field, or a run of bits
// counted from the byte at `offset`.
struct LayoutLocation {
  uint16_t offset;
  uint16_t size;  // bytes of a whole field; 0 for bits
  uint8_t bit;
  uint8_t bits;
};

struct LayoutField {
  int32_t key;
  LayoutValueKind kind;
  LayoutLocation at;
  uint32_t readFallback;    // Number: replaces a 0 that was read
  uint32_t writeFallback;   // Number: written in place of a 0
  uint32_t min;             // Number: clamps applied after the fallback
  uint32_t max;             // 0: no upper clamp
  const char* fallback;     // Text: taken for an empty value, written for an empty field
  const char* fillOnWrite;  // Text: stored into an empty field before it is written
  const LayoutChoice* choice;
};

// The field of a key, or null for a number that is not a key.
const LayoutField* FindLayoutField(int32_t key);

// The unsigned number stored at a location (a whole field of 1, 2 or 4
// bytes, or a run of bits), and its replacement; a value wider than the
// location is cut to it.
uint32_t GetLayoutNumber(const t_Layout* layout, const LayoutLocation& at);
void SetLayoutNumber(t_Layout* layout, const LayoutLocation& at, uint32_t value);
// The text field at a location (at.size bytes).
char* LayoutText(t_Layout* layout, const LayoutLocation& at);
