// SPDX-License-Identifier: GPL-2.0-or-later
// Where an action's block keeps secrets: the credentials of a network
// location (on their own or inside a file locator) and password or
// passphrase texts. Asked before a block is copied somewhere others can
// read. Only fields at fixed places in a block's record are listed; the
// records that follow a record (items, targets, lists) are not looked at.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_bootman.h"
#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_dedup.h"
#include "engine/api/actblocks_increment.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actblocks_zvr.h"
#include "engine/api/actcodes.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"
#include "prim/byteorder.h"

// Answers whether an action's block has a non-empty secret in it, from tables built at compile
// time. An action code is turned into a list of kind and offset pairs, first by the code itself
// and otherwise through the block type in its action-code row. ActBlockHoldsSecret then walks that
// list over the block's bytes, and the kind of each pair picks the test that reads them. Nothing
// is copied, changed or kept between calls. A code or block type with no list gives an empty span,
// which ends in the answer false.
enum class SecretKind : uint8_t {
  credentials,  // a _NetCredentials record
  text,         // a zero-terminated password or passphrase
  locator,      // a _VIRTUAL_DRIVE_LOCATOR: a file's or an ESX host's credentials
};

// The kind decides how the bytes at the offset are read, so a pair with the wrong kind would test
// the wrong bytes without any error.
struct SecretField {
  SecretKind kind;
  // Counted in bytes from the start of the block. For credentials and locators it is the start of
  // the record, not of a user name or password inside it.
  uint32_t offset;
};

namespace actsecrets {

// The cast is spelled out because braces refuse a narrowing from size_t to uint32_t for a value
// that is a function parameter.
constexpr SecretField Credentials(size_t at) {
  return {SecretKind::credentials, static_cast<uint32_t>(at)};
}
// The credentials inside a file locator that starts at `at`.
constexpr SecretField FileAt(size_t at) {
  // The result has the kind credentials, so from here on a file locator's credentials are tested
  // just like those that stand on their own.
  return Credentials(at + offsetof(_STUB_FILE_INFO, credentials));
}
constexpr SecretField Text(size_t at) { return {SecretKind::text, static_cast<uint32_t>(at)}; }
// Unlike FileAt, this keeps the offset of the whole locator. Which credentials it holds depends on
// a type value in the block, so LocatorSet has to choose when it runs.
constexpr SecretField Locator(size_t at) {
  return {SecretKind::locator, static_cast<uint32_t>(at)};
}

// Three file locators, each with credentials of its own, and one credentials record that stands
// alone. One filled field of the four is enough for a true answer.
inline constexpr SecretField kCopy[] = {FileAt(offsetof(_COPY_INFO, sourceIndex)),
                                        FileAt(offsetof(_COPY_INFO, targetIndex)),
                                        FileAt(offsetof(_COPY_INFO, copyTestFile)),
                                        Credentials(offsetof(_COPY_INFO, targetCredentials))};
inline constexpr SecretField kCopyDiskSelective[] = {
    FileAt(offsetof(ACT_COPY_DISK_IOSTRUCT, sourceIndex)),
    FileAt(offsetof(ACT_COPY_DISK_IOSTRUCT, targetIndex))};
inline constexpr SecretField kCopyToZip[] = {
    FileAt(offsetof(_COPY_PARTITION_TO_ZIP_INFO, archive))};
inline constexpr SecretField kCopyFacetTest[] = {FileAt(offsetof(_COPY_FACET_TEST_INFO, input)),
                                                 FileAt(offsetof(_COPY_FACET_TEST_INFO, output))};
inline constexpr SecretField kDumpFileSystem[] = {FileAt(offsetof(_DUMP_FILESYSTEM_INFO, target))};
inline constexpr SecretField kBackup[] = {Text(offsetof(_BACKUP_INFO, password)),
                                          Credentials(offsetof(_BACKUP_INFO, credentials)),
                                          FileAt(offsetof(_BACKUP_INFO, indexFile))};
inline constexpr SecretField kRestore[] = {Text(offsetof(_RESTORE_INFO, password)),
                                           Credentials(offsetof(_RESTORE_INFO, credentials))};
// Every backup into virtual containers starts with its target.
inline constexpr SecretField kVdBackupTarget[] = {FileAt(offsetof(_VD_BACKUP_TARGET, folder)),
                                                  Text(offsetof(_VD_BACKUP_TARGET, password))};
// Every increment of one starts with its base.
inline constexpr SecretField kVdIncrementBase[] = {FileAt(offsetof(_VD_INCREMENT_BASE, base)),
                                                   Text(offsetof(_VD_INCREMENT_BASE, password))};
inline constexpr SecretField kRestoreFromVirtual[] = {
    FileAt(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, archive)),
    Text(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, password))};
inline constexpr SecretField kRestoreHvFromVirtual[] = {
    FileAt(offsetof(_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO, archive)),
    Text(offsetof(_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO, password))};
// Reached by action code in ActSecretFields; OfBlock has no case that returns this list.
inline constexpr SecretField kMergeArchives[] = {
    Text(offsetof(_MERGE_ARCHIVES_INFO, password)),
    Credentials(offsetof(_MERGE_ARCHIVES_INFO, credentials))};
