// SPDX-License-Identifier: GPL-2.0-or-later
// NTSearcher: the Windows installations and Windows boot files found on
// the partitions of the model, one item per finding, and the corrections
// of their registries and boot stores that a change of a partition needs.
// The search changes nothing on disk; the corrections change only hives of
// installations it found, each through the hive engine's crash-safe write.
#pragma once
#include <cstdint>

#include "engine/api/objid.h"
#include "engine/boot/bcdexternal.h"
#include "engine/boot/winversion.h"
#include "engine/stub1/model/winrecordslink.h"
#include "prim/guid.h"
#include "prim/ptrslist.h"

// The BCD elements the last walk found naming no fitting partition
// (ntsearch_bcd.cpp), removed by the next correction (bcdcorrect.cpp).
#pragma pack(push, 1)
struct __PartMbrRef {
  le::U32 diskMbrID;
  le::U64 partStartBytes;
};
struct __PartGuidRef {
  _GUID diskGuid;
  _GUID partGuid;
};
#pragma pack(pop)
static_assert(sizeof(__PartMbrRef) == 12 && sizeof(__PartGuidRef) == 32);
extern PtrsList<__PartMbrRef> g_Bcd_InvalidMbrEntriesList;
extern PtrsList<__PartGuidRef> g_Bcd_InvalidGptEntriesList;

class CComputer;
class CDisk;
class CPartition;

// One finding on one partition.
struct _NT_SEARCH_ITEM {
  uint32_t diskNumber;
  uint32_t partNumber;
  uint32_t partOmvlNumber;
  uint32_t bPrimary;
  CPartition* partition;  // not owned
  uint32_t reserved;
  ObjID_tag id;
  uint32_t has_wrb;
  uint32_t has_bcd;
  uint32_t has_boot_ini;
  uint32_t has_nt_root;
  char nt_root_name[260];
  char nt_bcd_path[260];
  uint32_t bNTServer;
  WINVER_FLAGS WinFlags;
};

// Marker kinds of DoesPartHasObj.
enum class NtMarker : int { kBootIni = 1, kWrb = 2, kBcd = 3, kEfiBcd = 4 };

#pragma pack(push, 1)
// One side of a change record.
struct __ChangeRefSrc {
  le::I32 bGuidRef;
  le::U32 diskMbrID;
  le::U64 partStartBytes;
  _GUID diskGuid;
  _GUID partGuid;
  le::U64 partLengthBytes;
  le::I32 bVolumeName;
  char volumeName[37];
};
struct __ChangeRefDst {
  le::I32 bGuidRef;
  le::U32 diskMbrID;
  le::U64 partStartBytes;
  _GUID diskGuid;
  _GUID partGuid;
  le::U64 partLengthBytes;
  le::U16 driveLetter;  // 1 = A to 26 = Z; 0 none
  le::I32 bDriveLetter;
};
// A volume before and after a change; callers zero it before filling it
// and compare whole records byte for byte.
struct __ChangeRefItem {
  __ChangeRefSrc Src;
  __ChangeRefDst Dst;
};
// One partition named in both forms, for the disk conversions.
struct __PartGuidOrMbrRef {
  le::I32 bGuidToMbr;
  _GUID partGuid;
  le::U32 diskMbrID;
  le::U64 partStartBytes;
  le::U64 partLengthBytes;
};
#pragma pack(pop)
static_assert(sizeof(__ChangeRefSrc) == 97 && sizeof(__ChangeRefDst) == 62);
static_assert(offsetof(__ChangeRefItem, Dst) == 97);
static_assert(sizeof(__PartGuidOrMbrRef) == 40);

// Moves a partition GUID between the 16 bytes after "DMIO:ID:" of a mount
// value and a _GUID: toBinary nonzero from the value, zero into it.
void DMIOConvertRegGuidToBinGuid(uint8_t* value, _GUID* guid, uint32_t toBinary);

// What a search for Windows installations asks of each partition.
struct NtSearchOptions {
  bool versionTest = false;      // read each installation's Windows version
  bool serverTest = false;       // tell a server edition from a client one
  bool skipAccessCheck = false;  // search also a partition whose volume the access check refuses
};
// The disks a search of the whole computer looks at.
enum class NtSearchDisks : uint8_t {
  All,
  VhdOnly,      // only the virtual disks
  PhysicalOnly  // only the disks that are not virtual
};

// Whether the registry corrections run on a disk also when the settings
// turn the boot-store corrections off.
enum class RegFixPolicy : uint8_t {
  IgnoreSettings,   // only the disk's kind decides
  ConsultSettings,  // the settings may refuse every disk
};

// What Reg_CorrectForPart changes in each installation's mount entries.
struct RegFixTarget {
  bool list = false;    // convert the entries of a list of references (a disk conversion)
  bool letter = false;  // give the record's volume its drive letter (else move the entries)
};

