// SPDX-License-Identifier: GPL-2.0-or-later
// Engine status codes: the engine's error vocabulary. Every engine function
// returns one of these 32-bit values; 0 is success. libmirel gives each its
// text (errors_table.cpp), and its settings reader answers with them too,
// so the names live here, below the engine.
//
// Every code the engine returns, compares or maps has its name here, and
// only here; code never spells a status as a number. (The text table keeps
// the numbers: it is the list of codes, sorted for its look-up.)
#pragma once
#include <cstdint>

using JRV_STATUS = uint32_t;

enum : uint32_t {
  JRV_OK = 0,

  // Every engine code has this bit; a disk layer's small failure number
  // becomes an engine code by it. Archive codes have the next bit instead.
  JRV_E_FAMILY = 0x10000,
  JRV_E_ARCHIVE_FAMILY = 0x20000,
  // The range of the engine's own codes, which pass every mapping unchanged.
  JRV_E_FIRST = 0x10001,
  JRV_E_LAST = 0x1FFFF,

  JRV_E_NO_FREE_SPACE = 0x10003,  // no free space for the partition
  JRV_E_NO_FREE_ENTRY = 0x10004,  // no free primary slot
  JRV_E_BAD_PARTITION_ID = 0x10005,
  JRV_E_EXTENDED_NOT_FOUND = 0x10007,  // "Extended partition not found"
  JRV_E_EXTENDED_EXISTS = 0x1000A,     // "Extended partition already exists"
  JRV_E_NO_SUCH_DISK = 0x10011,        // invalid drive specified
  JRV_E_NO_LOGICAL_DISK = 0x10012,     // "No logical disk for this partition"
  JRV_E_UNKNOWN_FS_TYPE = 0x10013,     // unsupported file system
  JRV_E_INCOMPATIBLE_DATA = 0x10014,
  JRV_E_FS_ALLOCATION = 0x10018,       // file system has allocation errors
  JRV_E_ROOT_DIR_TOO_SMALL = 0x1001F,  // "Root directory is too small"
  JRV_E_NO_MEMORY = 0x1001A,
  JRV_E_SYSTEM = 0x1001B,        // a system call failed
  JRV_E_OUT_OF_RANGE = 0x1001C,  // "Partition parameters out of range"
  JRV_E_BAD_LABEL = 0x1002C,     // "Incorrect volume label."
  JRV_E_INTERNAL = 0x10022,
  JRV_E_FILE_IO = 0x10023,  // file cannot be opened, read or written
  JRV_E_DISK_IO = 0x10090,  // a sector transfer failed
  JRV_E_BROKEN_BY_USER = 0x10091,
  JRV_E_NOT_SUPPORTED = 0x10093,     // action unknown or not supported
  JRV_E_OPERATION_FAILED = 0x10095,  // "Operation failed"
  JRV_E_NOT_IMPLEMENTED = 0x100A4,   // this operation is not implemented
  JRV_E_NOT_INITIALIZED = 0x11001,   // no engine manager
  JRV_E_NO_PREVIOUS_STEP = 0x11003,  // "Previous Stub virtual manager doesn't exist"
  JRV_E_NEXT_STEP_EXISTS = 0x11004,  // "Next Stub virtual manager exists"
  JRV_E_NO_NEXT_STEP = 0x11005,      // "Next Stub virtual manager doesn't exist"
  JRV_E_BAD_OBJECT_TYPE = 0x11006,
  JRV_E_DISK_NOT_FOUND = 0x11008,
  JRV_E_DISK_NOT_VALID = 0x11009,
  JRV_E_BAD_PARAMETER = 0x1100A,
  JRV_E_RESTART_NEEDED = 0x1100B,
  JRV_E_RESTART_TO_ZVR = 0x12019,       // a restart into the recovery environment is needed
  JRV_E_WARMLIX_UNAVAILABLE = 0x1103F,  // the hot-processing service is not there
  JRV_E_NO_RESTART_TARGET = 0x10050,    // a restart is needed but none is available
  JRV_E_BAD_COMPUTER = 0x1100F,
  JRV_E_PARAM_TOO_SMALL = 0x1101A,
  JRV_E_VIRTUAL_PARTITION = 0x11032,  // task over a partition with no physical one
  JRV_E_DUMP_TO_ITSELF = 0x11034,     // a file-system dump into the volume it dumps
  // A partition, or an archived range, would overlap the hidden backup
  // partition.
  JRV_E_BK_CROSSLINK = 0x1102D,
  JRV_E_BACKUP_TO_ITSELF = 0x1102E,  // an archive file onto what it backs up
  JRV_E_VSS_UNAVAILABLE = 0x11113,
  JRV_E_OTHER_IO_IN_USE = 0x11114,        // another access kind of the volume is open
  JRV_E_CANT_INIT_VOLUME_OMVL = 0x11126,  // no volume object of the file-system library
  JRV_E_DISK_NOT_INITED = 0x11120,        // no identity in the record and no disk
  JRV_E_DISK_COLLISION = 0x11121,         // more than one disk has the identity
  JRV_E_PROTECTED = 0x12000,              // can't modify protected partition
  JRV_E_INVALID_FOR_OBJECT = 0x12002,     // operation is invalid for this object
  JRV_E_RESTART_LOG_MISSING = 0x12001,
  // The hybrid MBR and the layout check.
  JRV_E_CANT_RETAIN = 0x11033,       // "Can't retain selected disk."
  JRV_E_LAYOUT_ERRORS = 0x1114C,     // "Disk layout contains errors."
  JRV_E_LAYOUT_NOT_FIXED = 0x1114D,  // "Some disk layout errors could not be fixed."
  // The block dedup store.
  JRV_E_DEDUP_UNAVAILABLE = 0x1114B,      // dedup is off in the settings
  JRV_E_DEDUP_BLOCK_NOT_FOUND = 0x11154,  // a block to read is not in the base
  JRV_E_DEDUP_SAVE_BLOCK = 0x11155,       // a data file refused a block
  JRV_E_DEDUP_LOAD_BLOCK = 0x11156,       // a data file cannot give a block back
  // The restart record that makes a move survive a crash.
  JRV_E_NO_RESTART_AREA = 0x11170,  // no free sectors for the record: nothing was moved
  JRV_E_RESTART_PENDING = 0x11171,  // an interrupted operation waits on the disk
  // The partitions moved, but Windows' records of a moved volume were not
  // all corrected; the correction is kept for the next start.
  JRV_E_WINDOWS_RECORDS_LEFT = 0x11176,
  // The host named again, unchanged, the place that could not take the
  // next part of a split archive.
  JRV_E_NEXT_PART_PLACE_UNCHANGED = 0x11188,
  // Wiping and its time estimate.
  JRV_E_NO_PERFORMANCE_AREA = 0x11152,  // no area of the disk to measure its speed in
  JRV_E_DISK_UNSUPPORTED = 0x11130,     // "Selected disk does not support this operation."
  JRV_E_PART_UNSUPPORTED = 0x11131,     // "Selected partition does not support this operation."
  // The recovery environment's installation.
  JRV_E_ZVR_NO_PARTITION = 0x11117,   // no partition of the disk can take the environment
  JRV_E_ZVR_WINPE_ON_BOOT = 0x11119,  // WinPE onto a bootable or the system partition
  // The removal's saved copy of the first sectors cannot be written back
  // to the disk: nothing was removed.
  JRV_E_ZVR_SAVED_SECTORS_UNUSABLE = 0x11183,
  // Another program's data (a boot loader's code) in the first track
  // where the boot manager would go: nothing was written.
  JRV_E_BOOTMAN_TRACK_IN_USE = 0x11184,
  // The one-time start refused on a disk the firmware starts only
  // through UEFI: nothing was written.
  JRV_E_ZVR_UEFI_ONLY_DISK = 0x11185,
  // The recovery environment refused on the disk chosen.
  JRV_E_ZVR_DYNAMIC_DISK = 0x1111A,
  JRV_E_ZVR_SIGNATURE_NOT_UNIQUE = 0x1111B,  // a disk whose identification is not unique
  JRV_E_ZVR_NO_ACTIVE_PARTITION = 0x1111C,
  // The boot manager's installation and removal.
  JRV_E_BOOTMAN_EXISTS = 0x11104,   // "Boot Manager already exists"
  JRV_E_BOOTMAN_MISSING = 0x11105,  // "Boot Manager doesn't exist"
  JRV_E_BOOTMAN_NO_ROOM = 0x1111F,  // "Insufficient space for installing Boot Manager."

