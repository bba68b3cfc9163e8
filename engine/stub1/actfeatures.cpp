// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/actfeatures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "mirel/mirel.h"

namespace {

// Keeps a feature word for each known action code, starting from a built-in table and letting a
// short text change part of it. The constructor turns the table rows into heap entries, which are
// then found by code or by position. loadFromString hands new low 16-bit values to entries that
// already exist, and saveToString writes out the ones that differ from their defaults in a form
// the loader reads. One shared table is built by the first getActsFeatures(false) and lives until
// freeActsFeatures; pointers to its entries end with it.
struct BuiltInAction {
  int32_t code;
  const char* name;
  // Only the low 16 bits travel through the text of loadFromString and saveToString, so of 0x40001
  // that text can carry just the 1.
  uint32_t features;
};

// In the order in which the table is built; entry 0 is the default entry.
constexpr BuiltInAction kBuiltIn[] = {
    {-1, "", 0x0},
    {386, "buildPcHandle", 0x20000},
    {129, "getPartitionHandle", 0x20000},
    {21, "getDiskHandle", 0x20000},
    {547, "doScript", 0xC0000},
    {7, "loadLayout", 0x20000},
    {384, "getVersion", 0x20000},
    {1, "diskCopy", 0x40001},
    {23, "checkCopyDisk", 0x20000},
    {8, "saveLayout", 0x20000},
    {11, "updateMBR", 0x40000},
    {19, "preserveMBR", 0x40000},
    {17, "getDiskInfo", 0x20000},
    {18, "getAddressInfo", 0x20000},
    {145, "deletPartition", 0x40001},
    {146, "setPartitionFlags", 0x40001},
    {147, "copyPartitionToZip", 0x40001},
    {152, "copyPartition", 0x40001},
    {153, "checkCopyPartition", 0x20000},
    {186, "getOMVLhost", 0x20000},
    {167, "mountPartition", 0x40001},
    {174, "getPartitionInfo", 0x20000},
    {175, "makePartitionPrimary", 0x40001},
    {176, "makePartitionLocal", 0x40001},
    {177, "getPartitionSerial", 0x20000},
    {178, "undeletePartition", 0x40001},
    {180, "findDeletedPartition", 0x20000},
    {181, "checkFilesystem", 0x40001},
    {182, "testSurface", 0x40001},
    {183, "setPartitionType", 0x40001},
    {257, "setCritAns", 0x20000},
    {258, "openStep", 0x20000},
    {259, "closeStep", 0x20000},
    {260, "getPreviousStep", 0x20000},
    {261, "getNextStep", 0x20000},
    {262, "applyStep", 0x10000},
    {130, "setLabel", 0x40001},
    {266, "break", 0x20000},
    {329, "isDataLoss", 0x20000},
    {267, "readDirect", 0x20000},
    {268, "writeDirect", 0x20000},
    {269, "wipe", 0x40001},
    {272, "restore", 0x40001},
    {273, "checkRestore", 0xC0001},
    {274, "backup", 0x40001},
    {275, "setStatisticsPrint", 0x20000},
    {278, "getArchiveHandle", 0x20000},
    {279, "getArchiveParent", 0x20000},
    {280, "getArchiveChildren", 0x20000},
    {337, "queryArchivePartitionDependences", 0x20000},
    {281, "mergeArchives", 0xC0001},
    {282, "getArchiveInfo", 0x20000},
    {283, "getCDburners", 0x20000},
    {284, "getStub1version", 0x20000},
    {285, "checkApplyStep", 0x20000},
    {286, "getErrorDescription", 0x20000},
    {288, "burnOldImage", 0xC0001},
    {289, "setProgressFunc", 0x20000},
    {290, "getPrimarySlots", 0x20000},
    {291, "setPrimarySlots", 0x40001},
    {292, "getBurnerInfo", 0x20000},
    {293, "getMountableFilesystems", 0x20000},
    {294, "checkIntegrity", 0xC0001},
    {296, "generateScript", 0xC0001},
    {297, "predictArchiveSize", 0x20000},
    {298, "applyStepWithReboot", 0x10000},
    {299, "mergePartitions", 0x40001},
    {300, "break2", 0x20000},
    {301, "getPRogressFunctions", 0x20000},
    {302, "getObjectHandle", 0x20000},
    {303, "dynamic2basic", 0x40001},
    {306, "getArchiveInfo2", 0x20000},
    {307, "getArchiveIndexInfo", 0x20000},
    {310, "getCritAns", 0x20000},
    {312, "deleteArchive", 0xA0000},
    {313, "getObjectID", 0x20000},
    {314, "setComment", 0x20000},
    {315, "setComment2", 0x20000},
    {316, "getComment", 0x20000},
    {317, "getComment2", 0x20000},
    {328, "addArchiveToDB", 0x20000},
    {513, "movePartition", 0x40001},
    {514, "checkMovePartition", 0x20000},
    {515, "createPartition", 0x40001},
    {516, "formatPartition", 0x40001},
    {517, "getDefaultFormatInfo", 0x20000},
    {518, "mountImage", 0xC0001},
    {519, "defragment", 0x40001},
    {520, "getBusyLetters", 0x20000},
    {521, "convertPartition", 0x40001},
    {522, "getDefaultConvertInfo", 0x20000},
    {523, "correctBootRecord", 0x40001},
    {524, "setSwitcher", 0x20000},
    {526, "flushLogs", 0x20000},
    {527, "getNeighbourPartition", 0x20000},
    {528, "setModuleName", 0x20000},
    {530, "getWipeParams", 0x20000},
    {531, "getWipeETA", 0x20000},
    {542, "wipeAdvanced", 0x40001},
    {532, "getArchiveDirectory", 0x20000},
    {533, "getBadBlockMaps", 0x20000},
    {534, "getNTFSsearchItem", 0x20000},
    {535, "getMailLog", 0x20000},
    {536, "getActFeatures", 0x20000},
    {769, "extractISO", 0x40000},
    {770, "installBootMan", 0xC0001},
    {771, "uninstallBootMan", 0xC0001},
    {772, "getBooManOptions", 0x20000},
    {773, "setBootManOptions", 0x40000},
    {776, "zvrPrepareFiles", 0x40000},
    {777, "zvrInstallFiles", 0x40000},
    {778, "zvrRestoreFiles", 0x40000},
    {779, "zvrInstallConfigBM", 0x40000},
    {318, "rearrangeArchive", 0xC0000},
    {537, "compactMFT", 0x40001},
    {538, "getVolumeClustersMap", 0x20000},
    {539, "CorrectBootIni", 0x40000},
    {540, "CorrectBCD", 0x40000},
    {541, "getDeviceFreeSpace", 0x20000},
    {544, "redistributePartition", 0x40000},
    {548, "dedupBaseUpdate", 0x40001},
    {355, "adjustOStoPhysicalHardware", 0x40001},
    {356, "adjustOStoVirtualHardware", 0x40001},
    {333, "isThereBK", 0x20000},
    {334, "deleteBK", 0x40001},
    {335, "updateArcPathInDB", 0x20000},
    {343, "saveArchiveDB", 0x40000},
    {344, "setArchiveDBPath", 0x20000},
    {347, "getArchiveExcludeFiles", 0x20000},
    {370, "makeIncrement", 0x40001},
    {375, "makeIncrementalBackup", 0x40001},
    {371, "makeCDPIncrement", 0x40001},
    {189, "dumpFilesystem", 0x40001},
    {304, "splitPartition", 0x40001},
    {833, "backupToVirtual", 0x40001},
    {834, "backupIncToVirtual", 0x40001},
    {835, "restoreFromVirtual", 0x40001},
    {836, "backupHvToVirtual", 0x40001},
    {837, "backupHvIncToVirtual", 0x40001},
    {838, "restoreHvFromVirtual", 0x40001},
    {839, "backupVssToVirtual", 0x40001},
    {848, "queryHvMachines", 0x20000},
    {849, "queryHvMachineSnapshots", 0x20000},
    {850, "restoreFromVirtualGetChangedDisksNumber", 0x20000},
    {851, "restoreFromVirtualGetChangedPartsNumber", 0x20000},
    {852, "getVirtualDrivesArchiveInfo", 0x20000},
    {853, "getVirtualDrivesArchiveDiskInfo", 0x20000},
    {854, "getVirtualDrivesArchivePartInfo", 0x20000},
    {855, "queryVirtualDrivesVolumePartitions", 0x20000},
    {856, "queryVirtualDrivesPartitionDependences", 0x20000},
    {857, "deleteVirtualDrivesArchive", 0x20000},
    {858, "mergeVirtualDrivesArchive", 0x20000},
    {859, "pinVirtualDrivesArchive", 0x20000},
    {860, "changesVirtualDrivesArchiveLabel", 0x20000},
    {861, "addVirtualDrivesArchiveToDatabase", 0x20000},
    {862, "deleteVirtualDrivesArchiveFromDatabase", 0x20000},
    {863, "checkVirtualDrivesArchiveIntegrity", 0x20000},
    {864, "getVirtualDrivesArchiveTree", 0x20000},
    {865, "getVirtualDrivesArchiveVolumeRwBlock", 0x20000},
    {866, "releaseVirtualDrivesArchiveVolumeRwBlock", 0x20000},
    {867, "deleteVirtualDrivesArchiveChain", 0x20000},
    {868, "mergeVirtualDrivesArchiveChain", 0x20000},
    {869, "getVirtualDrivesArchiveItemSource", 0x20000},
    {870, "createVirtualDrivesArchiveIndex", 0x20000},
    {871, "rearrangeVirtualDrivesArchive", 0x20000},
    {872, "createVirtualDrivesArchiveBootTest", 0x20000},
};
// A row added or lost by accident stops the build, so the count changes together with the table.
// It also has to stay within kCapacity, because add() drops what does not fit.
static_assert(std::size(kBuiltIn) == 166);

ActsFeaturesImpl* gs_actsFeatures = nullptr;

// Unlike isdigit, this ignores the locale and is defined for negative char values, so a byte above
// 0x7F simply ends a number.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A null and an empty comment both count as unknown. The fallback text sits in one static buffer
// shared by all entries: it lasts until the next unknown code is described, so a caller that keeps
// it must copy it. Nobody frees the result.
const char* ActFeaturesImpl::description() const {
  const char* text = getActCodeComment(static_cast<uint32_t>(m_code));
  if (text && *text) return text;
  static char s_unknown[128];
  std::snprintf(s_unknown, sizeof(s_unknown), "actcode %x (name unknown)",
                static_cast<uint32_t>(m_code));
  return s_unknown;
}

// The rows go in by table order, which puts the (-1) row at index 0; operator[] depends on finding
// it there.
ActsFeaturesImpl::ActsFeaturesImpl() {
  for (const BuiltInAction& a : kBuiltIn) add(a.code, a.name, a.features);
}

ActsFeaturesImpl::~ActsFeaturesImpl() {
  for (int32_t i = 0; i < m_count; ++i) delete m_items[i];
}

// Once kCapacity entries are held, a further one is dropped without a sign to the caller. The code
// is not checked for duplicates: a second entry with the same code is stored, but item() keeps
// finding the first. Returning `this` lets calls be chained.
ActsFeaturesImpl* ActsFeaturesImpl::add(int32_t code, const char* name, uint32_t features) {
  if (m_count < kCapacity) m_items[m_count++] = new ActFeaturesImpl(code, name, features);
  return this;
}

ActFeaturesImpl* ActsFeaturesImpl::item(int32_t code) const {
  for (int32_t i = 0; i < m_count; ++i)
    if (m_items[i]->code() == code) return m_items[i];
  return nullptr;
}

// Never fails: a code without an entry, such as 999, gives the default entry at index 0. That is
// one and the same object for all unknown codes; use item() to tell a missing code from a known
// one.
ActFeatures& ActsFeaturesImpl::operator[](int32_t code) {
  ActFeaturesImpl* e = item(code);
  return e ? *e : *m_items[0];
}

// `index` is a position in build order, not an action code. Null past the last entry lets a caller
// walk up from 0 until it gets null; index 0 is the default entry.
ActFeatures* ActsFeaturesImpl::getByIndex(uint32_t index) {
  return index < static_cast<uint32_t>(m_count) ? m_items[index] : nullptr;
}

// Pairs "code:value" separated by any one character, blanks allowed before
// a code. Parsing stops quietly at the first thing that does not fit; what
// was applied before stays. Codes carry no sign, so the default entry (-1)
// cannot be changed.
void ActsFeaturesImpl::loadFromString(const char* text) {
  if (!text) return;
  char buf[256] = {};
  // At most 255 bytes are taken, and the zeroed last byte keeps the copy terminated when the text
  // is longer. What lies beyond is ignored.
  std::strncpy(buf, text, sizeof(buf) - 1);
  const char* p = buf;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return;
    int64_t code = 0;
    // Digits are still consumed once the code is past INT32_MAX, but no longer added, so the
    // number stays at or below 2147483647 * 10 + 9 and cannot overflow 64 bits.
    for (; IsDigit(*p); ++p)
      if (code <= INT32_MAX) code = code * 10 + (*p - '0');
    if (*p != ':') return;
    ++p;
    // "7:" at the very end changes nothing, whereas "7:," goes on and sets 7 to 0, since no digits
    // read as 0.
    if (!*p) return;
    uint32_t value = 0;  // only its low 16 bits count, so wrapping is harmless
    for (; IsDigit(*p); ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
    // Steps over one separator, but never over the terminator. In "7:1 , 8:0" the blank is that
    // separator, so the comma then stands where a code should and parsing ends after the first
    // pair.
    if (*p) ++p;
    // Skipped only after its value was read, so "99999999999:1,7:1" still changes 7.
    if (code > INT32_MAX) continue;
    if (ActFeaturesImpl* e = item(static_cast<int32_t>(code))) e->setFeatures(value & 0xFFFFu);
  }
}

// The text comes from strdup: the caller owns it and releases it with free(), not delete. With
// nothing changed it is an empty string. Entries at their defaults are left out, so loading the
// text does not reset an entry that was changed in the meantime.
char* ActsFeaturesImpl::saveToString() const {
  char buf[16384] = {};
  size_t used = 0;
  for (int32_t i = 0; i < m_count; ++i) {
    const ActFeaturesImpl* e = m_items[i];
    // The default entry is left out because the loader would stop at the minus sign of "-1:" and
    // lose the pairs after it.
    if (e->code() == -1 || e->features() == e->defaultFeatures()) continue;
    const int n = std::snprintf(buf + used, sizeof(buf) - used, "%d:%d,", e->code(),
                                static_cast<int>(e->features() & 0xFFFFu));
    // snprintf returns the length it wanted, so a result equal to the space left already means a
    // cut pair. `used` then stays at the end of the last whole pair, where the terminator is put
    // below.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(buf) - used) break;
    used += static_cast<size_t>(n);
  }
  buf[used] = '\0';
  return strdup(buf);
}

// With onlyExisting true this only looks and may return null; with false it builds the table when
// there is none. The table stays owned here, so callers release it through freeActsFeatures()
// only.
ActsFeaturesImpl* getActsFeatures(bool onlyExisting) {
  if (!gs_actsFeatures && !onlyExisting) gs_actsFeatures = new ActsFeaturesImpl();
  return gs_actsFeatures;
}

// Clearing the pointer makes a second call harmless and lets the next getActsFeatures(false) build
// a fresh table with the built-in values; changes loaded earlier are gone.
void freeActsFeatures() {
  delete gs_actsFeatures;
  gs_actsFeatures = nullptr;
}