// What Bcd_Correct_Obj does besides adding missing entries.
struct BcdFixOptions {
  bool removeInvalid = false;  // remove entries that name no partition any more
  bool efiStep = false;        // run the firmware boot-set fix first
};

// Whether the firmware boot-set fix asks the settings first.
enum class NvramBootSet : uint8_t {
  Always,
  HonourSetting,  // only while the settings ask for EFI fixups
};

// Which boot stores the copy's or restore's corrections may change.
enum class StoreScope : uint8_t {
  AllStores,     // also the stores of the target's disk that boot other systems
  OwnStoreOnly,  // only the copied Windows' own records
};

// What a restore knows of the volume's archived identity
// (Reg_Correct_PartRst).
struct RestoredIdentity {
  bool regGuid = false;     // the registry knew it by disk and partition GUID
  bool bcdGuid = false;     // the boot store knew it by GUID
  bool volumeName = false;  // the archive knew it by volume name only
};

class NTSearcher {
 public:
  explicit NTSearcher(int progress);
  ~NTSearcher();
  NTSearcher(const NTSearcher&) = delete;
  NTSearcher& operator=(const NTSearcher&) = delete;

  PtrsList<_NT_SEARCH_ITEM>& GetNTSearchList() { return m_items; }
  uint32_t GetLastError() const { return m_lastError; }
  // How many times a correction of this searcher left records it had to
  // change as they were (a hive that would not open for writing, a change
  // the hive refused, a write-back that failed); each is told to the host
  // as it happens.
  uint32_t RecordsLeft() const { return m_recordsLeft; }

  // Each empties the list, searches and answers the number of items.
  uint32_t SearchForNTs(CComputer* computer, CDisk* disk, NtSearchDisks disks,
                        const NtSearchOptions& options);
  uint32_t SearchForNTs(CDisk* disk, const NtSearchOptions& options);
  uint32_t SearchForNTs(CPartition* partition, const NtSearchOptions& options);

  bool HasBootIni(CPartition* partition, _NT_SEARCH_ITEM** item = nullptr);
  bool HasBcd(CPartition* partition, _NT_SEARCH_ITEM** item = nullptr);
  bool HasWrb(CPartition* partition, _NT_SEARCH_ITEM** item = nullptr);
  bool HasNTRoot(CPartition* partition, _NT_SEARCH_ITEM** item = nullptr);

  static bool DoesPartHasObj(CPartition* partition, NtMarker kind);
  bool IsPartInBcd(CPartition* withStore, CPartition* lookedFor);
  static bool IsDiskRegGuid(CDisk* disk);
  static bool IsDiskBcdGuid(CDisk* disk);
  static bool DoesDiskAcceptForRegFix(CDisk* disk, RegFixPolicy policy);
  static bool DoesDiskSkipForRegFix(CDisk*) { return false; }
  static bool DoesPartAccessDenied(CPartition*) { return false; }

  // The registry of every installation found on the partition; 1 when a
  // counted write succeeded. data: a __ChangeRefItem, or with a list
  // target a PtrsList<__PartGuidOrMbrRef>.
  int Reg_CorrectForPart(CPartition* partition, void* data, const RegFixTarget& target);

  // What Bcd_CorrectForPart is asked to do with the store on a partition.
  struct BcdRequest {
    int bRemoveEntry = 0;
    int bAddEntry = 0;
    int bChangeBeforeAdd = 0;
    BCD_BOOT_TYPE AddBootType = 0;
    int bDeleteInvalid = 0;
    int bCheckExists = 0;
    int bAddEntryForEfiNvram = 0;
    int bCopyBootMgr = 0;
    uint32_t efiDiskNumber = 0;
    _GUID* efiEntryGuid = nullptr;
  };
  // data: the change record (or, with bDeleteInvalid, the scope object).
  int Bcd_CorrectForPart(CPartition* partition, void* data, const BcdRequest& q);

 private:
  void SearchDisk(CDisk* disk, const NtSearchOptions& options);
  void SearchPartition(CPartition* partition, const NtSearchOptions& options);
  void AddItem(CPartition* partition, const char* root, bool wrb, bool bcd, bool bootIni,
               const char* bcdPath, uint32_t server, WINVER_FLAGS flags);
  bool FindItem(CPartition* partition, uint32_t _NT_SEARCH_ITEM::*flag, _NT_SEARCH_ITEM** out);
  // Notes records of the partition a correction had to leave as they were.
  void RecordLeft(CPartition* partition, const char* what);

  PtrsList<_NT_SEARCH_ITEM> m_items;
  uint32_t m_lastError = 0;
  int m_progress = 0;
  uint32_t m_recordsLeft = 0;
};

// The partition's number as the scan and every message show it: the number
// of its entry in the partition table (the GPT entry; the MBR slot, or 5
// and up for a logical partition), which a move keeps, unlike its place in
// the engine's list of the disk's partitions.
uint32_t ShownPartNumber(CPartition* partition);