  JRV_E_NO_SPACE_FOR_DATA = 0x10019,  // the new partition is too small for the data
  JRV_E_DENIED = 0x1002F,             // "Operation denied"
  JRV_E_WRONG_PASSWORD = 0x10036,     // "Incorrect password for decrypt"
  JRV_E_BAD_VERSION = 0x10042,        // "Incompatible version components"
  JRV_E_CANNOT_MOUNT = 0x1004C,
  JRV_E_CANNOT_UNMOUNT = 0x1004D,
  JRV_E_ACCESS_DENIED = 0x1005A,
  JRV_E_JOURNAL_NOT_EMPTY = 0x100A5,     // the NTFS journal must be replayed first
  JRV_E_MANAGER_EXISTS = 0x11000,        // "Stub manager already exists"
  JRV_E_NO_SUCH_CDROM = 0x1101C,         // "Such CD-ROM doesn't exist"
  JRV_E_NO_ARCHIVE_TO_BURN = 0x11019,    // no partition with the split image's label
  JRV_E_CANT_EJECT_CD = 0x1101D,         // "Can't eject CD-ROM"
  JRV_E_BOOTABLE_CD = 0x12008,           // "Failed to make bootable cd with specified options."
  JRV_E_READ_FILE = 0x11020,             // "Unable to read file"
  JRV_E_WRITE_FILE = 0x11025,            // "Unable to write file"
  JRV_E_DRIVER_NOT_FOUND = 0x1111D,      // "Driver not found in repository."
  JRV_E_DYN_GROUP_INCOMPLETE = 0x11031,  // a dynamic group with members missing
  JRV_E_DYN_GROUP_DUPLICATE = 0x11041,   // duplicate structures in a dynamic group
  JRV_E_CANNOT_CLAIM = 0x11044,          // someone else holds the disk exclusively
  JRV_E_DISK_BUSY = 0x12050,             // another program of ours works on the disk
  JRV_E_NO_DISK_SPACE = 0x11115,         // "There is not enough disk space."
  JRV_E_VOLUMES_INCOMPATIBLE = 0x11122,
  JRV_E_HOT_PROCESSING_UNAVAILABLE = 0x1111E,  // "Hot processing is not available."
  // "Partitions structure of the target hard disk does not correspond to
  // that of the source hard disk.": an increment's partitions do not pair.
  JRV_E_LAYOUT_MISMATCH = 0x11038,
  JRV_E_CANCELLED = 0x12003,  // "Operation was cancelled"
  JRV_E_INVALID_PATH = 0x12004,
  JRV_E_RESTART_LOG_FORMAT = 0x12010,  // "Restart log file has wrong format."
  JRV_E_UNKNOWN_IMAGE_TYPE = 0x1201C,  // "Unknown type of virtual image."
  JRV_E_INVALID_HIVE = 0x12017,        // "Invalid registry hive"
  JRV_E_NO_PARENT_IMAGE = 0x12020,     // "Cannot open parent disk file"
  JRV_E_DEVICE_LIMIT = 0x12022,        // "Device limit overrun."
  JRV_E_BITLOCKER_DELETE = 0x1202A,    // a BitLocker-protected partition cannot be deleted

