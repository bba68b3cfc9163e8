// SPDX-License-Identifier: GPL-2.0-or-later
// One stored action into script text: its statement writer, then the
// check-error call and the apply the request asks for. Statement kinds
// come with their writers, one row each in the table below.

#include "engine/api/actcodes.h"
#include "engine/scriptgen/genscript.h"
#include "mirel/mirel.h"

namespace {

using Writer = JRV_STATUS (CGenScript::*)(int32_t code, const void* block, uint32_t length);

// Ties one action code to the member function that writes its statement. Several codes may share a
// writer, as wipe and wipeAdvanced do, so the writer is also handed the code and can tell them
// apart: VirtualDriveIncrement writes "increment store" for makeIncrementalBackup and "increment
// copy" for its other code.
struct WriterRow {
  ActCode code;
  Writer writer;
};

// clang-format off
const WriterRow kWriters[] = {
    {ActCode::copyPartition, &CGenScript::CopyPartition},
    {ActCode::wipe, &CGenScript::Wipe},
    {ActCode::wipeAdvanced, &CGenScript::Wipe},
    {ActCode::redistributePartition, &CGenScript::RedistributePartitions},
    {ActCode::backup, &CGenScript::Backup},
    {ActCode::restore, &CGenScript::Restore},
    {ActCode::mergeArchives, &CGenScript::MergeArchives},
    {ActCode::makeIncrement, &CGenScript::VirtualDriveIncrement},
    {ActCode::makeCDPIncrement, &CGenScript::VirtualDriveIncrementCDP},
    {ActCode::makeIncrementalBackup, &CGenScript::VirtualDriveIncrement},
    {ActCode::backupToVirtual, &CGenScript::VirtualDriveBackup},
    {ActCode::backupIncToVirtual, &CGenScript::VirtualDriveBackupIncrement},
    {ActCode::restoreFromVirtual, &CGenScript::VirtualDriveRestore},
    {ActCode::backupHvToVirtual, &CGenScript::VirtualDriveBackupHv},
    {ActCode::backupHvIncToVirtual, &CGenScript::VirtualDriveBackupHvIncrement},
    {ActCode::restoreHvFromVirtual, &CGenScript::VirtualDriveRestoreHv},
    {ActCode::backupVssToVirtual, &CGenScript::VirtualDriveBackupVss},
    {ActCode::diskCopy, &CGenScript::CopyDisk},
    {ActCode::onlineDisk, &CGenScript::OnlineDisk},
    {ActCode::updateMBR, &CGenScript::UpdateMBR},
    {ActCode::setDiskLayout, &CGenScript::SetDiskLayout},
    {ActCode::migrateDisk, &CGenScript::MigrateDisk},
    {ActCode::correctGptUefiBoot, &CGenScript::FixGptEfiBoot},
    {ActCode::correctGptUefiBootMenu, &CGenScript::FixGptEfiNvramSetBoot},
    {ActCode::selectiveDiskCopy, &CGenScript::CopyDiskEx},
    {ActCode::copyPartitioningStyle, &CGenScript::CopyDiskExtents},
    {ActCode::addUefiBootItem, &CGenScript::FixGptEfiNvramAddBoot},
    {ActCode::importLdmGroups, &CGenScript::ImportLdmGroups},
    {ActCode::setLabel, &CGenScript::SetLabel},
    {ActCode::deletePartition, &CGenScript::DeletePartition},
    {ActCode::setPartitionFlags, &CGenScript::SetFlags},
    {ActCode::copyPartitionToZip, &CGenScript::CopyPartitionToZip},
    {ActCode::mountPartition, &CGenScript::MountPartition},
    {ActCode::makePartitionPrimary, &CGenScript::SetPrimary},
    {ActCode::makePartitionLogical, &CGenScript::SetLogical},
    {ActCode::getPartitionSerial, &CGenScript::SetSerial},
    {ActCode::undeletePartition, &CGenScript::UndeletePartition},
    {ActCode::checkFilesystem, &CGenScript::CheckFS},
    {ActCode::testSurface, &CGenScript::TestSurface},
    {ActCode::setPartitionType, &CGenScript::SetType},
    {ActCode::alignPartitionStart, &CGenScript::AlignPartition},
    {ActCode::dumpFilesystem, &CGenScript::DumpFS},
    {ActCode::setPrimarySlots, &CGenScript::SetSlots},
    {ActCode::mergePartitions, &CGenScript::MergePartitions},
    {ActCode::dynamic2basic, &CGenScript::ConvertToBasic},
    {ActCode::splitPartition, &CGenScript::SplitPartition},
    {ActCode::checkAndRepairFileSystem, &CGenScript::FixFS},
    {ActCode::mbrDiskToGpt, &CGenScript::ConvertToBasicGpt},
    {ActCode::gptDiskToMbr, &CGenScript::ConvertToBasic},
    {ActCode::gptDiskToRetainedGpt, &CGenScript::RetainDisk},
    {ActCode::adjustOStoPhysicalHardware, &CGenScript::FixP2},
    {ActCode::adjustOStoVirtualHardware, &CGenScript::FixP2},
    {ActCode::movePartition, &CGenScript::MovePartition},
    {ActCode::createPartition, &CGenScript::CreatePartition},
    {ActCode::formatPartition, &CGenScript::FormatPartition},
    {ActCode::defragment, &CGenScript::DefragmentPartition},
    {ActCode::convertPartition, &CGenScript::Convert},
    {ActCode::correctBootRecord, &CGenScript::FixBR},
    {ActCode::trimDiskRegions, &CGenScript::WipeTrim},
    {ActCode::compactMFT, &CGenScript::CompactMFT},
    {ActCode::correctBootIni, &CGenScript::FixBI},
    {ActCode::correctBcd, &CGenScript::FixBCD},
    {ActCode::dedupBaseUpdate, &CGenScript::UpdateDedupBase},
    {ActCode::installBootMan, &CGenScript::InstallBMFiles},
    {ActCode::zvrInstallConfigBM, &CGenScript::InstallBMFiles},
    {ActCode::uninstallBootMan, &CGenScript::UnInstallBMFiles},
    {ActCode::zvrPrepareFiles, &CGenScript::PrepareZVRFiles},
    {ActCode::zvrInstallFiles, &CGenScript::InstallZVRFiles},
    {ActCode::zvrRestoreFiles, &CGenScript::RestoreZVRFiles},
    {ActCode::installRecoveryResource, &CGenScript::InstallRecoveryResource},
    {ActCode::connectVirtualDrive, &CGenScript::VirtualDriveCreate},
    {ActCode::disconnectVirtualDrive, &CGenScript::VirtualDriveDisconnect},
    {ActCode::connectVirtualDrives, &CGenScript::VirtualDrivesConnect},
    {ActCode::deleteVirtualDrive, &CGenScript::VirtualDriveDelete},
    {ActCode::createVirtualMachineConfig, &CGenScript::VirtualDriveCreateVirtualConfig},
    {ActCode::copyVirtualDrive, &CGenScript::VirtualDriveCopy},
    {ActCode::mergeVirtualDrive, &CGenScript::VirtualDriveMerge},
    {ActCode::makeVirtualDriveBootable, &CGenScript::VirtualDriveBootFix},
};
// clang-format on

Writer FindWriter(int32_t code) {
  // A linear scan in table order: the first matching row wins, so a second row for the same code
  // would never be reached.
  for (const WriterRow& row : kWriters)
    if (static_cast<int32_t>(Code(row.code)) == code) return row.writer;
  // Null means no row for this code. Callers must test for it before calling through the pointer.
  return nullptr;
}

}  // namespace

