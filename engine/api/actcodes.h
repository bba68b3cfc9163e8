// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's action codes, once: every code that stubAct knows, by name,
// and one table that says of each what the dispatcher, the action log, the
// commit and the host need to know. Code everywhere else names a code by
// its enumerator; the numbers are the engine API and never change.
//
// The handler column is the engine's: a layer this low cannot name the
// operation manager's functions. Every handler, the manager's own too,
// installs itself into the column when its code is loaded
// (engine/stub1/actions/actdispatch.h), indexed by the row of this table;
// the dispatcher runs a code through that column only.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

// clang-format off
enum class ActCode : uint32_t {
  diskCopy = 1,
  getSettings = 7,
  saveSettings = 8,
  onlineDisk = 9,
  updateMBR = 11,
  getDiskInfo = 17,
  getAddressInfo = 18,
  preserveMBR = 19,
  substituteMbr = 20,
  getDiskHandle = 21,
  throttleDisk = 22,
  checkCopyDisk = 23,
  getDiskLayout = 24,
  setDiskLayout = 25,
  migrateDisk = 26,
  correctGptUefiBoot = 27,
  testDiskCopy = 28,
  correctGptUefiBootMenu = 29,
  selectiveDiskCopy = 30,
  copySizeLimits = 31,
  copyPartitioningStyle = 32,
  addUefiBootItem = 33,
  copyEstimateWithExcludes = 34,
  importLdmGroups = 35,
  checkDiskLayout = 36,
  getPartitionHandle = 129,
  setLabel = 130,
  deletePartition = 145,
  setPartitionFlags = 146,
  copyPartitionToZip = 147,
  copyPartition = 152,
  checkCopyPartition = 153,
  getWindowsVersionFlags = 162,
  mountPartition = 167,
  getPartitionInfo = 174,
  makePartitionPrimary = 175,
  makePartitionLogical = 176,
  getPartitionSerial = 177,
  undeletePartition = 178,
  findDeletedPartition = 180,
  checkFilesystem = 181,
  testSurface = 182,
  setPartitionType = 183,
  getPartitionIndex = 184,
  getOMVLhost = 186,
  alignPartitionStart = 187,
  getMinimumSizeWithExcludes = 188,
  dumpFilesystem = 189,
  getMinimumSize = 190,
  splitWithoutRecord = 191,
  unlockBitLocker = 192,
  getNewFileSystemLimits = 193,
  setCritAns = 257,
  openStep = 258,
  closeStep = 259,
  getPreviousStep = 260,
  getNextStep = 261,
  applyStep = 262,
  setBreak = 266,
  readDirect = 267,
  writeDirect = 268,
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
  mergePartitions = 299,
  setBrokenOperation = 300,
  getProgressFunctions = 301,
  getObjectHandle = 302,
  dynamic2basic = 303,
  splitPartition = 304,
  getArchiveInfo2 = 306,
  getArchiveIndexInfo = 307,
  getCritAns = 310,
  deleteArchive = 312,
  getObjectID = 313,
  setComment = 314,
  setComment2 = 315,
  getComment = 316,
  getComment2 = 317,
  rearrangeArchive = 318,
  archive319 = 319,
  archive320 = 320,
  archive321 = 321,
  archive324 = 324,
  getLogsFolder = 325,
  archive326 = 326,
  checkAndRepairFileSystem = 327,
  addArchiveToDB = 328,
  isDataLoss = 329,
  mbrDiskToGpt = 332,
  isThereBK = 333,
  deleteBK = 334,
  updateArcPathInDB = 335,
  queryArchivePartitionDependences = 337,
  deleteAllPartitions = 340,
  gptDiskToMbr = 341,
  gptDiskToRetainedGpt = 342,
  saveArchiveDB = 343,
  setArchiveDBPath = 344,
  removeFolder = 345,
  installWindows = 346,
  getArchiveExcludeFiles = 347,
  gptDiskToMbrPrimaries = 349,
  connectVirtualDrive = 350,
  disconnectVirtualDrive = 351,
  connectVirtualDrives = 352,
  deleteVirtualDrive = 354,
  adjustOStoPhysicalHardware = 355,
  adjustOStoVirtualHardware = 356,
  createVirtualMachineConfig = 358,
  queryVolumePartitions = 359,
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
  makeIncrementalBackup = 375,
  addCustomList = 376,
  locatorToText = 378,
  getVersion = 384,
  buildPcHandle = 386,
  movePartition = 513,
  checkMovePartition = 514,
  createPartition = 515,
  formatPartition = 516,
  getDefaultFormatInfo = 517,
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
  getWipeParams = 530,
  getWipeETA = 531,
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
  uninstallBootMan = 771,
  getBootManOptions = 772,
  setBootManOptions = 773,
  zvrPrepareFiles = 776,
  zvrInstallFiles = 777,
  zvrRestoreFiles = 778,
  zvrInstallConfigBM = 779,
  installRecoveryResource = 780,
  addFilesToIso = 781,
  getRecoveryEnvironmentSize = 782,
  isRecoveryEnvironmentInstalled = 783,
  getDriveLocation = 808,
  backupToVirtual = 833,
  backupIncToVirtual = 834,
  restoreFromVirtual = 835,
  backupHvToVirtual = 836,
  backupHvIncToVirtual = 837,
  restoreHvFromVirtual = 838,
  backupVssToVirtual = 839,
  queryHvMachines = 848,
  queryHvMachineSnapshots = 849,
  restoreFromVirtualGetChangedDisksNumber = 850,
  restoreFromVirtualGetChangedPartsNumber = 851,
  getVirtualDrivesArchiveInfo = 852,
  getVirtualDrivesArchiveDiskInfo = 853,
  getVirtualDrivesArchivePartInfo = 854,
  queryVirtualDrivesVolumePartitions = 855,
  queryVirtualDrivesPartitionDependences = 856,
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
  createVirtualDrivesArchiveBootTest = 872,
};
// clang-format on