  // "Virtual image is already connected."
  JRV_E_IMAGE_ALREADY_CONNECTED = 0x1201B,

  // Copying partitions and disks, and the archives they read.
  JRV_E_INVALID_ARCHIVE = 0x10025,           // "Invalid archive file"
  JRV_E_ARCHIVE_NOT_FIT = 0x1100E,           // "Archive is not fit": not for that target
  JRV_E_FROM_OPTICAL_DISC = 0x12005,         // an archive on an optical disc named by reference
  JRV_E_RESTORE_OVER_BITLOCKER = 0x11403,    // restore in place over a BitLocker volume
  JRV_E_RESTORE_TO_ITSELF = 0x1102C,         // the target holds the archive file itself
  JRV_E_ARCHIVED_DISK_MISSING = 0x1102F,     // no disk carries the archived disk's identity
  JRV_E_PARTITIONS_DIFFER = 0x11030,         // nothing stands at the archived start
  JRV_E_RESTORE_OVER_BACKUP_KIST = 0x11043,  // the target is the hidden backup partition
  JRV_E_NO_STUB_MANAGER = 0x11007,           // the object has no operation manager
  JRV_E_BAD_SECTOR_SIZE = 0x10051,           // "Sector size specified is not allowed."
  JRV_E_BAD_CLUSTER_SIZE = 0x10056,          // "Cluster size specified is not allowed."
  JRV_E_CANT_LOCK_TARGET = 0x100A2,          // "Can't lock target partition"
  JRV_E_COPY_TO_ITSELF = 0x1112B,            // a virtual disk or partition onto itself
  JRV_E_COPY_CONTAINER_TO_ITSELF = 0x1112C,  // a container file into its own disk
  JRV_E_NOT_FILE_LEVEL_TARGET = 0x1113E,     // a copy by files into what holds no files
  JRV_E_DISK_NOT_EXCLUDABLE = 0x1112E,       // "Disk is not valid exclude object."
  JRV_E_ENCRYPTION_ON_VIRTUAL = 0x1114E,     // BitLocker kept onto a virtual disk
  JRV_E_COPY_AND_RESIZE = 0x11151,           // copy and resize needed but not possible
  JRV_E_COPYDISK_TEST_FAILED = 0x11124,  // a replayed disk-copy plan differs from the recorded one
  JRV_E_DYNAMIC_TARGET = 0x1200F,        // a dynamic disk as the target of a disk copy
  JRV_E_FDISK_CORRUPTED = 0x10010,       // "FDISK structure corrupted": no partition-table manager
  JRV_E_DISK_TOO_SMALL = 0x11133,        // "Selected disk is too small for the operation."
  JRV_E_INDEX_NO_BLOCK = 0x11035,        // no partition record of the index matches
  JRV_E_INDEX_TOO_OLD = 0x11037,         // only records older than the program reads
  JRV_E_NOT_VD_ARCHIVE = 0x1113B,      // an index of an ordinary backup, not of virtual containers
  JRV_E_INDEX_NO_CONTAINER = 0x11036,  // an index path asked of a partition on no virtual container
  JRV_E_INDEX_DAMAGED = 0x11180,       // a record of an archive's index file cannot be read
  JRV_E_TARGET_DISK_SMALLER = 0x11181,  // a restore's target disk is smaller than the archived one
  JRV_E_CONTAINER_MISSING = 0x11182,    // a container file an archive's index names is not there
  JRV_E_CONTAINER_DAMAGED = 0x111A0,    // a block or table entry of a container fails its check
  JRV_E_CONTAINER_CUT_SHORT = 0x111A1,  // blocks a container's index names lie past its data's end
  JRV_E_CONTAINER_HEADER_DAMAGED = 0x111A2,  // a container's header cannot be read as its kind's
  // Backups into virtual disk containers: their destination and containers.
  JRV_E_FAT_DESTINATION = 0x11127,    // a container type a FAT volume cannot hold
  JRV_E_VD_VENDOR_INVALID = 0x11135,  // "Virtual container vendor is invalid."
  // "The disk size exceeds maximum supported size limit of the selected
  // container type."
  JRV_E_VD_SIZE_LIMIT = 0x1113D,
  JRV_E_VD_BASE_NOT_OPEN = 0x11136,           // "Can't open base archive."
  JRV_E_VD_NAME_CHARS = 0x11142,              // an archive name with a character names may not hold
  JRV_E_VD_NOTHING_SELECTED = 0x1112D,        // no partition or disk passed on to the operation
  JRV_E_VD_ARC_DEDUPED = 0x11153,             // "Can't operate with deduped archive."
  JRV_E_VD_CANT_EXPORT = 0x11157,             // "Can't export the selected archive."
  JRV_E_TARGET_EXISTS = 0x200013,             // "Specified file already exists"
  JRV_E_VD_INCREMENT_REFUSED = 0x11134,       // no increment can be made on the archive chosen
  JRV_E_VD_INCREMENT_NOT_LAST = 0x1113A,      // an increment only on the base or the chain's last
  JRV_E_VD_INCREMENT_MOUNTED = 0x11145,       // an increment to an archive whose volumes are lent
  JRV_E_VD_INCREMENT_CONNECTED = 0x11146,     // an increment to an archive connected as drives
  JRV_E_VD_METADATA_COLLISION = 0x1113C,      // a restored dynamic disk takes a source's identity
  JRV_E_END_OF_ARCHIVE = 0x200A3,             // "End of archive": nothing left to read
  JRV_E_SELECT_MAIN_ARCHIVE = 0x10057,        // a later split part chosen as the archive
  JRV_E_NO_RANDOM_ACCESS = 0x11125,           // random access asked of a location that streams
  JRV_E_ARCHIVE_NO_FRAGMENT = 0x200A4,        // no block of the archive covers the sectors
  JRV_E_ARCHIVE_BAD_PARAM = 0x200A6,          // "Bad parameter passed to archive"
  JRV_E_ARCHIVE_SIGNATURE = 0x200A7,          // "Bad signature of the archive"
  JRV_E_ARCHIVE_VERSION = 0x200A8,            // "Incompatible version of the archive"
  JRV_E_ARCHIVE_NO_INCREMENT = 0x200A9,       // "Increment is not possible"
  JRV_E_QFM_OTHER_KIND = 0x200B0,             // a fragment map of another kind
  JRV_E_QFM_NOT_A_MAP = 0x200B1,              // not a fragment map
  JRV_E_QFM_VERSION = 0x200B2,                // a fragment map version not supported
  JRV_E_QFM_OTHER_ARCHIVE = 0x200B3,          // a fragment map made for another archive
  JRV_E_ARCHIVE_BASE_OPEN = 0x200B4,          // "Failed to open base image"
  JRV_E_BASE_NOT_PARTITION = 0x200B5,         // "Base image is not an image of partition"
  JRV_E_ARCHIVE_BASE_OTHER_SOURCE = 0x200B6,  // "Base image was made from different partition"
  JRV_E_ARCHIVE_BASE_NOT_READY = 0x200B7,     // the base's direct access is not prepared
  JRV_E_ARCHIVE_UNSUPPORTED = 0x200B8,        // "Requested function unsupported in this archive"
  JRV_E_BASE_IS_INCREMENT = 0x200B9,          // an increment asked of an incremental base
  JRV_E_ARCHIVE_ABORTED = 0x200BA,            // "Creation of archive was aborted during backup"
  JRV_E_ARCHIVE_DAMAGED = 0x200BB,            // blocks of the archive fail their check value

