// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's action codes, once: every code that stubAct knows, by name,
// and one table that says of each what the dispatcher, the action log, the
// commit and the host need to know. Code everywhere else names a code by
// its enumerator; the numbers are the engine API and never change.
//
// The handler column is the engine's: a layer this low cannot name the
// operation manager's functions. Every handler, the manager's own too, has
// its row in the handler table (engine/stub1/manager/handlertable.cpp),
// which fills the column (engine/stub1/actions/actdispatch.h), indexed by
// the row of this table; the dispatcher runs a code through that column
// only.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "engine/api/actblocks_adjustos.h"
#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_bootman.h"
#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_dedup.h"
#include "engine/api/actblocks_disk.h"
#include "engine/api/actblocks_getters.h"
#include "engine/api/actblocks_iso.h"
#include "engine/api/actblocks_manager.h"
#include "engine/api/actblocks_mount.h"
#include "engine/api/actblocks_ntsearch.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_parthandle.h"
#include "engine/api/actblocks_pending.h"
#include "engine/api/actblocks_redistribute.h"
#include "engine/api/actblocks_services.h"
#include "engine/api/actblocks_snapshot.h"
#include "engine/api/actblocks_table.h"
#include "engine/api/actblocks_vdarcboottest.h"
#include "engine/api/actblocks_vdarcdeps.h"
#include "engine/api/actblocks_vdarchv.h"
#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actblocks_vdarcrearrange.h"
#include "engine/api/actblocks_vdarcvolume.h"
#include "engine/api/diskinfo.h"
#include "engine/api/primaryslots.h"