// The layout of a code's block: which record of engine/api (or of the
// engine, for the disk information) the caller fills. `opaque` blocks have
// a layout of their own that only the handler reads; `none` takes no block.
enum class ActBlock : uint8_t {
  none,
  opaque,
  backup,
  backupIncrementToVirtualDrives,
  backupToVirtualDrives,
  compactMft,
  convertPartition,
  copy,
  createPartition,
  defragment,
  diskInfo,
  diskLayout,
  diskLayoutCheck,
  dynamicToBasic,
  fixFileSystem,
  formatPartition,
  isoExtract,
  mergePartitions,
  movePartition,
  partDependences,
  partUndelete,
  partitionHandleQuery,
  partitionInfo,
  pcHandle,
  recoveryEnvironment,
  redistribute,
  restore,
  restoreFromVirtualDrives,
  surfaceTest,
  volumePartitions,
  wipeEstimate,
  wipeMethods,
  wipeParameters,
  wipeParams,
};

// What kind of action a code is; a code may be several.
enum class ActTrait : uint8_t {
  none = 0,
  physical = 1 << 0,  // changes disks or files: stored in steps, logged, replayed at commit
  reInit = 1 << 1,    // the engine re-initialises itself after it is committed
  archive = 1 << 2,   // an archive action (not served on this platform)
  engine = 1 << 3,    // answered by stubAct before any manager
};

