// SPDX-License-Identifier: GPL-2.0-or-later
// The names the action log gives actions. The engine names the actions
// that change disks itself, untranslated; for every other code the
// message library's comment on the code stands in.
#include <algorithm>
#include <iterator>

#include "engine/stub1/stubman.h"
#include "mirel/mirel.h"

namespace {

// Turns a numeric action code into the text the action log shows, using a constant table built at
// compile time and one lookup over it. The lookup does a binary search on the code, so the table's
// ascending order is a precondition of every answer. A code found in the table gets its fixed
// English text; any other code is handed on to getActCodeComment, so the table also decides which
// of the two sources speaks. Nothing here is modified at run time, and no call has to come before
// the lookup.
struct ActName {
  // The search key. It must be unique: with two entries of the same code the search would stop at
  // the first and the second could not be reached.
  uint32_t code;
  // Points at a string literal, so it stays valid for the whole run and must not be freed or
  // written to.
  const char* name;
};

// Sorted by code; exactly the physical actions.
constexpr ActName kActNames[] = {
    {1, "Copy disk"},
    {9, "Online Disk"},
    {11, "Update MBR"},
    {19, "Preserve MBR"},
    {20, "Substitute MBR"},
    {25, "Modify disk partitioning style"},
    {26, "Migrate disk"},
    {27, "Correct GPT UEFI boot"},
    {29, "Correct GPT UEFI nvram"},
    {30, "Selective copy disk"},
    {32, "Copy disk partitioning style"},
    {33, "Add GPT UEFI nvram boot item"},
    {35, "Import LDM volumes group"},
    {36, "Check disk's layout consistency"},
    {130, "Set partition label"},
    {145, "Delete partition"},
    {146, "Set partition flags"},
    {147, "Copy partition by files to zip archive"},
    {152, "Copy partition"},
    {167, "Mount/dismount partition"},
    {175, "Make partition primary"},
    {176, "Make partition logical"},
    {177, "Set partition serial number"},
    {178, "Undelete partition"},
    {181, "Check file system"},
    {182, "Surface test"},
    {183, "Set partition ID"},
    {187, "Align partition to geometry"},
    {189, "Dump file system"},
    {192, "Unlock bitlocker encrypted volume"},
    {269, "Wipe partition or disk"},
    {272, "Restore partition or disk"},
    {274, "Backup partition or disk"},
    {281, "Merge archives into one archive"},
    {291, "Set information about primary slots"},
    {299, "Merge two partitions into one"},
    {303, "Convert Dynamic Disk to Basic"},
    {304, "Split partition"},
    {327, "Check file system integrity"},
    {332, "Converts basic MBR disk to basic GPT disk"},
    {334, "Remove a Backup Kist from the computer"},
    {340, "Delete all partitions on selected disk"},
    {341, "Converts basic GPT disk to basic MBR disk"},
    {342, "Converts basic GPT disk to retained GPT disk"},
    {343, "Save archive DB to its persistant storage"},
    {345, "Remove the folder with all its content"},
    {346, "Install new Windows OS on selected disk"},
    {350, "Connect/create virtual drive"},
    {351, "Disconnect virtual drive"},
    {352, "Connect virtual drives"},
    {354, "Delete virtual drive"},
    {355, "Adjust OS to boot on new hardware"},
    {356, "Adjust OS to boot on virtual hardware"},
    {358, "Create virtual machine configuration"},
    {362, "Copy virtual drive"},
    {363, "Convert virtual drive"},
    {368, "Merge virtual drive"},
    {369, "Make virtual drive bootable"},
    {370, "Make increment"},
    {371, "Make CDP increment"},
    {375, "Make incremental backup"},
    {513, "Move partition"},
    {515, "Create partition"},
    {516, "Format partition"},
    {519, "Partition defragmentation"},
    {521, "File system conversion"},
    {523, "Boot record correction"},
    {525, "Trimming disk regions"},
    {537, "Compact $MFT"},
    {539, "Correct boot.ini files"},
    {540, "Correct BCD files"},
    {542, "Extended wipe partition or disk"},
    {544, "Redistribute partitions"},
    {546, "Register snapshot storage"},
    {548, "Update deduplication data base"},
    {769, "Extract file or folder from iso image"},
    {770, "Install Boot Manager"},
    {771, "Uninstall Boot Manager"},
    {773, "Set Boot Manager options"},
    {776, "Preparing system recovery files"},
    {777, "Installing system recovery files"},
    {778, "Restoring system recovery files"},
    {779, "Installing and configuring boot manager"},
    {780, "Installing recovery resource"},
    {781, "Add files to ISO image"},
    {833, "Backup partitions or disks to virtual containers"},
    {834, "Backup partitions or disks increment to virtual containers"},
    {835, "Restore partitions or disks from virtual containers"},
    {836, "Backup Hyper-V machine to virtual containers"},
    {837, "Backup Hyper-V machine increment to virtual containers"},
    {838, "Restore Hyper-V machine from virtual containers"},
    {839, "Backup System State to virtual containers"},
};
// Stops the build when an entry is added or dropped without changing this number too. It counts
// entries only; their order has to be kept by hand when a row is inserted.
static_assert(std::size(kActNames) == 92);

}  // namespace

// The comparator takes a table entry and a bare code, so no dummy entry is needed for the search.
// It yields the first entry whose code is not below the one asked for, which is not yet a match.
const char* CStubMan::getActLogName(uint32_t code) {
  const ActName* end = std::end(kActNames);
  const ActName* it = std::lower_bound(std::begin(kActNames), end, code,
                                       [](const ActName& a, uint32_t c) { return a.code < c; });
  // Both tests are needed, in this order. Code 840 lies past the last entry, 839, so the search
  // returns end, which must not be dereferenced. Code 2 lands on the entry for 9, and the equality
  // test keeps it from being logged as "Online Disk".
  if (it != end && it->code == code) return it->name;
  return getActCodeComment(code);
}