// clang-format off
enum class ActCode : uint32_t {
  // Values are written out because the sequence has gaps (1 is followed by 7) and 0 names no code.
  // A new enumerator also needs a row in kRows at its sorted place: RowOf dereferences whatever
  // FindActCode returns, so a named code without a row would lead to a null pointer.
  diskCopy = 1,
  getSettings = 7,
  saveSettings = 8,
  onlineDisk = 9,
  updateMBR = 11,
  // Takes the same _DISK_INFO record as onlineDisk and updateMBR, but its row leaves the length to
  // the handler. A short or null block therefore reaches this handler, while the dispatcher stops
  // it for the other two.
  getDiskInfo = 17,
  getAddressInfo = 18,
  preserveMBR = 19,
  substituteMbr = 20,
  getDiskHandle = 21,
  throttleDisk = 22,
  // The dry counterpart of diskCopy: same block and same length rule, but no physical trait, so it
  // is neither stored as a step nor given a log name.
  checkCopyDisk = 23,
  getDiskLayout = 24,
  // Physical, yet its length is left to the handler, as it is for getDiskLayout, which shares the
  // _DISK_LAYOUT record.
  setDiskLayout = 25,
  migrateDisk = 26,
  correctGptUefiBoot = 27,
  testDiskCopy = 28,
  correctGptUefiBootMenu = 29,
  // Its block is a header followed by partition items, and copyEstimateWithExcludes takes the same
  // layout, so one filled block can serve the estimate first and the copy afterwards.
  selectiveDiskCopy = 30,
  copySizeLimits = 31,
  copyPartitioningStyle = 32,
  // Borrows the record of migrateDisk, so a change to _MIGRATE_DISK_INFO reaches this code too.
  // Unlike migrateDisk it does not ask for a re-initialisation.
  addUefiBootItem = 33,
  copyEstimateWithExcludes = 34,
  importLdmGroups = 35,
  // A check by name, but its row is physical and carries a log name, so it goes through steps and
  // commit like a change.
  checkDiskLayout = 36,
  getPartitionHandle = 129,
  setLabel = 130,
  deletePartition = 145,
  setPartitionFlags = 146,
  copyPartitionToZip = 147,
  copyPartition = 152,
  checkCopyPartition = 153,
  getWindowsVersionFlags = 162,
  // One code covers both directions: the log name is "Mount/dismount partition", and what is
  // wanted has to come from the _MOUNT_PARAMS block.
  mountPartition = 167,
  getPartitionInfo = 174,
  makePartitionPrimary = 175,
  makePartitionLogical = 176,
  // Named as a getter, but the row makes it a physical action logged as "Set partition serial
  // number". Treat it as a change to the disk, not as a query.
  getPartitionSerial = 177,
  undeletePartition = 178,
  findDeletedPartition = 180,
  checkFilesystem = 181,
  testSurface = 182,
  // Shares _PARTITION_INFO with setLabel and setPartitionFlags but differs from them twice: the
  // handler checks the length, and the engine re-initialises after the commit.
  setPartitionType = 183,
  getPartitionIndex = 184,
  getOMVLhost = 186,
  alignPartitionStart = 187,
  // Takes the copy block, not the estimateMinSize block of getMinimumSize, so the two size queries
  // cannot be given the same memory.
  getMinimumSizeWithExcludes = 188,
  dumpFilesystem = 189,
  getMinimumSize = 190,
  // Has the block and the length rule of splitPartition (304) but not its physical trait, so it is
  // not stored in steps and has no log name.
  splitWithoutRecord = 191,
  unlockBitLocker = 192,
  getNewFileSystemLimits = 193,
  setCritAns = 257,
  openStep = 258,
  closeStep = 259,
  getPreviousStep = 260,
  getNextStep = 261,
  // Takes no block, unlike the four step codes before it, which take a _STEP_HANDLE.
  // applyStepWithReboot (298) does take one, with a layout known to its handler alone.
  applyStep = 262,
  setBreak = 266,
  readDirect = 267,
  writeDirect = 268,
  // Takes the wipeParams layout (_WIPEPARAMS). The similarly named wipeParameters layout belongs
  // to wipeAdvanced (542), and the two records are not interchangeable here.
  wipe = 269,
  restore = 272,
  checkRestore = 273,
  backup = 274,
  setStatisticsPrint = 275,
  getArchiveHandle = 278,
  getArchiveParent = 279,
  getArchiveChildren = 280,
  mergeArchives = 281,
  getArchiveInfo = 282,
  getCDburners = 283,
  getEngineVersion = 284,
  checkApplyStep = 285,
  getErrorDescription = 286,
  burnOldImage = 288,
  setProgressFunc = 289,
  getPrimarySlots = 290,
  setPrimarySlots = 291,
  getBurnerInfo = 292,
  getMountableFilesystems = 293,
  checkIntegrity = 294,
  generateScript = 296,
  predictArchiveSize = 297,
  applyStepWithReboot = 298,
  // Works on partitions, but its number puts it in the steps range (256-511), as with
  // splitPartition (304). RangeOf goes by number alone, so the part of the manager that serves a
  // code cannot be told from its subject.
  mergePartitions = 299,
  setBrokenOperation = 300,
  getProgressFunctions = 301,
  // getObjectHandle and getObjectID both take the _OBJECT_ID_QUERY record, so a change to that
  // record touches both look-ups.
  getObjectHandle = 302,
  dynamic2basic = 303,
  splitPartition = 304,
  getArchiveInfo2 = 306,
  getArchiveIndexInfo = 307,
  getCritAns = 310,
  // Carries the archive trait alone. Without the physical one it is not a stored step, and
  // NamedIffPhysical would reject a log name on its row.
  deleteArchive = 312,
  getObjectID = 313,
  setComment = 314,
  setComment2 = 315,
  getComment = 316,
  getComment2 = 317,
  rearrangeArchive = 318,
  // Codes named by number only. Their rows say no more than that they are archive actions with a
  // block the handler alone can read.
  archive319 = 319,
  archive320 = 320,
  archive321 = 321,
  getOpenedFiles = 322,
  archive324 = 324,
  getLogsFolder = 325,
  archive326 = 326,
  checkAndRepairFileSystem = 327,
  addArchiveToDB = 328,
  isDataLoss = 329,
  // The loan and its return use different layouts: this code takes a _VOLUME_RWBLOCK_LOAN,
  // releaseVolumeRWBlock a _PARTITION_HANDLE_BLOCK. The virtual drives archive pair (865 and 866)
  // shares one layout instead.
  getVolumeRWBlock = 330,
  releaseVolumeRWBlock = 331,
  mbrDiskToGpt = 332,
  isThereBK = 333,
  deleteBK = 334,
  updateArcPathInDB = 335,
  searchAddArchivesToDB = 336,
  queryArchivePartitionDependences = 337,
  clearArchiveDB = 338,
  openVirtualDrive = 339,
  deleteAllPartitions = 340,
  gptDiskToMbr = 341,
  gptDiskToRetainedGpt = 342,
  // The one physical code among those for the archive database. It has no archive trait, so the
  // check made by the archive dispatch does not cover its block.
  saveArchiveDB = 343,
  setArchiveDBPath = 344,
  // Its traits are physical | archive, 1 | 4 = 5. It is the only physical archive action that does
  // not re-initialise the engine afterwards.
  removeFolder = 345,
  installWindows = 346,
  getArchiveExcludeFiles = 347,
  freeStubMemory = 348,
  // Takes the block of gptDiskToMbr (341) under the same length rule, but its row is not physical,
  // so it has no log name and no place in the steps.
  gptDiskToMbrPrimaries = 349,
  connectVirtualDrive = 350,
  disconnectVirtualDrive = 351,
  connectVirtualDrives = 352,
  deleteVirtualDrive = 354,
  adjustOStoPhysicalHardware = 355,
  adjustOStoVirtualHardware = 356,
  createVirtualMachineConfig = 358,
  queryVolumePartitions = 359,
  getVirtualDriveCapacity = 360,
  buildVirtualMachineConfig = 361,
  copyVirtualDrive = 362,
  convertVirtualDrive = 363,
  queryPartDependences = 364,
  savePersistent = 366,
  loadPersistent = 367,
  mergeVirtualDrive = 368,
  makeVirtualDriveBootable = 369,
  makeIncrement = 370,
  makeCDPIncrement = 371,
  getVssWriters = 373,
  encryptDecryptPassword = 374,
  makeIncrementalBackup = 375,
  addCustomList = 376,
  // Both directions of the conversion use one record, _LOCATOR_TEXT, and both handlers check its
  // length themselves.
  locatorToText = 378,
  textToLocator = 379,
  allowIncrementalBackup = 382,
  getVersion = 384,
  buildPcHandle = 386,
  // Re-initialises the engine after the commit, which createPartition and formatPartition do not.
  // checkMovePartition takes the same record without being physical.
  movePartition = 513,
  checkMovePartition = 514,
  createPartition = 515,
  formatPartition = 516,
  // Takes the record that formatPartition takes, under the same length rule. getDefaultConvertInfo
  // stands to convertPartition in the same way.
  getDefaultFormatInfo = 517,
  // Its number lies in the range of the second-generation partition actions, but the engine trait
  // means stubAct answers it before any manager is asked. getMountedLetters and
  // setCurrentDirectory are the same case.
  mountImage = 518,
  defragment = 519,
  getMountedLetters = 520,
  convertPartition = 521,
  getDefaultConvertInfo = 522,
  correctBootRecord = 523,
  setSwitcher = 524,
  trimDiskRegions = 525,
  flushLogs = 526,
  getNeighbourPartition = 527,
  setCurrentDirectory = 528,
  // Despite the name it takes the wipeMethods layout, not wipeParams, which is the block of wipe
  // (269).
  getWipeParams = 530,
  getWipeETA = 531,
  // Shares the objectPointer layout with getBadBlockMaps and getMailLog: all three take an
  // _ENGINE_OBJECT_POINTER, whose length the dispatcher checks.
  getArchiveDirectory = 532,
  getBadBlockMaps = 533,
  getNtfsSearchItem = 534,
  getMailLog = 535,
  getActFeatures = 536,
  compactMFT = 537,
  getVolumeClustersMap = 538,
  correctBootIni = 539,
  correctBcd = 540,
  getDeviceFreeSpace = 541,
  wipeAdvanced = 542,
  getRedistributeInfo = 543,
  redistributePartition = 544,
  truncateLog = 545,
  registerSnapshotStorage = 546,
  doScript = 547,
  dedupBaseUpdate = 548,
  rebuildDedupBase = 549,
  extractISO = 769,
  installBootMan = 770,
  // Takes the same _BM_INSTALL_INFO record as the installation, so a caller must fill a full
  // install block to remove the boot manager as well.
  uninstallBootMan = 771,
  getBootManOptions = 772,
  setBootManOptions = 773,
  // Seven codes between here and 783 share the _ZVR_OPTIONS record. addFilesToIso (781) sits among
  // them with a layout of its own and no length check by the dispatcher.
  zvrPrepareFiles = 776,
  zvrInstallFiles = 777,
  zvrRestoreFiles = 778,
  zvrInstallConfigBM = 779,
  installRecoveryResource = 780,
  addFilesToIso = 781,
  getRecoveryEnvironmentSize = 782,
  isRecoveryEnvironmentInstalled = 783,
  p2vGetTargets = 801,
  p2vGetOses = 802,
  p2vGetOSInfo = 803,
  p2vGetTargetInfo = 804,
  p2vGetTargetVersionInfo = 805,
  p2vGetDeviceInfo = 806,
  p2vGetVirtualDriveCreateParams = 807,
  // Has no p2v prefix, but its number places it in the hardware database range (800-831), and its
  // block is opaque like those of its neighbours.
  getDriveLocation = 808,
  p2vGetVmAdjustInfo = 809,
  p2vGetDeviceSubtypeInfo = 810,
  backupToVirtual = 833,
  backupIncToVirtual = 834,
  restoreFromVirtual = 835,
  // The Hyper-V and System State codes leave the length to their handlers, whereas
  // backupToVirtual, backupIncToVirtual and restoreFromVirtual are checked by the dispatcher. Keep
  // that difference in mind when moving code between these handlers.
  backupHvToVirtual = 836,
  backupHvIncToVirtual = 837,
  restoreHvFromVirtual = 838,
  backupVssToVirtual = 839,
  queryHvMachines = 848,
  queryHvMachineSnapshots = 849,
  // This query and the next take the block of restoreFromVirtual itself, item list included, so
  // the numbers can be asked for with the very block a restore would use.
  restoreFromVirtualGetChangedDisksNumber = 850,
  restoreFromVirtualGetChangedPartsNumber = 851,
  getVirtualDrivesArchiveInfo = 852,
  getVirtualDrivesArchiveDiskInfo = 853,
  getVirtualDrivesArchivePartInfo = 854,
  queryVirtualDrivesVolumePartitions = 855,
  queryVirtualDrivesPartitionDependences = 856,
  // The rows from here to 872 are not physical, although some of the names speak of deleting and
  // merging. They are not stored in steps or replayed at commit, and have no log name.
  deleteVirtualDrivesArchive = 857,
  mergeVirtualDrivesArchive = 858,
  pinVirtualDrivesArchive = 859,
  changesVirtualDrivesArchiveLabel = 860,
  addVirtualDrivesArchiveToDatabase = 861,
  deleteVirtualDrivesArchiveFromDatabase = 862,
  checkVirtualDrivesArchiveIntegrity = 863,
  getVirtualDrivesArchiveTree = 864,
  getVirtualDrivesArchiveVolumeRwBlock = 865,
  releaseVirtualDrivesArchiveVolumeRwBlock = 866,
  deleteVirtualDrivesArchiveChain = 867,
  mergeVirtualDrivesArchiveChain = 868,
  getVirtualDrivesArchiveItemSource = 869,
  createVirtualDrivesArchiveIndex = 870,
  rearrangeVirtualDrivesArchive = 871,
  // The highest code. Numbers 873 to 879 still fall in the virtual containers range, but
  // FindActCode returns null for them.
  createVirtualDrivesArchiveBootTest = 872,
};
// clang-format on