// The boot entries of the named partitions that the element names no
// longer, on the disks of the scope (a CComputer or a CDisk): 1 when the
// element went to an invalid-entry list.
int Bcd_EnumInvalidEntries(BcdDevice* element, void* scope);
// Adds a missing entry for every eligible Windows to the stores of the
// computer, disk or partition and, with removeInvalid, removes invalid
// entries; 1 when it changed a store.
int Bcd_Correct_Obj(CComputer* computer, CDisk* disk, CPartition* partition,
                    const BcdFixOptions& options);
// The firmware boot-set fix: changes nothing on this platform.
uint32_t Bcd_Correct_ObjGptEfiNvramBootSet(CComputer* computer, CDisk* disk, NvramBootSet when);
// Checks for (checkOnly) or copies "/BOOT.INI" and "/NTDETECT.COM" from
// source to target; 1 when they are there or were copied.
int ntldrFixFiles(int checkOnly, CPartition* source, CPartition* target);
// The Windows version code of a WINVER_FLAGS word and the rules that use it.
bool BcdEligibleFirst(WINVER_FLAGS flags, CDisk* disk);
bool BcdEligibleSecond(WINVER_FLAGS flags, CDisk* disk);
BCD_BOOT_TYPE BcdBootTypeOf(WINVER_FLAGS flags);

// The corrections after a partition changed; silent, no result.
void Reg_Correct_PartMovRsz(CPartition* partition, uint64_t oldStartBytes, uint64_t oldLengthBytes,
                            const _GUID* oldGuid, char16_t letter);
// After a mount with a drive letter (1 = A to 26 = Z): the Windows on the
// given partition gives the letter to the volume.
void Reg_Correct_PartMnt(uint16_t letterNumber, CPartition* volume, CPartition* windows);
// After an undelete: the boot stores of the disk get an entry for the
// Windows on the partition that came back.
void Reg_Correct_PartUnd(CPartition* partition);
// After a delete: the boot entries that point at the partition at
// startBytes of the disk go from every boot store of the computer. The
// GUIDs count only with ByGuid and when both are given.
void Reg_Correct_PartDel(CComputer* computer, uint32_t diskMbrID, uint64_t startBytes,
                         BootEntryRef ref, const _GUID* diskGuid, const _GUID* partGuid);

// The records of copied or restored Windows that found no boot store on
// their disk, for a store copied there later; equal records once.
extern PtrsList<__ChangeRefItem> g_postChRefItemList;
// Appends a copy of the record unless an equal one is there: 1 appended.
int AddPostChRefItemToList(const __ChangeRefItem* record);
// After a partition was copied (source to target) or restored from an
// archive (the archived identity of the volume); silent, no result.
void Reg_Correct_PartCop(CPartition* source, CPartition* target, StoreScope stores);
void Reg_Correct_PartRst(CPartition* target, uint32_t diskMbrID, uint64_t startBytes,
                         uint64_t lengthBytes, const RestoredIdentity& identity,
                         const _GUID* diskGuid, const _GUID* partGuid, const char* volumePath,
                         StoreScope stores);

// After a whole disk was copied (source disk, or the list of source
// partitions when it is gone) or restored (the caller's records of its
// partitions, their lengths completed here; the archived signature).
void Reg_Correct_DiskCop(CDisk* source, CDisk* target, PtrsList<CPartition>* sourceParts);
void Reg_Correct_DiskRst(CDisk* disk, PtrsList<__ChangeRefItem>& records,
                         uint32_t archivedSignature);
// The firmware boot entry for a copied disk in the BCD stores of both
// disks' EFI system partitions: 0, or the disk errors.
uint32_t Bcd_Correct_DiskGptEfiNvramBootAdd(CDisk* source, CDisk* target);
// Nothing to do on this platform; 0.
int Reg_PerformCommand(const char* command);
int Reg_ReloadBcdedit();
int Reg_PrepareSablewin();
int Bcd_Correct_DiskGptEfiBootKist(CPartition* partition, const char* text, uint32_t number);

// The references of a disk's allocated partitions before its style
// changes (volume GUID and byte offset), for the two below.
void MakeRegReferenceList(CDisk* disk, PtrsList<__PartGuidOrMbrRef>* list);
// After a conversion to MBR (or to a hybrid MBR) and to GPT: the mount
// entries of the disk's volumes change form in every installation.
void Reg_Correct_DiskCvtToMbr(CDisk* disk, PtrsList<__PartGuidOrMbrRef>& before,
                              const ConversionFix& fix);
void Reg_Correct_DiskCvtToGpt(CDisk* disk, PtrsList<__PartGuidOrMbrRef>& before,
                              const ConversionFix& fix);
// An MBR disk that held an EFI installation of Windows starts through the
// BIOS boot manager: bootmgr and the EFI boot folder are copied to the
// system partition. Always 0.
int Bcd_Correct_DiskGptEfiBootMigrateToMbr(CDisk* disk);
int Bcd_Correct_DiskGptEfiBootMigrateToGpt(CDisk* disk);