// Asks the same table that PutInScript uses, so the two can't disagree: false here means
// PutInScript would write only its "not implemented" comment line.
bool CGenScript::HasWriter(int32_t code) { return FindWriter(code) != nullptr; }

// Skipping the call counts as success, so callers can chain on the result. The check_error routine
// itself is written by PutConclusion under the same IsGenerateCheckError condition; keep both in
// step, or a script could call a routine it doesn't contain.
JRV_STATUS CGenScript::PutCheckErrorCall(int noCheck) {
  if (!IsGenerateCheckError() || noCheck) return JRV_OK;
  return WriteMessage(kMsgCheckError);
}

// With checks and applies both on, a known action gives four pieces in order: statement, check,
// apply, check. The first failure stops the chain and is returned; this function doesn't take back
// text already written.
JRV_STATUS CGenScript::PutInScript(int32_t code, const void* block, uint32_t length,
                                   int32_t /*nextCode*/, int noCheck, int alwaysApply) {
  // Presumes a statement. The branch for unknown codes clears this again, and the apply decision
  // below reads it after the writer has run.
  statementWritten = 1;
  if (!request) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc;
  // The Writer signature has no place for this option, so it is stored in the member before the
  // writer is called.
  noCheck_ = noCheck;
  if (const Writer writer = FindWriter(code)) {
    // The block goes through unexamined: each writer must judge pointer and length itself, as the
    // increment writers do before they write anything.
    rc = (this->*writer)(code, block, length);
    // Preparing the recovery files is a step of what follows it: no check
    // and no apply of its own.
    if (code == static_cast<int32_t>(Code(ActCode::zvrPrepareFiles))) return rc;
  } else {
    // A comment line changes nothing that would need applying, so IsGenerateApply alone must not
    // add an apply after it.
    statementWritten = 0;
    const char* name = getActCodeComment(static_cast<uint32_t>(code));
    // A null or empty name falls back to the number. Either way an unknown code is no error: if
    // the line is written, the result is JRV_OK and the script goes on.
    if (name && *name)
      rc = Write("// This function is not implemented yet: %s\r\n\r\n", name);
    else
      rc = Write("// This function is not implemented yet: action %d\r\n\r\n", code);
  }
  if (rc == JRV_OK) rc = PutCheckErrorCall(noCheck);
  // alwaysApply wins over both other conditions, even after an unknown code. Without it, an
  // unknown code gets no apply though IsGenerateApply is on. When IsGenerateApply is off,
  // PutConclusion writes one apply at the end instead.
  if (rc == JRV_OK && (alwaysApply || (statementWritten && IsGenerateApply()))) {
    rc = WriteMessage(kMsgApplyAll);
    // The apply can fail on its own, so it gets its own check; the earlier one covers only the
    // statement.
    if (rc == JRV_OK) rc = PutCheckErrorCall(noCheck);
  }
  return rc;
}