// The layout of a code's block: which record of engine/api the caller
// fills. `opaque` blocks have a layout of their own that only the handler
// reads (a text, an address, a record of the host's); `none` takes no
// block.
enum class ActBlock : uint8_t {
  // Has the same length, 0, as opaque. The difference is for the reader of a row: with none there
  // is nothing to pass, with opaque the handler expects something this table cannot measure.
  none,
  opaque,
  // A new layout needs a case in ActBlockLength as well. Without one the function falls through to
  // 0, and a row that pairs the layout with the record rule no longer compiles.
  adjustOs,
  alignPartition,
  backup,
  backupIncrementToVirtualDrives,
  backupToVirtualDrives,
  backupHvIncrementToVirtualDrives,
  backupHvToVirtualDrives,
  backupVssToVirtualDrives,
  bitlockerUnlock,
  bootManagerInstall,
  bootManagerOptions,
  clustersMap,
  compactMft,
  convertPartition,
  // The most varied of the shared layouts: disk copy, partition copy, their two checks, the copy
  // of the partitioning style and getMinimumSizeWithExcludes all take it. A change to _COPY_INFO
  // has to hold for each of them.
  copy,
  copyDiskSelective,
  copyFacetTest,
  copySizeLimits,
  copyToZip,
  createPartition,
  dataLoss,
  dedupBase,
  deleteBackupKist,
  deviceFreeSpace,
  defragment,
  diskExtents,
  // Used by a query that checks its own block (getDiskInfo) and by physical actions that rely on
  // the dispatcher. The length rule belongs to the row, not to the layout.
  diskInfo,
  diskLayout,
  diskLayoutCheck,
  dumpFileSystem,
  dynamicToBasic,
  estimateMinSize,
  findDeleted,
  freeEngineMemory,
  fixFileSystem,
  formatPartition,
  fsLimits,
  gptToMbr,
  hvMachineSnapshots,
  hvMachines,
  installNewOs,
  isoExtract,
  ldmImport,
  locatorText,
  mergePartitions,
  migrateDisk,
  mount,
  movePartition,
  neighbourQuery,
  ntSearch,
  objectIdQuery,
  objectPointer,
  openedFiles,
  partDependences,
  partUndelete,
  // Taken by releaseVolumeRWBlock. getPartitionHandle takes partitionHandleQuery, a different
  // record.
  partitionHandle,
  partitionHandleQuery,
  partitionInfo,
  passwordTransform,
  pcHandle,
  primarySlots,
  recoveryEnvironment,
  redistribute,
  restore,
  restoreFromVirtualDrives,
  restoreHvFromVirtualDrives,
  snapshotStorage,
  split,
  // Shared by openStep, closeStep, getPreviousStep and getNextStep, all of which check the length
  // in the handler.
  stepHandle,
  substituteMbr,
  surfaceTest,
  switcherMode,
  throttleDisk,
  truncateLog,
  vdArchiveBootTest,
  vdArchiveDiskInfo,
  vdArchiveIndex,
  vdArchiveInfo,
  vdArchiveItemSource,
  vdArchiveLabel,
  vdArchivePartDependences,
  vdArchivePartInfo,
  vdArchivePin,
  vdArchiveRearrange,
  // The common block of seven virtual drives archive codes: delete, merge, their two chain forms,
  // adding to and deleting from the database, and the integrity check.
  vdArchiveSelector,
  vdArchiveTree,
  vdArchiveVolumePartitions,
  vdArchiveVolumeRwBlock,
  volumePartitions,
  volumeRwBlockLoan,
  // Four wipe layouts with similar names: wipeEstimate goes with getWipeETA, wipeMethods with
  // getWipeParams, wipeParameters with wipeAdvanced and wipeParams with wipe. Mixing them up still
  // compiles, as each has a length of its own.
  wipeEstimate,
  wipeMethods,
  wipeParameters,
  wipeParams,
};