// Serves two action codes, makeIncrement and makeIncrementalBackup, so a change here affects both.
inline constexpr SecretField kMakeIncrement[] = {FileAt(offsetof(_MAKE_INCREMENT_INFO, baseIndex)),
                                                 FileAt(offsetof(_MAKE_INCREMENT_INFO, index)),
                                                 Text(offsetof(_MAKE_INCREMENT_INFO, password))};
inline constexpr SecretField kVirtualDriveCreate[] = {
    Text(offsetof(_VIRTUAL_DRIVE_INFO, password)),
    Text(offsetof(_VIRTUAL_DRIVE_INFO, imagePassword)),
    Locator(offsetof(_VIRTUAL_DRIVE_INFO, base)), Locator(offsetof(_VIRTUAL_DRIVE_INFO, path))};
// The first of the drives; the others follow the record.
inline constexpr SecretField kVirtualDrivesConnect[] = {
    Text(offsetof(_VIRTUAL_DRIVES_INFO, password)),
    Locator(offsetof(_VIRTUAL_DRIVES_INFO, locators))};
inline constexpr SecretField kVirtualDriveDelete[] = {
    Text(offsetof(_VIRTUAL_DRIVE_DELETE_INFO, password)),
    Locator(offsetof(_VIRTUAL_DRIVE_DELETE_INFO, locator))};
// Source and target have separate passwords and locators, so a secret on either side counts.
inline constexpr SecretField kVirtualDriveCopy[] = {
    Text(offsetof(_VIRTUAL_DRIVE_COPY_INFO, sourcePassword)),
    Text(offsetof(_VIRTUAL_DRIVE_COPY_INFO, targetPassword)),
    Locator(offsetof(_VIRTUAL_DRIVE_COPY_INFO, source)),
    Locator(offsetof(_VIRTUAL_DRIVE_COPY_INFO, target))};
inline constexpr SecretField kVirtualDriveMerge[] = {
    Text(offsetof(_VIRTUAL_DRIVE_MERGE_INFO, password)),
    Locator(offsetof(_VIRTUAL_DRIVE_MERGE_INFO, locator))};
inline constexpr SecretField kVirtualDriveBootFix[] = {
    Locator(offsetof(_VIRTUAL_DRIVE_BOOTFIX_INFO, locator)),
    FileAt(offsetof(_VIRTUAL_DRIVE_BOOTFIX_INFO, index))};
inline constexpr SecretField kVirtualMachineConfig[] = {
    FileAt(offsetof(_VIRTUAL_MACHINE_CREATE_CONFIG, folder))};
inline constexpr SecretField kDedupBase[] = {FileAt(offsetof(_DEDUP_BASE_INFO, firstFile)),
                                             FileAt(offsetof(_DEDUP_BASE_INFO, secondFile))};
inline constexpr SecretField kBootManagerInstall[] = {FileAt(offsetof(_BM_INSTALL_INFO, Source))};
inline constexpr SecretField kRecoveryEnvironment[] = {
    FileAt(offsetof(__ZVR_OPTIONS, zvr_source_iso)),
    FileAt(offsetof(__ZVR_OPTIONS, zvr_install_dir)),
    FileAt(offsetof(__ZVR_OPTIONS, zvr_bm_files))};

// The spans point at constants of static storage, so a caller may keep one after the call. A block
// type that gets a secret field needs a case here, or its code named in ActSecretFields; otherwise
// it falls to the default and is reported as holding no secret.
constexpr std::span<const SecretField> OfBlock(ActBlock block) {
  switch (block) {
    case ActBlock::copy:
      return kCopy;
    case ActBlock::copyDiskSelective:
      return kCopyDiskSelective;
    case ActBlock::copyToZip:
      return kCopyToZip;
    case ActBlock::copyFacetTest:
      return kCopyFacetTest;
    case ActBlock::dumpFileSystem:
      return kDumpFileSystem;
    case ActBlock::backup:
      return kBackup;
    case ActBlock::restore:
      return kRestore;
    // These three share one list because its offsets are relative to the target record, which is
    // the same as relative to the block while that record comes first.
    case ActBlock::backupToVirtualDrives:
    case ActBlock::backupHvToVirtualDrives:
    case ActBlock::backupVssToVirtualDrives:
      return kVdBackupTarget;
    case ActBlock::backupIncrementToVirtualDrives:
    case ActBlock::backupHvIncrementToVirtualDrives:
      return kVdIncrementBase;
    case ActBlock::restoreFromVirtualDrives:
      return kRestoreFromVirtual;
    case ActBlock::restoreHvFromVirtualDrives:
      return kRestoreHvFromVirtual;
    case ActBlock::dedupBase:
      return kDedupBase;
    case ActBlock::bootManagerInstall:
      return kBootManagerInstall;
    case ActBlock::recoveryEnvironment:
      return kRecoveryEnvironment;
    default:
      return {};
  }
}