  // The engine's records in a backup's index file.
  JRV_E_FILE_ALREADY_OPEN = 0x1004F,  // "File already opened"
  // Stored network credentials that the given ones contradict.
  JRV_E_LOGIN_FAILED = 0x1004E,   // "Login authentication failed" (ftp, sftp)
  JRV_E_LOGON_FAILURE = 0x10058,  // "Logon failure: unknown user name or bad password" (share)
  // A backup info block in an older layout: a reader's signal to try that
  // layout, never shown (one in the short layout answers
  // JRV_E_LAYOUT_MISMATCH, the same signal).
  JRV_E_INFO_LAYOUT_OLDER = 0x11039,
  JRV_E_INDEX_BAD_SIGNATURE = 0x12023,    // "Bad signature of the archive index file."
  JRV_E_INDEX_WRONG = 0x12024,            // "Wrong backup index file.": the archive has none
  JRV_E_NOT_AN_ARCHIVE = 0x12026,         // "This file is not an archive file."
  JRV_E_ARCHIVE_CHOICE = 0x12025,         // "Incorrect choice archive.": a merge walk ended
  JRV_E_INDEX_NO_SPACE = 0x12027,         // "Can not update index file. Insufficient block space."
  JRV_E_REF_GUID = 0x12028,               // "Can not set reference GUID."
  JRV_E_INCREMENT_NOT_ALLOWED = 0x12029,  // "Is not allowed to increment this archive."