// The shortest block of a layout: its record, and where a list follows
// the record, the list's first item (or first byte) too. 0 for `none` and
// `opaque`.
constexpr uint32_t ActBlockLength(ActBlock block) {
  // clang-format off
  switch (block) {
    // A value that is no enumerator also ends in 0, through the return after the switch. So 0
    // means that no record is known, and ActRuleLength refuses to build a record rule on it.
    case ActBlock::none:
    case ActBlock::opaque: return 0;
    case ActBlock::adjustOs: return sizeof(_ADJUST_OS_INFO);
    case ActBlock::alignPartition: return sizeof(_ALIGN_PARTITION_INFO);
    // The only row with this layout leaves the check to its handler, so this length does not enter
    // kRows. It is there for code that calls ActBlockLength directly.
    case ActBlock::backup: return sizeof(_BACKUP_INFO);
    // Counts one item after the header, so a block that holds the header alone is too short. The
    // length says nothing about a second or later item: comparing the item count with the bytes
    // passed is left to the code that reads the list.
    case ActBlock::backupIncrementToVirtualDrives:
      return sizeof(_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO) + sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
    case ActBlock::backupToVirtualDrives:
      return sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO) + sizeof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM);
    case ActBlock::backupHvIncrementToVirtualDrives:
      return sizeof(_BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO);
    case ActBlock::backupHvToVirtualDrives: return sizeof(_BACKUP_HV_TO_VIRTUAL_DRIVES_INFO);
    case ActBlock::backupVssToVirtualDrives: return sizeof(_BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO);
    case ActBlock::bitlockerUnlock: return sizeof(_BITLOCKER_PART_UNLOCK_INFO);
    case ActBlock::bootManagerInstall: return sizeof(_BM_INSTALL_INFO);
    case ActBlock::bootManagerOptions: return sizeof(_BOOTMANAGER_OPTIONS);
    case ActBlock::clustersMap: return sizeof(_GET_CLUSTERS_MAP);
    case ActBlock::compactMft: return sizeof(_COMPACT_MFT_PARAMS);
    // The extra byte stands for the first byte of what follows the record. Were the record 24
    // bytes long, a block of 24 would be refused and one of 25 let through.
    case ActBlock::convertPartition: return sizeof(_CONVERT_PARTITION_INFO) + 1;
    case ActBlock::copy: return sizeof(_COPY_INFO) + 1;
    // copySizeLimits ends in the same item type, COPY_PARTITION_INFO, so a change in that item's
    // size moves the shortest length of both layouts.
    case ActBlock::copyDiskSelective: return sizeof(ACT_COPY_DISK_IOSTRUCT) + sizeof(COPY_PARTITION_INFO);
    case ActBlock::copyFacetTest: return sizeof(_COPY_FACET_TEST_INFO);
    case ActBlock::copySizeLimits: return sizeof(_COPY_SIZE_LIMITS_INFO) + sizeof(COPY_PARTITION_INFO);
    case ActBlock::copyToZip: return sizeof(_COPY_PARTITION_TO_ZIP_INFO);
    case ActBlock::createPartition: return sizeof(_CREATE_PARTITION_INFO);
    case ActBlock::dataLoss: return sizeof(_DATA_LOSS_STATE);
    case ActBlock::dedupBase: return sizeof(_DEDUP_BASE_INFO);
    case ActBlock::deleteBackupKist: return sizeof(_DELETE_BK_INFO);
    case ActBlock::defragment: return sizeof(_DEFRAGMENT_PARAMS);
    case ActBlock::deviceFreeSpace: return sizeof(_DEVICE_FREE_SPACE);
    // One extent is part of the shortest block, so trimDiskRegions cannot be called with the
    // header alone to mean an empty list of regions.
    case ActBlock::diskExtents: return sizeof(_DISK_EXTENTS_INFO) + sizeof(_DISK_EXTENT);
    // sizeof is taken when the engine is built, so adding a field to a record raises the shortest
    // length by itself. Callers built against the smaller record would then be refused wherever
    // the row uses the record rule.
    case ActBlock::diskInfo: return sizeof(_DISK_INFO);
    case ActBlock::diskLayout: return sizeof(_DISK_LAYOUT);
    case ActBlock::diskLayoutCheck: return sizeof(_DISK_LAYOUT_CHECK);
    case ActBlock::dumpFileSystem: return sizeof(_DUMP_FILESYSTEM_INFO);
    case ActBlock::dynamicToBasic: return sizeof(_DYNAMIC_TO_BASIC_INFO);
    case ActBlock::estimateMinSize: return sizeof(_ESTIMATE_MIN_SIZE_INFO) + 1;
    case ActBlock::findDeleted: return sizeof(_PART_FIND_DELETED);
    case ActBlock::freeEngineMemory: return sizeof(_FREE_ENGINE_MEMORY);
    case ActBlock::fixFileSystem: return sizeof(_FIX_FS_PARAMS);
    case ActBlock::formatPartition: return sizeof(_FORMAT_PARTITION_INFO);
    // The header and one _FS_LIMITS entry: the caller has to provide room for at least one entry
    // before getNewFileSystemLimits runs.
    case ActBlock::fsLimits: return sizeof(_ACT_PART_GET_FS_LIMITS_IOSTRUCT) + sizeof(_FS_LIMITS);
    case ActBlock::gptToMbr: return sizeof(_GPT_TO_MBR_INFO);
    case ActBlock::hvMachineSnapshots: return sizeof(_QUERY_HV_MACHINE_SNAPSHOTS);
    case ActBlock::hvMachines: return sizeof(_QUERY_HV_MACHINES);
    case ActBlock::installNewOs: return sizeof(_INSTALL_NEW_OS_INFO);
    case ActBlock::isoExtract: return sizeof(_ISO_EXTRACT_INFO);
    case ActBlock::ldmImport: return sizeof(_LDM_IMPORT_INFO) + sizeof(_DISK_REFERENCE);
    case ActBlock::locatorText: return sizeof(_LOCATOR_TEXT);
    case ActBlock::mergePartitions: return sizeof(_MERGE_PARTITIONS_INFO) + 1;
    case ActBlock::migrateDisk: return sizeof(_MIGRATE_DISK_INFO);
    case ActBlock::mount: return sizeof(_MOUNT_PARAMS);
    case ActBlock::movePartition: return sizeof(_MOVE_PARTITION_INFO);
    case ActBlock::neighbourQuery: return sizeof(_NEIGHBOUR_QUERY);
    case ActBlock::ntSearch: return sizeof(_NT_SEARCH_REQUEST);
    case ActBlock::objectIdQuery: return sizeof(_OBJECT_ID_QUERY);
    case ActBlock::objectPointer: return sizeof(_ENGINE_OBJECT_POINTER);
    case ActBlock::openedFiles: return sizeof(_OPENED_FILES_QUERY);
    case ActBlock::partDependences: return sizeof(_PART_DEPENDENCES_QUERY) + sizeof(_PART_DEPENDENCES_ITEM);
    case ActBlock::partUndelete: return sizeof(_PART_UNDEL);
    case ActBlock::partitionHandle: return sizeof(_PARTITION_HANDLE_BLOCK);
    case ActBlock::partitionHandleQuery: return sizeof(_PARTITION_HANDLE_QUERY);
    case ActBlock::partitionInfo: return sizeof(_PARTITION_INFO);
    case ActBlock::passwordTransform: return sizeof(_PASSWORD_TRANSFORM);
    // Measures the structure itself, not a pointer to it. buildPcHandle checks its block in the
    // handler, so this length does not become a minLength.
    case ActBlock::pcHandle: return sizeof(PCHandle__);
    case ActBlock::primarySlots: return sizeof(_PRIMARY_SLOTS);
    case ActBlock::recoveryEnvironment: return sizeof(_ZVR_OPTIONS);
    case ActBlock::redistribute: return sizeof(_REDISTRIBUTE_PARTITIONS_INFO);
    case ActBlock::restore: return sizeof(_RESTORE_INFO);
    case ActBlock::restoreFromVirtualDrives:
      return sizeof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO) + sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
    case ActBlock::restoreHvFromVirtualDrives: return sizeof(_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO);
    case ActBlock::snapshotStorage: return sizeof(_SNAPSHOT_STORAGE_INFO);
    case ActBlock::split: return sizeof(_SPLIT_PARTITION_INFO) + 1;
    case ActBlock::stepHandle: return sizeof(_STEP_HANDLE);
    case ActBlock::substituteMbr: return sizeof(_SUBSTITUTE_MBR_INFO);
    case ActBlock::surfaceTest: return sizeof(_SURFACE_TEST_PARAMS);
    case ActBlock::switcherMode: return sizeof(_SWITCHER_MODE);
    case ActBlock::throttleDisk: return sizeof(_THROTTLE_DISK_INFO);
    case ActBlock::truncateLog: return sizeof(_TRUNCATE_LOG_INFO);
    case ActBlock::vdArchiveBootTest: return sizeof(_VD_ARCHIVE_BOOT_TEST_INFO);
    case ActBlock::vdArchiveDiskInfo: return sizeof(_GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO);
    case ActBlock::vdArchiveIndex: return sizeof(_VD_ARCHIVE_INDEX_INFO);
    case ActBlock::vdArchiveInfo: return sizeof(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO);
    case ActBlock::vdArchiveItemSource: return sizeof(_VD_ARCHIVE_ITEM_SOURCE);
    case ActBlock::vdArchiveLabel: return sizeof(_VD_ARCHIVE_LABEL_INFO);
    case ActBlock::vdArchivePartDependences:
      // The list item here is a type of its own. The partDependences layout, the counterpart for
      // ordinary archives, counts _PART_DEPENDENCES_ITEM instead.
      return sizeof(_QUERY_VIRTUAL_DRIVES_PART_DEPENDENCES) +
             sizeof(_VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM);
    case ActBlock::vdArchivePartInfo: return sizeof(_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO);
    case ActBlock::vdArchivePin: return sizeof(_VD_ARCHIVE_PIN_INFO);
    case ActBlock::vdArchiveRearrange:
      return sizeof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO) + sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
    case ActBlock::vdArchiveSelector: return sizeof(_VD_ARCHIVE_SELECTOR);
    case ActBlock::vdArchiveTree:
      // At least one tree item must fit, so a caller cannot pass the bare header to
      // getVirtualDrivesArchiveTree and ask for the size alone.
      return sizeof(_GET_VIRTUAL_DRIVES_ARCHIVE_TREE) + sizeof(_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM);
    case ActBlock::vdArchiveVolumePartitions:
      return sizeof(_QUERY_VIRTUAL_DRIVES_VOLUME_PARTS) + sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR);
    case ActBlock::vdArchiveVolumeRwBlock: return sizeof(_VD_ARCHIVE_VOLUME_RWBLOCK);
    case ActBlock::volumePartitions: return sizeof(_VOLUME_PARTITIONS_QUERY);
    case ActBlock::volumeRwBlockLoan: return sizeof(_VOLUME_RWBLOCK_LOAN);
    case ActBlock::wipeEstimate: return sizeof(_WIPE_ESTIMATE);
    case ActBlock::wipeMethods: return sizeof(_WIPE_METHODS);
    case ActBlock::wipeParameters: return sizeof(_WIPE_PARAMETERS);
    case ActBlock::wipeParams: return sizeof(_WIPEPARAMS);
  }
  // clang-format on
  return 0;
}

// Who applies a code's length rule: the dispatcher (the block's length,
// before the handler runs) or the handler itself, with answers of its own.
enum class ActLength : uint8_t {
  // Turns into a minLength of 0, whatever the layout, so null and short blocks get through to the
  // handler.
  handler,
  // Valid only with a layout that has a known length. With none or opaque, ActRuleLength throws
  // while kRows is being evaluated and the build stops.
  record,
};

// What kind of action a code is; a code may be several.
enum class ActTrait : uint8_t {
  // The neutral element of operator|. Has(x, ActTrait::none) is false for any x, because x & 0 is
  // 0, so test for "no traits" by comparing with none.
  none = 0,
  // Tied to the log name: setting or clearing this bit on a row without adding or removing its
  // name fails the assertion on NamedIffPhysical.
  physical = 1 << 0,  // changes disks or files: stored in steps, logged, replayed at commit
  // In the table this bit appears only together with physical. Nothing asserts the pairing, so a
  // new row has to keep it by hand.
  reInit = 1 << 1,    // the engine re-initialises itself after it is committed
  // Every row with this bit uses the handler rule, so the dispatcher passes the block on
  // unmeasured and the check is the archive dispatch's to make.
  archive = 1 << 2,   // an archive action: the manager's archive dispatch checks its block
  // In the table this bit stands alone, with an opaque block and the handler rule. The
  // dispatcher's length rule therefore never applies to these codes.
  engine = 1 << 3,    // answered by stubAct before any manager
};