// A text field is empty when its first byte is; a byte past the block is
// not there.
inline bool TextSet(const uint8_t* block, uint32_t length, uint64_t at) {
  // The bound is tested before the read. With a length of 8, offset 7 reads the last byte and
  // offset 8 gives false without a read.
  return at < length && block[at] != 0;
}

inline bool CredentialsSet(const uint8_t* block, uint32_t length, uint64_t at) {
  if (at >= length) return false;
  // Each field gets its own bound test, so a block that ends between two fields is still judged by
  // those it contains. The 64-bit sum of a 32-bit offset and a field offset does not wrap.
  auto set = [&](size_t field) { return TextSet(block, length, at + field); };
  switch (block[at + offsetof(_NetCredentials, kind)]) {
    case NETCRED_SHARE:
      return set(offsetof(_NetCredentials, share.userName)) ||
             set(offsetof(_NetCredentials, share.password));
    case NETCRED_FTP:
      // Key file paths count as secrets too, so a login with a key and no password is still found.
      return set(offsetof(_NetCredentials, ftp.userName)) ||
             set(offsetof(_NetCredentials, ftp.password)) ||
             set(offsetof(_NetCredentials, ftp.privateKeyPath)) ||
             set(offsetof(_NetCredentials, ftp.publicKeyPath)) ||
             set(offsetof(_NetCredentials, ftp.passPhrase));
    default:
      return false;  // any other kind carries nothing
  }
}

inline bool LocatorSet(const uint8_t* block, uint32_t length, uint64_t at) {
  // The four bytes of the type must lie wholly inside the block. With a length of 100, a locator
  // at 96 is read and one at 97 is not.
  if (at + 4 > length) return false;
  // Both cases below measure from this place, so the ESX parameters must begin where the file
  // locator does.
  const uint64_t inside = at + offsetof(_VIRTUAL_DRIVE_LOCATOR, file);
  switch (le::u32(block + at)) {
    case VDL_FILE:
      // Goes through CredentialsSet, so the kind byte of the file's credentials is still
      // consulted; a file locator without filled credentials gives false.
      return CredentialsSet(block, length, inside + offsetof(_STUB_FILE_INFO, credentials));
    case VDL_ESX:
      return TextSet(block, length, inside + offsetof(ESX_PARAMS_, credential1)) ||
             TextSet(block, length, inside + offsetof(ESX_PARAMS_, credential2)) ||
             TextSet(block, length, inside + offsetof(ESX_PARAMS_, credential3));
    default:
      return false;
  }
}

inline bool FieldSet(const SecretField& f, const uint8_t* block, uint32_t length) {
  switch (f.kind) {
    case SecretKind::text:
      return TextSet(block, length, f.offset);
    case SecretKind::credentials:
      return CredentialsSet(block, length, f.offset);
    case SecretKind::locator:
      return LocatorSet(block, length, f.offset);
  }
  // Reached when the kind is none of the three enumerators, since each case above returns.
  return false;
}

}  // namespace actsecrets

// The secret fields of a code's block. Blocks the dispatcher leaves to
// their handlers (opaque) are named by code where their layout is known.
constexpr std::span<const SecretField> ActSecretFields(uint32_t code) {
  // Codes named here are settled before the row is looked up, so their list wins over whatever
  // OfBlock would give for their block type.
  switch (static_cast<ActCode>(code)) {
    case ActCode::mergeArchives:
      return actsecrets::kMergeArchives;
    case ActCode::makeIncrement:
    case ActCode::makeIncrementalBackup:
      return actsecrets::kMakeIncrement;
    case ActCode::connectVirtualDrive:
      return actsecrets::kVirtualDriveCreate;
    case ActCode::connectVirtualDrives:
      return actsecrets::kVirtualDrivesConnect;
    case ActCode::deleteVirtualDrive:
      return actsecrets::kVirtualDriveDelete;
    case ActCode::createVirtualMachineConfig:
      return actsecrets::kVirtualMachineConfig;
    case ActCode::copyVirtualDrive:
      return actsecrets::kVirtualDriveCopy;
    case ActCode::mergeVirtualDrive:
      return actsecrets::kVirtualDriveMerge;
    case ActCode::makeVirtualDriveBootable:
      return actsecrets::kVirtualDriveBootFix;
    default:
      break;
  }
  // A code without a row yields an empty list, the same result as a block type without listed
  // fields.
  const ActCodeRow* row = FindActCode(code);
  return row ? actsecrets::OfBlock(row->block) : std::span<const SecretField>{};
}

// True when a secret field of the code's block, in its first `length`
// bytes, is not empty.
inline bool ActBlockHoldsSecret(uint32_t code, const uint8_t* block, uint32_t length) {
  // The tests below read through the pointer without checking it, so null has to be turned away
  // here, whatever the length says.
  if (!block) return false;
  // Stops at the first filled field. Fields beyond the length count as empty, so a false answer
  // covers just the bytes passed in and the fields listed.
  for (const SecretField& f : ActSecretFields(code))
    if (actsecrets::FieldSet(f, block, length)) return true;
  return false;
}