  // The lost-partition search, the undelete and the file-system conversion.
  JRV_E_SEARCH_ENDED = 0x1100C,  // "Search ended": the range holds no more
  JRV_E_UNDELETE_PRIMARY_IN_EXTENDED = 0x1100D,
  JRV_E_CONVERT_VISTA_NTFS = 0x11128,
  JRV_E_CONVERT_WINDOWS_FS = 0x11129,  // only between FAT and NTFS
  JRV_E_CONVERT_BCD = 0x1112A,
  JRV_E_TOO_LARGE_FOR_FS = 0x12021,

  // Volume snapshot errors.
  JRV_E_VSS_PROVIDER = 0x11111,  // the provider's internal run-time error
  JRV_E_VSS = 0x11112,           // any other snapshot error
  JRV_E_VSS_NO_SPACE = 0x11123,
  JRV_E_VSS_HYPERV_WRITER = 0x11143,  // "Hyper-V writer status is bad."

  // Hyper-V virtual machines.
  JRV_E_HV_MACHINE_INFO = 0x11140,   // no description of the machine asked for
  JRV_E_HV_DISK_PATH = 0x11141,      // a machine's disk path of no kind the engine reads
  JRV_E_HV_CONFIG_FORMAT = 0x1114F,  // the configuration text lacks what is to be edited