constexpr ActTrait operator|(ActTrait a, ActTrait b) {
  return static_cast<ActTrait>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool Has(ActTrait set, ActTrait one) {
  return (static_cast<uint8_t>(set) & static_cast<uint8_t>(one)) != 0;
}

struct ActCodeRow {
  ActCode code;
  // The action log's name (exactly the physical actions); null where the
  // log takes libmirel's comment on the code.
  const char* logName;
  ActBlock block;
  // A null block or one shorter than this is refused by the dispatcher
  // before the handler runs; 0 where the handler checks its block itself
  // (with answers of its own).
  uint32_t minLength;
  ActTrait traits;

  constexpr bool physical() const { return Has(traits, ActTrait::physical); }
  constexpr bool reInit() const { return Has(traits, ActTrait::reInit); }
  constexpr bool archive() const { return Has(traits, ActTrait::archive); }
  constexpr bool engine() const { return Has(traits, ActTrait::engine); }
};

namespace acttable {

constexpr ActTrait kNone = ActTrait::none, kPhysical = ActTrait::physical,
                   kReInit = ActTrait::reInit, kArchive = ActTrait::archive,
                   kEngine = ActTrait::engine;

// Sorted by code.
// clang-format off
inline constexpr ActCodeRow kRows[] = {
    {ActCode::diskCopy, "Copy disk", ActBlock::copy, 8621, kPhysical | kReInit},
    {ActCode::getSettings, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::saveSettings, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::onlineDisk, "Online Disk", ActBlock::diskInfo, 3110, kPhysical},
    {ActCode::updateMBR, "Update MBR", ActBlock::diskInfo, 3110, kPhysical},
    {ActCode::getDiskInfo, nullptr, ActBlock::diskInfo, 0, kNone},
    {ActCode::getAddressInfo, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::preserveMBR, "Preserve MBR", ActBlock::diskInfo, 3110, kPhysical},
    {ActCode::substituteMbr, "Substitute MBR", ActBlock::opaque, 676, kPhysical},
    {ActCode::getDiskHandle, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::throttleDisk, nullptr, ActBlock::opaque, 188, kNone},
    {ActCode::checkCopyDisk, nullptr, ActBlock::copy, 8621, kNone},
    {ActCode::getDiskLayout, nullptr, ActBlock::diskLayout, 0, kNone},
    {ActCode::setDiskLayout, "Modify disk partitioning style", ActBlock::diskLayout, 0, kPhysical},
    {ActCode::migrateDisk, "Migrate disk", ActBlock::opaque, 345, kPhysical | kReInit},
    {ActCode::correctGptUefiBoot, "Correct GPT UEFI boot", ActBlock::diskInfo, 3110, kPhysical},
    {ActCode::testDiskCopy, nullptr, ActBlock::opaque, 3686, kNone},
    {ActCode::correctGptUefiBootMenu, "Correct GPT UEFI nvram", ActBlock::diskInfo, 3110, kPhysical},
    {ActCode::selectiveDiskCopy, "Selective copy disk", ActBlock::opaque, 6155, kPhysical | kReInit},
    {ActCode::copySizeLimits, nullptr, ActBlock::opaque, 6171, kNone},
    {ActCode::copyPartitioningStyle, "Copy disk partitioning style", ActBlock::copy, 8621, kPhysical | kReInit},
    {ActCode::addUefiBootItem, "Add GPT UEFI nvram boot item", ActBlock::opaque, 345, kPhysical},
    {ActCode::copyEstimateWithExcludes, nullptr, ActBlock::opaque, 6155, kNone},
    {ActCode::importLdmGroups, "Import LDM volumes group", ActBlock::opaque, 168, kPhysical | kReInit},
    {ActCode::checkDiskLayout, "Check disk's layout consistency", ActBlock::diskLayoutCheck, 0, kPhysical},
    {ActCode::getPartitionHandle, nullptr, ActBlock::partitionHandleQuery, 0, kNone},
    {ActCode::setLabel, "Set partition label", ActBlock::partitionInfo, 2589, kPhysical},
    {ActCode::deletePartition, "Delete partition", ActBlock::partitionInfo, 2589, kPhysical},
    {ActCode::setPartitionFlags, "Set partition flags", ActBlock::partitionInfo, 2589, kPhysical},
    {ActCode::copyPartitionToZip, "Copy partition by files to zip archive", ActBlock::opaque, 4337, kPhysical},
    {ActCode::copyPartition, "Copy partition", ActBlock::copy, 8621, kPhysical},
    {ActCode::checkCopyPartition, nullptr, ActBlock::copy, 8621, kNone},
    {ActCode::getWindowsVersionFlags, nullptr, ActBlock::partitionInfo, 2589, kNone},
    {ActCode::mountPartition, "Mount/dismount partition", ActBlock::opaque, 349, kPhysical},
    {ActCode::getPartitionInfo, nullptr, ActBlock::partitionInfo, 0, kNone},
    {ActCode::makePartitionPrimary, "Make partition primary", ActBlock::partitionInfo, 2589, kPhysical},
    {ActCode::makePartitionLogical, "Make partition logical", ActBlock::partitionInfo, 2589, kPhysical},
    {ActCode::getPartitionSerial, "Set partition serial number", ActBlock::partitionInfo, 2589, kPhysical},
    {ActCode::undeletePartition, "Undelete partition", ActBlock::partUndelete, 180, kPhysical | kReInit},
    {ActCode::findDeletedPartition, nullptr, ActBlock::opaque, 2621, kNone},
    {ActCode::checkFilesystem, "Check file system", ActBlock::opaque, 0, kPhysical},
    {ActCode::testSurface, "Surface test", ActBlock::surfaceTest, 168, kPhysical},
    {ActCode::setPartitionType, "Set partition ID", ActBlock::opaque, 0, kPhysical | kReInit},
    {ActCode::getPartitionIndex, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::getOMVLhost, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::alignPartitionStart, "Align partition to geometry", ActBlock::opaque, 186, kPhysical},
    {ActCode::getMinimumSizeWithExcludes, nullptr, ActBlock::copy, 8621, kNone},
    {ActCode::dumpFilesystem, "Dump file system", ActBlock::opaque, 2007, kPhysical},
    {ActCode::getMinimumSize, nullptr, ActBlock::opaque, 34, kNone},
    {ActCode::splitWithoutRecord, nullptr, ActBlock::opaque, 223, kNone},
    {ActCode::unlockBitLocker, "Unlock bitlocker encrypted volume", ActBlock::opaque, 164, kPhysical | kReInit},
    {ActCode::getNewFileSystemLimits, nullptr, ActBlock::opaque, 30, kNone},
    {ActCode::setCritAns, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::openStep, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::closeStep, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::getPreviousStep, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::getNextStep, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::applyStep, nullptr, ActBlock::none, 0, kNone},
    {ActCode::setBreak, nullptr, ActBlock::none, 0, kNone},
    {ActCode::readDirect, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::writeDirect, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::wipe, "Wipe partition or disk", ActBlock::wipeParams, 203, kPhysical},
    {ActCode::restore, "Restore partition or disk", ActBlock::restore, 0, kPhysical | kReInit | kArchive},
    {ActCode::checkRestore, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::backup, "Backup partition or disk", ActBlock::backup, 0, kPhysical | kReInit | kArchive},
    {ActCode::setStatisticsPrint, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::getArchiveHandle, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::getArchiveParent, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::getArchiveChildren, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::mergeArchives, "Merge archives into one archive", ActBlock::opaque, 0, kPhysical | kReInit | kArchive},
    {ActCode::getArchiveInfo, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::getCDburners, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::getEngineVersion, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::checkApplyStep, nullptr, ActBlock::none, 0, kNone},
    {ActCode::getErrorDescription, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::burnOldImage, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::setProgressFunc, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::getPrimarySlots, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::setPrimarySlots, "Set information about primary slots", ActBlock::opaque, 0, kPhysical | kReInit},
    {ActCode::getBurnerInfo, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::getMountableFilesystems, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::checkIntegrity, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::generateScript, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::predictArchiveSize, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::applyStepWithReboot, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::mergePartitions, "Merge two partitions into one", ActBlock::mergePartitions, 337, kPhysical},
    {ActCode::setBrokenOperation, nullptr, ActBlock::none, 0, kNone},
    {ActCode::getProgressFunctions, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::getObjectHandle, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::dynamic2basic, "Convert Dynamic Disk to Basic", ActBlock::dynamicToBasic, 172, kPhysical | kReInit},
    {ActCode::splitPartition, "Split partition", ActBlock::opaque, 223, kPhysical},
    {ActCode::getArchiveInfo2, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::getArchiveIndexInfo, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::getCritAns, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::deleteArchive, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::getObjectID, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::setComment, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::setComment2, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::getComment, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::getComment2, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::rearrangeArchive, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::archive319, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::archive320, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::archive321, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::archive324, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::getLogsFolder, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::archive326, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::checkAndRepairFileSystem, "Check file system integrity", ActBlock::fixFileSystem, 0, kPhysical},
    {ActCode::addArchiveToDB, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::isDataLoss, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::mbrDiskToGpt, "Converts basic MBR disk to basic GPT disk", ActBlock::diskInfo, 3110, kPhysical},
    {ActCode::isThereBK, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::deleteBK, "Remove a Backup Kist from the computer", ActBlock::opaque, 0, kPhysical},
    {ActCode::updateArcPathInDB, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::queryArchivePartitionDependences, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::deleteAllPartitions, "Delete all partitions on selected disk", ActBlock::diskInfo, 3110, kPhysical},
    {ActCode::gptDiskToMbr, "Converts basic GPT disk to basic MBR disk", ActBlock::opaque, 165, kPhysical},
    {ActCode::gptDiskToRetainedGpt, "Converts basic GPT disk to retained GPT disk", ActBlock::diskInfo, 3110, kPhysical},
    {ActCode::saveArchiveDB, "Save archive DB to its persistant storage", ActBlock::opaque, 0, kPhysical},
    {ActCode::setArchiveDBPath, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::removeFolder, "Remove the folder with all its content", ActBlock::opaque, 0, kPhysical | kArchive},
    {ActCode::installWindows, "Install new Windows OS on selected disk", ActBlock::opaque, 176, kPhysical},
    {ActCode::getArchiveExcludeFiles, nullptr, ActBlock::opaque, 0, kArchive},
    {ActCode::gptDiskToMbrPrimaries, nullptr, ActBlock::opaque, 165, kNone},
    {ActCode::connectVirtualDrive, "Connect/create virtual drive", ActBlock::opaque, 0, kPhysical},
    {ActCode::disconnectVirtualDrive, "Disconnect virtual drive", ActBlock::opaque, 0, kPhysical},
    {ActCode::connectVirtualDrives, "Connect virtual drives", ActBlock::opaque, 0, kPhysical},
    {ActCode::deleteVirtualDrive, "Delete virtual drive", ActBlock::opaque, 0, kPhysical},
    {ActCode::adjustOStoPhysicalHardware, "Adjust OS to boot on new hardware", ActBlock::opaque, 0, kPhysical},
    {ActCode::adjustOStoVirtualHardware, "Adjust OS to boot on virtual hardware", ActBlock::opaque, 0, kPhysical},
    {ActCode::createVirtualMachineConfig, "Create virtual machine configuration", ActBlock::opaque, 0, kPhysical},
    {ActCode::queryVolumePartitions, nullptr, ActBlock::volumePartitions, 16, kNone},
    {ActCode::copyVirtualDrive, "Copy virtual drive", ActBlock::opaque, 0, kPhysical},
    {ActCode::convertVirtualDrive, "Convert virtual drive", ActBlock::opaque, 0, kPhysical},
    {ActCode::queryPartDependences, nullptr, ActBlock::partDependences, 29, kNone},
    {ActCode::savePersistent, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::loadPersistent, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::mergeVirtualDrive, "Merge virtual drive", ActBlock::opaque, 0, kPhysical},
    {ActCode::makeVirtualDriveBootable, "Make virtual drive bootable", ActBlock::opaque, 0, kPhysical},
    {ActCode::makeIncrement, "Make increment", ActBlock::opaque, 0, kPhysical},
    {ActCode::makeCDPIncrement, "Make CDP increment", ActBlock::opaque, 0, kPhysical},
    {ActCode::getVssWriters, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::makeIncrementalBackup, "Make incremental backup", ActBlock::opaque, 0, kPhysical},
    {ActCode::addCustomList, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::locatorToText, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::getVersion, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::buildPcHandle, nullptr, ActBlock::pcHandle, 0, kNone},
    {ActCode::movePartition, "Move partition", ActBlock::movePartition, 188, kPhysical | kReInit},
    {ActCode::checkMovePartition, nullptr, ActBlock::movePartition, 188, kNone},
    {ActCode::createPartition, "Create partition", ActBlock::createPartition, 6455, kPhysical},
    {ActCode::formatPartition, "Format partition", ActBlock::formatPartition, 6310, kPhysical},
    {ActCode::getDefaultFormatInfo, nullptr, ActBlock::formatPartition, 6310, kNone},
    {ActCode::mountImage, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::defragment, "Partition defragmentation", ActBlock::defragment, 172, kPhysical},
    {ActCode::getMountedLetters, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::convertPartition, "File system conversion", ActBlock::convertPartition, 190, kPhysical},
    {ActCode::getDefaultConvertInfo, nullptr, ActBlock::convertPartition, 190, kNone},
    {ActCode::correctBootRecord, "Boot record correction", ActBlock::opaque, 0, kPhysical},
    {ActCode::setSwitcher, nullptr, ActBlock::opaque, 4, kNone},
    {ActCode::trimDiskRegions, "Trimming disk regions", ActBlock::opaque, 184, kPhysical},
    {ActCode::flushLogs, nullptr, ActBlock::none, 0, kNone},
    {ActCode::getNeighbourPartition, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::setCurrentDirectory, nullptr, ActBlock::opaque, 0, kEngine},
    {ActCode::getWipeParams, nullptr, ActBlock::wipeMethods, 8, kNone},
    {ActCode::getWipeETA, nullptr, ActBlock::wipeEstimate, 222, kNone},
    {ActCode::getArchiveDirectory, nullptr, ActBlock::opaque, 8, kNone},
    {ActCode::getBadBlockMaps, nullptr, ActBlock::opaque, 8, kNone},
    {ActCode::getNtfsSearchItem, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::getMailLog, nullptr, ActBlock::opaque, 8, kNone},
    {ActCode::getActFeatures, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::compactMFT, "Compact $MFT", ActBlock::compactMft, 168, kPhysical},
    {ActCode::getVolumeClustersMap, nullptr, ActBlock::opaque, 40, kNone},
    {ActCode::correctBootIni, "Correct boot.ini files", ActBlock::diskInfo, 3110, kPhysical},
    {ActCode::correctBcd, "Correct BCD files", ActBlock::diskInfo, 3110, kPhysical},
    {ActCode::getDeviceFreeSpace, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::wipeAdvanced, "Extended wipe partition or disk", ActBlock::wipeParameters, 210, kPhysical},
    {ActCode::getRedistributeInfo, nullptr, ActBlock::redistribute, 0, kNone},
    {ActCode::redistributePartition, "Redistribute partitions", ActBlock::redistribute, 0, kPhysical},
    {ActCode::truncateLog, nullptr, ActBlock::opaque, 268, kNone},
    {ActCode::registerSnapshotStorage, "Register snapshot storage", ActBlock::opaque, 208, kPhysical},
    {ActCode::doScript, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::dedupBaseUpdate, "Update deduplication data base", ActBlock::opaque, 3891, kPhysical},
    {ActCode::rebuildDedupBase, nullptr, ActBlock::opaque, 3891, kNone},
    {ActCode::extractISO, "Extract file or folder from iso image", ActBlock::isoExtract, 3404, kPhysical},
    {ActCode::installBootMan, "Install Boot Manager", ActBlock::opaque, 2110, kPhysical},
    {ActCode::uninstallBootMan, "Uninstall Boot Manager", ActBlock::opaque, 2110, kPhysical},
    {ActCode::getBootManOptions, nullptr, ActBlock::opaque, 289, kNone},
    {ActCode::setBootManOptions, "Set Boot Manager options", ActBlock::opaque, 289, kPhysical},
    {ActCode::zvrPrepareFiles, "Preparing system recovery files", ActBlock::recoveryEnvironment, 5824, kPhysical},
    {ActCode::zvrInstallFiles, "Installing system recovery files", ActBlock::recoveryEnvironment, 5824, kPhysical},
    {ActCode::zvrRestoreFiles, "Restoring system recovery files", ActBlock::recoveryEnvironment, 5824, kPhysical},
    {ActCode::zvrInstallConfigBM, "Installing and configuring boot manager", ActBlock::recoveryEnvironment, 5824, kPhysical},
    {ActCode::installRecoveryResource, "Installing recovery resource", ActBlock::recoveryEnvironment, 5824, kPhysical},
    {ActCode::addFilesToIso, "Add files to ISO image", ActBlock::opaque, 0, kPhysical},
    {ActCode::getRecoveryEnvironmentSize, nullptr, ActBlock::recoveryEnvironment, 5824, kNone},
    {ActCode::isRecoveryEnvironmentInstalled, nullptr, ActBlock::recoveryEnvironment, 5824, kNone},
    {ActCode::getDriveLocation, nullptr, ActBlock::opaque, 0, kNone},
    {ActCode::backupToVirtual, "Backup partitions or disks to virtual containers", ActBlock::backupToVirtualDrives, 3045, kPhysical | kReInit},
    {ActCode::backupIncToVirtual, "Backup partitions or disks increment to virtual containers", ActBlock::backupIncrementToVirtualDrives, 2769, kPhysical | kReInit},
    {ActCode::restoreFromVirtual, "Restore partitions or disks from virtual containers", ActBlock::restoreFromVirtualDrives, 2174, kPhysical | kReInit},
    {ActCode::backupHvToVirtual, "Backup Hyper-V machine to virtual containers", ActBlock::opaque, 0, kPhysical | kReInit},
    {ActCode::backupHvIncToVirtual, "Backup Hyper-V machine increment to virtual containers", ActBlock::opaque, 0, kPhysical | kReInit},
    {ActCode::restoreHvFromVirtual, "Restore Hyper-V machine from virtual containers", ActBlock::opaque, 0, kPhysical | kReInit},
    {ActCode::backupVssToVirtual, "Backup System State to virtual containers", ActBlock::opaque, 0, kPhysical | kReInit},
    {ActCode::queryHvMachines, nullptr, ActBlock::opaque, 1372, kNone},
    {ActCode::queryHvMachineSnapshots, nullptr, ActBlock::opaque, 1392, kNone},
    {ActCode::restoreFromVirtualGetChangedDisksNumber, nullptr, ActBlock::restoreFromVirtualDrives, 2174, kNone},
    {ActCode::restoreFromVirtualGetChangedPartsNumber, nullptr, ActBlock::restoreFromVirtualDrives, 2174, kNone},
    {ActCode::getVirtualDrivesArchiveInfo, nullptr, ActBlock::opaque, 8641, kNone},
    {ActCode::getVirtualDrivesArchiveDiskInfo, nullptr, ActBlock::opaque, 4977, kNone},
    {ActCode::getVirtualDrivesArchivePartInfo, nullptr, ActBlock::opaque, 2629, kNone},
    {ActCode::queryVirtualDrivesVolumePartitions, nullptr, ActBlock::opaque, 28, kNone},
    {ActCode::queryVirtualDrivesPartitionDependences, nullptr, ActBlock::opaque, 29, kNone},
    {ActCode::deleteVirtualDrivesArchive, nullptr, ActBlock::opaque, 2108, kNone},
    {ActCode::mergeVirtualDrivesArchive, nullptr, ActBlock::opaque, 2108, kNone},
    {ActCode::pinVirtualDrivesArchive, nullptr, ActBlock::opaque, 2112, kNone},
    {ActCode::changesVirtualDrivesArchiveLabel, nullptr, ActBlock::opaque, 2620, kNone},
    {ActCode::addVirtualDrivesArchiveToDatabase, nullptr, ActBlock::opaque, 2108, kNone},
    {ActCode::deleteVirtualDrivesArchiveFromDatabase, nullptr, ActBlock::opaque, 2108, kNone},
    {ActCode::checkVirtualDrivesArchiveIntegrity, nullptr, ActBlock::opaque, 2108, kNone},
    {ActCode::getVirtualDrivesArchiveTree, nullptr, ActBlock::opaque, 8361, kNone},
    {ActCode::getVirtualDrivesArchiveVolumeRwBlock, nullptr, ActBlock::opaque, 20, kNone},
    {ActCode::releaseVirtualDrivesArchiveVolumeRwBlock, nullptr, ActBlock::opaque, 20, kNone},
    {ActCode::deleteVirtualDrivesArchiveChain, nullptr, ActBlock::opaque, 2108, kNone},
    {ActCode::mergeVirtualDrivesArchiveChain, nullptr, ActBlock::opaque, 2108, kNone},
    {ActCode::getVirtualDrivesArchiveItemSource, nullptr, ActBlock::opaque, 28, kNone},
    {ActCode::createVirtualDrivesArchiveIndex, nullptr, ActBlock::opaque, 2196, kNone},
    {ActCode::rearrangeVirtualDrivesArchive, nullptr, ActBlock::opaque, 4997, kNone},
    {ActCode::createVirtualDrivesArchiveBootTest, nullptr, ActBlock::opaque, 3136, kNone},
};
// clang-format on

constexpr bool Sorted() {
  for (size_t i = 1; i < std::size(kRows); ++i)
    if (static_cast<uint32_t>(kRows[i - 1].code) >= static_cast<uint32_t>(kRows[i].code))
      return false;
  return true;
}
static_assert(Sorted(), "the look-up bisects");

// The action log names exactly the physical actions.
constexpr bool NamedIffPhysical() {
  for (const ActCodeRow& r : kRows)
    if ((r.logName != nullptr) != r.physical()) return false;
  return true;
}
static_assert(NamedIffPhysical());

}  // namespace acttable

constexpr size_t kActCodeRows = std::size(acttable::kRows);

// The row of a code, or null for a code the engine does not know.
constexpr const ActCodeRow* FindActCode(uint32_t code) {
  const ActCodeRow* end = std::end(acttable::kRows);
  const ActCodeRow* it = std::lower_bound(
      std::begin(acttable::kRows), end, code,
      [](const ActCodeRow& r, uint32_t c) { return static_cast<uint32_t>(r.code) < c; });
  return it != end && static_cast<uint32_t>(it->code) == code ? it : nullptr;
}
constexpr const ActCodeRow& RowOf(ActCode code) {
  return *FindActCode(static_cast<uint32_t>(code));
}
// The index of a row, for columns kept beside the table (the handlers).
constexpr size_t IndexOf(const ActCodeRow& row) {
  return static_cast<size_t>(&row - std::begin(acttable::kRows));
}

// The code space in ranges, each served by its own part of the manager.
enum class ActRange : int32_t {
  outside = -1,
  disk = 0,               // 0-127
  partition = 1,          // 128-255
  steps = 2,              // 256-511: steps, services, archives, virtual drives
  updated = 3,            // 512-767: second-generation partition actions
  bootManager = 4,        // 768-799
  hardwareDatabase = 5,   // 800-831
  virtualContainers = 6,  // 832-879
};

constexpr ActRange RangeOf(int32_t code) {
  constexpr int32_t kEnds[] = {128, 256, 512, 768, 800, 832, 880};
  if (code < 0) return ActRange::outside;
  for (size_t i = 0; i < std::size(kEnds); ++i)
    if (code < kEnds[i]) return static_cast<ActRange>(i);
  return ActRange::outside;
}

constexpr uint32_t Code(ActCode code) { return static_cast<uint32_t>(code); }