// A scoped enum has no | of its own, and the rows need one to combine traits in a constant
// expression.
constexpr ActTrait operator|(ActTrait a, ActTrait b) {
  // The operands are widened to int by the |, hence the cast back. For restore, physical | reInit
  // | archive gives 1 | 2 | 4 = 7, which fits the byte easily.
  return static_cast<ActTrait>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
// True when the two share at least one bit. Passing a combination as the second argument therefore
// asks for any of its traits, not for all of them.
constexpr bool Has(ActTrait set, ActTrait one) {
  // For removeFolder the set is 5: with archive, 5 & 4 = 4 gives true; with reInit, 5 & 2 = 0
  // gives false.
  return (static_cast<uint8_t>(set) & static_cast<uint8_t>(one)) != 0;
}

// The dispatcher's rule of a row: its record's length. A rule on a block
// without a record stops the table from compiling.
constexpr uint32_t ActRuleLength(ActBlock block, ActLength rule) {
  // Must come before the look at the block: rows with none or opaque use this rule, and the next
  // test would reject every one of them.
  if (rule == ActLength::handler) return 0;
  // A throw cannot be part of a constant expression, so for the constexpr kRows it becomes a
  // compile error. A row built at run time from the same arguments would really throw, with the
  // text as a const char*.
  if (ActBlockLength(block) == 0) throw "a length rule needs the block's record";
  // Reached with a length above 0 only, so a minLength of 0 in a row can come from the handler
  // rule alone.
  return ActBlockLength(block);
}

// One row of the table. The length rule is consumed by the constructor and not kept: what remains
// of it is whether minLength is 0.
struct ActCodeRow {
  // For onlineDisk, with diskInfo and kRecord, minLength becomes sizeof(_DISK_INFO). For
  // getDiskInfo, with the same layout and kHandler, it becomes 0. The length is worked out from
  // the parameter b, not from the member block, so it does not depend on the order of the members.
  constexpr ActCodeRow(ActCode c, const char* name, ActBlock b, ActLength rule, ActTrait t)
      : code(c), logName(name), block(b), minLength(ActRuleLength(b, rule)), traits(t) {}

  // The sort key of the table, strictly increasing from row to row.
  ActCode code;
  // The action log's name (exactly the physical actions); null where the
  // log takes libmirel's comment on the code.
  const char* logName;
  // Filled for rows with the handler rule too, where it only documents the layout. A named layout
  // does not mean that anyone has measured the block; look at minLength for that.
  ActBlock block;
  // A null block or one shorter than this is refused by the dispatcher
  // before the handler runs: the length of the block's record. 0 where
  // the handler checks its block itself (with answers of its own).
  uint32_t minLength;
  // A set of bits, best read through the functions below: comparing it with == physical would miss
  // each row that also re-initialises or is an archive action.
  ActTrait traits;

  // Equivalent to logName being non-null in kRows, which NamedIffPhysical proves at compile time.
  constexpr bool physical() const { return Has(traits, ActTrait::physical); }
  constexpr bool reInit() const { return Has(traits, ActTrait::reInit); }
  constexpr bool archive() const { return Has(traits, ActTrait::archive); }
  constexpr bool engine() const { return Has(traits, ActTrait::engine); }
};

namespace acttable {

// Short names that keep each row of kRows on one line. They live in acttable so that they do not
// spread into every file that includes this header.
constexpr ActTrait kNone = ActTrait::none, kPhysical = ActTrait::physical,
                   kReInit = ActTrait::reInit, kArchive = ActTrait::archive,
                   kEngine = ActTrait::engine;
constexpr ActLength kRecord = ActLength::record, kHandler = ActLength::handler;

// Sorted by code.
// clang-format off
inline constexpr ActCodeRow kRows[] = {
    {ActCode::diskCopy, "Copy disk", ActBlock::copy, kRecord, kPhysical | kReInit},
    {ActCode::getSettings, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::saveSettings, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::onlineDisk, "Online Disk", ActBlock::diskInfo, kRecord, kPhysical},
    {ActCode::updateMBR, "Update MBR", ActBlock::diskInfo, kRecord, kPhysical},
    {ActCode::getDiskInfo, nullptr, ActBlock::diskInfo, kHandler, kNone},
    {ActCode::getAddressInfo, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::preserveMBR, "Preserve MBR", ActBlock::diskInfo, kRecord, kPhysical},
    {ActCode::substituteMbr, "Substitute MBR", ActBlock::substituteMbr, kRecord, kPhysical},
    {ActCode::getDiskHandle, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::throttleDisk, nullptr, ActBlock::throttleDisk, kRecord, kNone},
    {ActCode::checkCopyDisk, nullptr, ActBlock::copy, kRecord, kNone},
    {ActCode::getDiskLayout, nullptr, ActBlock::diskLayout, kHandler, kNone},
    {ActCode::setDiskLayout, "Modify disk partitioning style", ActBlock::diskLayout, kHandler, kPhysical},
    {ActCode::migrateDisk, "Migrate disk", ActBlock::migrateDisk, kRecord, kPhysical | kReInit},
    {ActCode::correctGptUefiBoot, "Correct GPT UEFI boot", ActBlock::diskInfo, kRecord, kPhysical},
    {ActCode::testDiskCopy, nullptr, ActBlock::copyFacetTest, kRecord, kNone},
    {ActCode::correctGptUefiBootMenu, "Correct GPT UEFI nvram", ActBlock::diskInfo, kRecord, kPhysical},
    {ActCode::selectiveDiskCopy, "Selective copy disk", ActBlock::copyDiskSelective, kRecord, kPhysical | kReInit},
    {ActCode::copySizeLimits, nullptr, ActBlock::copySizeLimits, kRecord, kNone},
    {ActCode::copyPartitioningStyle, "Copy disk partitioning style", ActBlock::copy, kRecord, kPhysical | kReInit},
    {ActCode::addUefiBootItem, "Add GPT UEFI nvram boot item", ActBlock::migrateDisk, kRecord, kPhysical},
    {ActCode::copyEstimateWithExcludes, nullptr, ActBlock::copyDiskSelective, kRecord, kNone},
    {ActCode::importLdmGroups, "Import LDM volumes group", ActBlock::ldmImport, kRecord, kPhysical | kReInit},
    {ActCode::checkDiskLayout, "Check disk's layout consistency", ActBlock::diskLayoutCheck, kHandler, kPhysical},
    {ActCode::getPartitionHandle, nullptr, ActBlock::partitionHandleQuery, kHandler, kNone},
    {ActCode::setLabel, "Set partition label", ActBlock::partitionInfo, kRecord, kPhysical},
    {ActCode::deletePartition, "Delete partition", ActBlock::partitionInfo, kRecord, kPhysical},
    {ActCode::setPartitionFlags, "Set partition flags", ActBlock::partitionInfo, kRecord, kPhysical},
    {ActCode::copyPartitionToZip, "Copy partition by files to zip archive", ActBlock::copyToZip, kRecord, kPhysical},
    {ActCode::copyPartition, "Copy partition", ActBlock::copy, kRecord, kPhysical},
    {ActCode::checkCopyPartition, nullptr, ActBlock::copy, kRecord, kNone},
    {ActCode::getWindowsVersionFlags, nullptr, ActBlock::partitionInfo, kRecord, kNone},
    {ActCode::mountPartition, "Mount/dismount partition", ActBlock::mount, kRecord, kPhysical},
    {ActCode::getPartitionInfo, nullptr, ActBlock::partitionInfo, kHandler, kNone},
    {ActCode::makePartitionPrimary, "Make partition primary", ActBlock::partitionInfo, kRecord, kPhysical},
    {ActCode::makePartitionLogical, "Make partition logical", ActBlock::partitionInfo, kRecord, kPhysical},
    {ActCode::getPartitionSerial, "Set partition serial number", ActBlock::partitionInfo, kRecord, kPhysical},
    {ActCode::undeletePartition, "Undelete partition", ActBlock::partUndelete, kRecord, kPhysical | kReInit},
    {ActCode::findDeletedPartition, nullptr, ActBlock::findDeleted, kRecord, kNone},
    {ActCode::checkFilesystem, "Check file system", ActBlock::partitionInfo, kHandler, kPhysical},
    {ActCode::testSurface, "Surface test", ActBlock::surfaceTest, kRecord, kPhysical},
    {ActCode::setPartitionType, "Set partition ID", ActBlock::partitionInfo, kHandler, kPhysical | kReInit},
    {ActCode::getPartitionIndex, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::getOMVLhost, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::alignPartitionStart, "Align partition to geometry", ActBlock::alignPartition, kRecord, kPhysical},
    {ActCode::getMinimumSizeWithExcludes, nullptr, ActBlock::copy, kRecord, kNone},
    {ActCode::dumpFilesystem, "Dump file system", ActBlock::dumpFileSystem, kRecord, kPhysical},
    {ActCode::getMinimumSize, nullptr, ActBlock::estimateMinSize, kRecord, kNone},
    {ActCode::splitWithoutRecord, nullptr, ActBlock::split, kRecord, kNone},
    {ActCode::unlockBitLocker, "Unlock bitlocker encrypted volume", ActBlock::bitlockerUnlock, kRecord, kPhysical | kReInit},
    {ActCode::getNewFileSystemLimits, nullptr, ActBlock::fsLimits, kRecord, kNone},
    {ActCode::setCritAns, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::openStep, nullptr, ActBlock::stepHandle, kHandler, kNone},
    {ActCode::closeStep, nullptr, ActBlock::stepHandle, kHandler, kNone},
    {ActCode::getPreviousStep, nullptr, ActBlock::stepHandle, kHandler, kNone},
    {ActCode::getNextStep, nullptr, ActBlock::stepHandle, kHandler, kNone},
    {ActCode::applyStep, nullptr, ActBlock::none, kHandler, kNone},
    {ActCode::setBreak, nullptr, ActBlock::none, kHandler, kNone},
    {ActCode::readDirect, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::writeDirect, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::wipe, "Wipe partition or disk", ActBlock::wipeParams, kRecord, kPhysical},
    {ActCode::restore, "Restore partition or disk", ActBlock::restore, kHandler, kPhysical | kReInit | kArchive},
    {ActCode::checkRestore, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::backup, "Backup partition or disk", ActBlock::backup, kHandler, kPhysical | kReInit | kArchive},
    {ActCode::setStatisticsPrint, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::getArchiveHandle, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::getArchiveParent, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::getArchiveChildren, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::mergeArchives, "Merge archives into one archive", ActBlock::opaque, kHandler, kPhysical | kReInit | kArchive},
    {ActCode::getArchiveInfo, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::getCDburners, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::getEngineVersion, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::checkApplyStep, nullptr, ActBlock::none, kHandler, kNone},
    {ActCode::getErrorDescription, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::burnOldImage, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::setProgressFunc, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::getPrimarySlots, nullptr, ActBlock::primarySlots, kHandler, kNone},
    {ActCode::setPrimarySlots, "Set information about primary slots", ActBlock::primarySlots, kHandler, kPhysical | kReInit},
    {ActCode::getBurnerInfo, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::getMountableFilesystems, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::checkIntegrity, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::generateScript, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::predictArchiveSize, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::applyStepWithReboot, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::mergePartitions, "Merge two partitions into one", ActBlock::mergePartitions, kRecord, kPhysical},
    {ActCode::setBrokenOperation, nullptr, ActBlock::none, kHandler, kNone},
    {ActCode::getProgressFunctions, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::getObjectHandle, nullptr, ActBlock::objectIdQuery, kHandler, kNone},
    {ActCode::dynamic2basic, "Convert Dynamic Disk to Basic", ActBlock::dynamicToBasic, kRecord, kPhysical | kReInit},
    {ActCode::splitPartition, "Split partition", ActBlock::split, kRecord, kPhysical},
    {ActCode::getArchiveInfo2, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::getArchiveIndexInfo, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::getCritAns, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::deleteArchive, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::getObjectID, nullptr, ActBlock::objectIdQuery, kHandler, kNone},
    {ActCode::setComment, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::setComment2, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::getComment, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::getComment2, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::rearrangeArchive, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::archive319, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::archive320, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::archive321, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::getOpenedFiles, nullptr, ActBlock::openedFiles, kRecord, kNone},
    {ActCode::archive324, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::getLogsFolder, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::archive326, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::checkAndRepairFileSystem, "Check file system integrity", ActBlock::fixFileSystem, kHandler, kPhysical},
    {ActCode::addArchiveToDB, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::isDataLoss, nullptr, ActBlock::dataLoss, kHandler, kNone},
    {ActCode::getVolumeRWBlock, nullptr, ActBlock::volumeRwBlockLoan, kHandler, kNone},
    {ActCode::releaseVolumeRWBlock, nullptr, ActBlock::partitionHandle, kHandler, kNone},
    {ActCode::mbrDiskToGpt, "Converts basic MBR disk to basic GPT disk", ActBlock::diskInfo, kRecord, kPhysical},
    {ActCode::isThereBK, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::deleteBK, "Remove a Backup Kist from the computer", ActBlock::deleteBackupKist, kHandler, kPhysical},
    {ActCode::updateArcPathInDB, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::searchAddArchivesToDB, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::queryArchivePartitionDependences, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::clearArchiveDB, nullptr, ActBlock::none, kHandler, kNone},
    {ActCode::openVirtualDrive, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::deleteAllPartitions, "Delete all partitions on selected disk", ActBlock::diskInfo, kRecord, kPhysical},
    {ActCode::gptDiskToMbr, "Converts basic GPT disk to basic MBR disk", ActBlock::gptToMbr, kRecord, kPhysical},
    {ActCode::gptDiskToRetainedGpt, "Converts basic GPT disk to retained GPT disk", ActBlock::diskInfo, kRecord, kPhysical},
    {ActCode::saveArchiveDB, "Save archive DB to its persistant storage", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::setArchiveDBPath, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::removeFolder, "Remove the folder with all its content", ActBlock::opaque, kHandler, kPhysical | kArchive},
    {ActCode::installWindows, "Install new Windows OS on selected disk", ActBlock::installNewOs, kRecord, kPhysical},
    {ActCode::getArchiveExcludeFiles, nullptr, ActBlock::opaque, kHandler, kArchive},
    {ActCode::freeStubMemory, nullptr, ActBlock::freeEngineMemory, kRecord, kNone},
    {ActCode::gptDiskToMbrPrimaries, nullptr, ActBlock::gptToMbr, kRecord, kNone},
    {ActCode::connectVirtualDrive, "Connect/create virtual drive", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::disconnectVirtualDrive, "Disconnect virtual drive", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::connectVirtualDrives, "Connect virtual drives", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::deleteVirtualDrive, "Delete virtual drive", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::adjustOStoPhysicalHardware, "Adjust OS to boot on new hardware", ActBlock::adjustOs, kHandler, kPhysical},
    {ActCode::adjustOStoVirtualHardware, "Adjust OS to boot on virtual hardware", ActBlock::adjustOs, kHandler, kPhysical},
    {ActCode::createVirtualMachineConfig, "Create virtual machine configuration", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::queryVolumePartitions, nullptr, ActBlock::volumePartitions, kRecord, kNone},
    {ActCode::getVirtualDriveCapacity, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::buildVirtualMachineConfig, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::copyVirtualDrive, "Copy virtual drive", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::convertVirtualDrive, "Convert virtual drive", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::queryPartDependences, nullptr, ActBlock::partDependences, kRecord, kNone},
    {ActCode::savePersistent, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::loadPersistent, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::mergeVirtualDrive, "Merge virtual drive", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::makeVirtualDriveBootable, "Make virtual drive bootable", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::makeIncrement, "Make increment", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::makeCDPIncrement, "Make CDP increment", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::getVssWriters, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::encryptDecryptPassword, nullptr, ActBlock::passwordTransform, kHandler, kNone},
    {ActCode::makeIncrementalBackup, "Make incremental backup", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::addCustomList, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::locatorToText, nullptr, ActBlock::locatorText, kHandler, kNone},
    {ActCode::textToLocator, nullptr, ActBlock::locatorText, kHandler, kNone},
    {ActCode::allowIncrementalBackup, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::getVersion, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::buildPcHandle, nullptr, ActBlock::pcHandle, kHandler, kNone},
    {ActCode::movePartition, "Move partition", ActBlock::movePartition, kRecord, kPhysical | kReInit},
    {ActCode::checkMovePartition, nullptr, ActBlock::movePartition, kRecord, kNone},
    {ActCode::createPartition, "Create partition", ActBlock::createPartition, kRecord, kPhysical},
    {ActCode::formatPartition, "Format partition", ActBlock::formatPartition, kRecord, kPhysical},
    {ActCode::getDefaultFormatInfo, nullptr, ActBlock::formatPartition, kRecord, kNone},
    {ActCode::mountImage, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::defragment, "Partition defragmentation", ActBlock::defragment, kRecord, kPhysical},
    {ActCode::getMountedLetters, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::convertPartition, "File system conversion", ActBlock::convertPartition, kRecord, kPhysical},
    {ActCode::getDefaultConvertInfo, nullptr, ActBlock::convertPartition, kRecord, kNone},
    {ActCode::correctBootRecord, "Boot record correction", ActBlock::partitionInfo, kHandler, kPhysical},
    {ActCode::setSwitcher, nullptr, ActBlock::switcherMode, kRecord, kNone},
    {ActCode::trimDiskRegions, "Trimming disk regions", ActBlock::diskExtents, kRecord, kPhysical},
    {ActCode::flushLogs, nullptr, ActBlock::none, kHandler, kNone},
    {ActCode::getNeighbourPartition, nullptr, ActBlock::neighbourQuery, kHandler, kNone},
    {ActCode::setCurrentDirectory, nullptr, ActBlock::opaque, kHandler, kEngine},
    {ActCode::getWipeParams, nullptr, ActBlock::wipeMethods, kRecord, kNone},
    {ActCode::getWipeETA, nullptr, ActBlock::wipeEstimate, kRecord, kNone},
    {ActCode::getArchiveDirectory, nullptr, ActBlock::objectPointer, kRecord, kNone},
    {ActCode::getBadBlockMaps, nullptr, ActBlock::objectPointer, kRecord, kNone},
    {ActCode::getNtfsSearchItem, nullptr, ActBlock::ntSearch, kHandler, kNone},
    {ActCode::getMailLog, nullptr, ActBlock::objectPointer, kRecord, kNone},
    {ActCode::getActFeatures, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::compactMFT, "Compact $MFT", ActBlock::compactMft, kRecord, kPhysical},
    {ActCode::getVolumeClustersMap, nullptr, ActBlock::clustersMap, kRecord, kNone},
    {ActCode::correctBootIni, "Correct boot.ini files", ActBlock::diskInfo, kRecord, kPhysical},
    {ActCode::correctBcd, "Correct BCD files", ActBlock::diskInfo, kRecord, kPhysical},
    {ActCode::getDeviceFreeSpace, nullptr, ActBlock::deviceFreeSpace, kHandler, kNone},
    {ActCode::wipeAdvanced, "Extended wipe partition or disk", ActBlock::wipeParameters, kRecord, kPhysical},
    {ActCode::getRedistributeInfo, nullptr, ActBlock::redistribute, kHandler, kNone},
    {ActCode::redistributePartition, "Redistribute partitions", ActBlock::redistribute, kHandler, kPhysical},
    {ActCode::truncateLog, nullptr, ActBlock::truncateLog, kRecord, kNone},
    {ActCode::registerSnapshotStorage, "Register snapshot storage", ActBlock::snapshotStorage, kRecord, kPhysical},
    {ActCode::doScript, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::dedupBaseUpdate, "Update deduplication data base", ActBlock::dedupBase, kRecord, kPhysical},
    {ActCode::rebuildDedupBase, nullptr, ActBlock::dedupBase, kRecord, kNone},
    {ActCode::extractISO, "Extract file or folder from iso image", ActBlock::isoExtract, kRecord, kPhysical},
    {ActCode::installBootMan, "Install Boot Manager", ActBlock::bootManagerInstall, kRecord, kPhysical},
    {ActCode::uninstallBootMan, "Uninstall Boot Manager", ActBlock::bootManagerInstall, kRecord, kPhysical},
    {ActCode::getBootManOptions, nullptr, ActBlock::bootManagerOptions, kRecord, kNone},
    {ActCode::setBootManOptions, "Set Boot Manager options", ActBlock::bootManagerOptions, kRecord, kPhysical},
    {ActCode::zvrPrepareFiles, "Preparing system recovery files", ActBlock::recoveryEnvironment, kRecord, kPhysical},
    {ActCode::zvrInstallFiles, "Installing system recovery files", ActBlock::recoveryEnvironment, kRecord, kPhysical},
    {ActCode::zvrRestoreFiles, "Restoring system recovery files", ActBlock::recoveryEnvironment, kRecord, kPhysical},
    {ActCode::zvrInstallConfigBM, "Installing and configuring boot manager", ActBlock::recoveryEnvironment, kRecord, kPhysical},
    {ActCode::installRecoveryResource, "Installing recovery resource", ActBlock::recoveryEnvironment, kRecord, kPhysical},
    {ActCode::addFilesToIso, "Add files to ISO image", ActBlock::opaque, kHandler, kPhysical},
    {ActCode::getRecoveryEnvironmentSize, nullptr, ActBlock::recoveryEnvironment, kRecord, kNone},
    {ActCode::isRecoveryEnvironmentInstalled, nullptr, ActBlock::recoveryEnvironment, kRecord, kNone},
    // The hardware database checks its blocks itself: each code wants its
    // own exact length (engine/api/actblocks_p2vdb.h).
    {ActCode::p2vGetTargets, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::p2vGetOses, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::p2vGetOSInfo, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::p2vGetTargetInfo, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::p2vGetTargetVersionInfo, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::p2vGetDeviceInfo, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::p2vGetVirtualDriveCreateParams, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::getDriveLocation, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::p2vGetVmAdjustInfo, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::p2vGetDeviceSubtypeInfo, nullptr, ActBlock::opaque, kHandler, kNone},
    {ActCode::backupToVirtual, "Backup partitions or disks to virtual containers", ActBlock::backupToVirtualDrives, kRecord, kPhysical | kReInit},
    {ActCode::backupIncToVirtual, "Backup partitions or disks increment to virtual containers", ActBlock::backupIncrementToVirtualDrives, kRecord, kPhysical | kReInit},
    {ActCode::restoreFromVirtual, "Restore partitions or disks from virtual containers", ActBlock::restoreFromVirtualDrives, kRecord, kPhysical | kReInit},
    {ActCode::backupHvToVirtual, "Backup Hyper-V machine to virtual containers", ActBlock::backupHvToVirtualDrives, kHandler, kPhysical | kReInit},
    {ActCode::backupHvIncToVirtual, "Backup Hyper-V machine increment to virtual containers", ActBlock::backupHvIncrementToVirtualDrives, kHandler, kPhysical | kReInit},
    {ActCode::restoreHvFromVirtual, "Restore Hyper-V machine from virtual containers", ActBlock::restoreHvFromVirtualDrives, kHandler, kPhysical | kReInit},
    {ActCode::backupVssToVirtual, "Backup System State to virtual containers", ActBlock::backupVssToVirtualDrives, kHandler, kPhysical | kReInit},
    {ActCode::queryHvMachines, nullptr, ActBlock::hvMachines, kRecord, kNone},
    {ActCode::queryHvMachineSnapshots, nullptr, ActBlock::hvMachineSnapshots, kRecord, kNone},
    {ActCode::restoreFromVirtualGetChangedDisksNumber, nullptr, ActBlock::restoreFromVirtualDrives, kRecord, kNone},
    {ActCode::restoreFromVirtualGetChangedPartsNumber, nullptr, ActBlock::restoreFromVirtualDrives, kRecord, kNone},
    {ActCode::getVirtualDrivesArchiveInfo, nullptr, ActBlock::vdArchiveInfo, kRecord, kNone},
    {ActCode::getVirtualDrivesArchiveDiskInfo, nullptr, ActBlock::vdArchiveDiskInfo, kRecord, kNone},
    {ActCode::getVirtualDrivesArchivePartInfo, nullptr, ActBlock::vdArchivePartInfo, kRecord, kNone},
    {ActCode::queryVirtualDrivesVolumePartitions, nullptr, ActBlock::vdArchiveVolumePartitions, kRecord, kNone},
    {ActCode::queryVirtualDrivesPartitionDependences, nullptr, ActBlock::vdArchivePartDependences, kRecord, kNone},
    {ActCode::deleteVirtualDrivesArchive, nullptr, ActBlock::vdArchiveSelector, kRecord, kNone},
    {ActCode::mergeVirtualDrivesArchive, nullptr, ActBlock::vdArchiveSelector, kRecord, kNone},
    {ActCode::pinVirtualDrivesArchive, nullptr, ActBlock::vdArchivePin, kRecord, kNone},
    {ActCode::changesVirtualDrivesArchiveLabel, nullptr, ActBlock::vdArchiveLabel, kRecord, kNone},
    {ActCode::addVirtualDrivesArchiveToDatabase, nullptr, ActBlock::vdArchiveSelector, kRecord, kNone},
    {ActCode::deleteVirtualDrivesArchiveFromDatabase, nullptr, ActBlock::vdArchiveSelector, kRecord, kNone},
    {ActCode::checkVirtualDrivesArchiveIntegrity, nullptr, ActBlock::vdArchiveSelector, kRecord, kNone},
    {ActCode::getVirtualDrivesArchiveTree, nullptr, ActBlock::vdArchiveTree, kRecord, kNone},
    {ActCode::getVirtualDrivesArchiveVolumeRwBlock, nullptr, ActBlock::vdArchiveVolumeRwBlock, kRecord, kNone},
    {ActCode::releaseVirtualDrivesArchiveVolumeRwBlock, nullptr, ActBlock::vdArchiveVolumeRwBlock, kRecord, kNone},
    {ActCode::deleteVirtualDrivesArchiveChain, nullptr, ActBlock::vdArchiveSelector, kRecord, kNone},
    {ActCode::mergeVirtualDrivesArchiveChain, nullptr, ActBlock::vdArchiveSelector, kRecord, kNone},
    {ActCode::getVirtualDrivesArchiveItemSource, nullptr, ActBlock::vdArchiveItemSource, kRecord, kNone},
    {ActCode::createVirtualDrivesArchiveIndex, nullptr, ActBlock::vdArchiveIndex, kRecord, kNone},
    {ActCode::rearrangeVirtualDrivesArchive, nullptr, ActBlock::vdArchiveRearrange, kRecord, kNone},
    {ActCode::createVirtualDrivesArchiveBootTest, nullptr, ActBlock::vdArchiveBootTest, kRecord, kNone},
};
// clang-format on

constexpr bool Sorted() {
  // Starts at 1 because each row is compared with the one before it. The >= refuses equal
  // neighbours as well, so a code entered twice stops the build, just as one out of order does.
  for (size_t i = 1; i < std::size(kRows); ++i)
    if (static_cast<uint32_t>(kRows[i - 1].code) >= static_cast<uint32_t>(kRows[i].code))
      return false;
  return true;
}
// std::lower_bound needs ordered rows. Out of order, FindActCode could miss a row that is there
// and report a known code as unknown, with no other sign of the mistake.
static_assert(Sorted(), "the look-up bisects");

// The action log names exactly the physical actions.
constexpr bool NamedIffPhysical() {
  // The inequality catches both mistakes: a physical row without a name and a named row that is
  // not physical. diskCopy passes as true/true, getDiskInfo as false/false.
  for (const ActCodeRow& r : kRows)
    if ((r.logName != nullptr) != r.physical()) return false;
  return true;
}
// Because of this, code that logs a physical action may use logName without a null test, as long
// as the row comes from kRows.
static_assert(NamedIffPhysical());

}  // namespace acttable

// The length for any column kept beside the table. It counts rows, not code numbers: codes run up
// to 872 with gaps, so an array of this size must be indexed by IndexOf and not by the code.
constexpr size_t kActCodeRows = std::size(acttable::kRows);

// The row of a code, or null for a code the engine does not know.
constexpr const ActCodeRow* FindActCode(uint32_t code) {
  const ActCodeRow* end = std::end(acttable::kRows);
  // Finds the first row whose code is not below the one sought. The comparison is made on plain
  // numbers, so any uint32_t may be passed in, not just a value of ActCode.
  const ActCodeRow* it = std::lower_bound(
      std::begin(acttable::kRows), end, code,
      [](const ActCodeRow& r, uint32_t c) { return static_cast<uint32_t>(r.code) < c; });
  // The test against end has to come first, since end cannot be dereferenced: for 873 the search
  // ends there. For 10 it stops at updateMBR (11), the codes differ, and the answer is null.
  return it != end && static_cast<uint32_t>(it->code) == code ? it : nullptr;
}
constexpr const ActCodeRow& RowOf(ActCode code) {
  // For named codes that have a row: the result of the search is dereferenced untested. A number
  // that comes from a caller should go through FindActCode, where the null can be handled.
  return *FindActCode(static_cast<uint32_t>(code));
}
// The index of a row, for columns kept beside the table (the handlers).
constexpr size_t IndexOf(const ActCodeRow& row) {
  // The row must be an element of kRows, as FindActCode and RowOf return it; for a copy the
  // subtraction of pointers has no meaning. kRows is inline, so all translation units share one
  // array and agree on the index. getSettings, code 7, has index 1.
  return static_cast<size_t>(&row - std::begin(acttable::kRows));
}

// The code space in ranges, each served by its own part of the manager.
enum class ActRange : int32_t {
  // The answer for negative numbers and for 880 and above. Being -1, it must be tested for before
  // a range is used as an array index.
  outside = -1,
  // From here on each value is the position of the range's end in kEnds, which RangeOf casts
  // straight to this type. A range inserted in one place has to be inserted at the same position
  // in the other.
  disk = 0,               // 0-127
  partition = 1,          // 128-255
  steps = 2,              // 256-511: steps, services, archives, virtual drives
  updated = 3,            // 512-767: second-generation partition actions
  bootManager = 4,        // 768-799
  // The narrowest ranges are this one and the boot manager's, 32 numbers each. A new code past 831
  // would land among the virtual containers without any complaint from the compiler.
  hardwareDatabase = 5,   // 800-831
  virtualContainers = 6,  // 832-879
};

// Sorts by number only and does not ask whether the code exists: 0 and 40 both give disk, though
// neither has a row. The parameter is signed, so a uint32_t above the int32_t maximum arrives as a
// negative number and counts as outside.
constexpr ActRange RangeOf(int32_t code) {
  // Exclusive upper ends, which have to ascend: the loop takes the first one above the code, so
  // the lower limit of a range is simply the end before it.
  constexpr int32_t kEnds[] = {128, 256, 512, 768, 800, 832, 880};
  // Without this test a negative code would be below 128 in the first round and pass for a disk
  // action.
  if (code < 0) return ActRange::outside;
  // For applyStep, 262 is not below 128 or 256 but is below 512, so i is 2 and the result is
  // steps. For 256 itself the second test fails too, which puts the boundary number in the upper
  // range.
  for (size_t i = 0; i < std::size(kEnds); ++i)
    if (code < kEnds[i]) return static_cast<ActRange>(i);
  return ActRange::outside;
}

// Gives the plain number for FindActCode and other places that take a uint32_t, since a scoped
// enum does not convert by itself. RangeOf takes an int32_t; all codes are small enough to convert
// without change.
constexpr uint32_t Code(ActCode code) { return static_cast<uint32_t>(code); }