  // Restores from archives kept in virtual disk containers.
  // An extended partition named as the object of the operation.
  JRV_E_EXTENDED_NOT_ALLOWED = 0x11132,
  // The archive does not allow the operation (as is: its index was made later).
  JRV_E_VD_ARC_UNSUPPORTED = 0x1113F,

  // No change record of the continuous increment's task yet: a new task
  // was queued.
  JRV_E_CDP_NO_CHANGE_RECORD = 0x1103A,

  // Hot-backup service errors, a contiguous range.
  JRV_E_HB_UNAVAILABLE = 0x1200A,  // "Hotbackup service is not available"
  JRV_E_HB_OPEN = 0x1200B,
  JRV_E_HB_IO = 0x1200C,
  JRV_E_HB_IN_PROGRESS = 0x1200D,
  JRV_E_HB_INTERNAL = 0x1200E,

  // Management of one archive of a chain kept in virtual disk containers.
  JRV_E_VD_ARC_PINNED = 0x11137,     // "Can't operate with pinned archive."
  JRV_E_VD_CANT_MERGE = 0x11138,     // "Can't merge selected archive."
  JRV_E_VD_CANT_DELETE = 0x11139,    // not the last increment of its chain
  JRV_E_VD_ARC_MOUNTED = 0x11147,    // "Can't operate with mounted archive."
  JRV_E_VD_ARC_CONNECTED = 0x11148,  // "Can't operate with connected archive."
  JRV_E_VD_ARC_NOT_VALID = 0x11149,  // "Selected archive is not valid for this operation."

  // Optical-disc library statuses as the engine reports them.
  JRV_E_DEVICE_IO = 0x11010,  // "Device I/O error"
  JRV_E_SERVICE_EXCEPTION = 0x11011,
  JRV_E_BAD_BUFFER = 0x11012,
  JRV_E_BUSY = 0x11013,
  JRV_E_NO_MEDIA = 0x11014,
  JRV_E_ILLEGAL_STATE = 0x11015,  // "Illegal server state"
  JRV_E_PARTIAL = 0x11016,        // "Partial file or operation"
  JRV_E_FILE_TOO_LONG = 0x11017,
  JRV_E_UNDEFINED = 0x11018,         // "Undefined error"
  JRV_E_SESSION_INTERNAL = 0x10098,  // optical session internal error, see obr.log
};

// True for the engine's own codes (JRV_E_FIRST to JRV_E_LAST).
constexpr bool IsEngineCode(uint32_t status) {
  return status >= JRV_E_FIRST && status <= JRV_E_LAST;
}
