// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/actions/actfeatures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "engine/api/actcodes.h"
#include "mirel/mirel.h"

namespace {

// Holds the feature words of the engine's actions and answers questions about them by code, by
// position or as text. The codes come from the ActCode enumeration, while names and default
// features are kept in the table here; the constructor makes one heap entry after another from its
// rows. A text of "code:value" pairs can then alter the low 16 bits handed to existing entries,
// and the altered ones can be written out in the same form. getActsFeatures and freeActsFeatures
// manage the single shared instance, so whatever is loaded into it is seen by all its users until
// it is freed.
struct BuiltInAction {
  // A plain number rather than an ActCode, because the default row uses -1 and the lookups compare
  // with codes read from text.
  int32_t code;
  // Kept apart from the enumerator and not always equal to it: ActCode::getSettings carries
  // "loadLayout" and ActCode::setBreak carries "break". No lookup here goes by name, so a
  // difference does not affect which entry is found.
  const char* name;
  // The default value of the entry. Text can replace only what fits in the low 16 bits, which in
  // the table are 0 or 1; the higher bits are neither read from text nor written to it.
  uint32_t features;
};

// In the order in which the table is built; entry 0 is the default entry.
// clang-format off
constexpr BuiltInAction kBuiltIn[] = {
    {-1, "", 0x0},
    {Code(ActCode::buildPcHandle), "buildPcHandle", 0x20000},
    {Code(ActCode::getPartitionHandle), "getPartitionHandle", 0x20000},
    {Code(ActCode::getDiskHandle), "getDiskHandle", 0x20000},
    {Code(ActCode::doScript), "doScript", 0xC0000},
    {Code(ActCode::getSettings), "loadLayout", 0x20000},
    {Code(ActCode::getVersion), "getVersion", 0x20000},
    {Code(ActCode::diskCopy), "diskCopy", 0x40001},
    {Code(ActCode::checkCopyDisk), "checkCopyDisk", 0x20000},
    {Code(ActCode::saveSettings), "saveLayout", 0x20000},
    {Code(ActCode::updateMBR), "updateMBR", 0x40000},
    {Code(ActCode::preserveMBR), "preserveMBR", 0x40000},
    {Code(ActCode::getDiskInfo), "getDiskInfo", 0x20000},
    {Code(ActCode::getAddressInfo), "getAddressInfo", 0x20000},
    {Code(ActCode::deletePartition), "deletPartition", 0x40001},
    {Code(ActCode::setPartitionFlags), "setPartitionFlags", 0x40001},
    {Code(ActCode::copyPartitionToZip), "copyPartitionToZip", 0x40001},
    {Code(ActCode::copyPartition), "copyPartition", 0x40001},
    {Code(ActCode::checkCopyPartition), "checkCopyPartition", 0x20000},
    {Code(ActCode::getOMVLhost), "getOMVLhost", 0x20000},
    {Code(ActCode::mountPartition), "mountPartition", 0x40001},
    {Code(ActCode::getPartitionInfo), "getPartitionInfo", 0x20000},
    {Code(ActCode::makePartitionPrimary), "makePartitionPrimary", 0x40001},
    {Code(ActCode::makePartitionLogical), "makePartitionLocal", 0x40001},
    {Code(ActCode::getPartitionSerial), "getPartitionSerial", 0x20000},
    {Code(ActCode::undeletePartition), "undeletePartition", 0x40001},
    {Code(ActCode::findDeletedPartition), "findDeletedPartition", 0x20000},
    {Code(ActCode::checkFilesystem), "checkFilesystem", 0x40001},
    {Code(ActCode::testSurface), "testSurface", 0x40001},
    {Code(ActCode::setPartitionType), "setPartitionType", 0x40001},
    {Code(ActCode::setCritAns), "setCritAns", 0x20000},
    {Code(ActCode::openStep), "openStep", 0x20000},
    {Code(ActCode::closeStep), "closeStep", 0x20000},
    {Code(ActCode::getPreviousStep), "getPreviousStep", 0x20000},
    {Code(ActCode::getNextStep), "getNextStep", 0x20000},
    {Code(ActCode::applyStep), "applyStep", 0x10000},
    {Code(ActCode::setLabel), "setLabel", 0x40001},
    {Code(ActCode::setBreak), "break", 0x20000},
    {Code(ActCode::isDataLoss), "isDataLoss", 0x20000},
    {Code(ActCode::readDirect), "readDirect", 0x20000},
    {Code(ActCode::writeDirect), "writeDirect", 0x20000},
    {Code(ActCode::wipe), "wipe", 0x40001},
    {Code(ActCode::restore), "restore", 0x40001},
    {Code(ActCode::checkRestore), "checkRestore", 0xC0001},
    {Code(ActCode::backup), "backup", 0x40001},
    {Code(ActCode::setStatisticsPrint), "setStatisticsPrint", 0x20000},
    {Code(ActCode::getArchiveHandle), "getArchiveHandle", 0x20000},
    {Code(ActCode::getArchiveParent), "getArchiveParent", 0x20000},
    {Code(ActCode::getArchiveChildren), "getArchiveChildren", 0x20000},
    {Code(ActCode::queryArchivePartitionDependences), "queryArchivePartitionDependences", 0x20000},
    {Code(ActCode::mergeArchives), "mergeArchives", 0xC0001},
    {Code(ActCode::getArchiveInfo), "getArchiveInfo", 0x20000},
    {Code(ActCode::getCDburners), "getCDburners", 0x20000},
    {Code(ActCode::getEngineVersion), "getStub1version", 0x20000},
    {Code(ActCode::checkApplyStep), "checkApplyStep", 0x20000},
    {Code(ActCode::getErrorDescription), "getErrorDescription", 0x20000},
    {Code(ActCode::burnOldImage), "burnOldImage", 0xC0001},
    {Code(ActCode::setProgressFunc), "setProgressFunc", 0x20000},
    {Code(ActCode::getPrimarySlots), "getPrimarySlots", 0x20000},
    {Code(ActCode::setPrimarySlots), "setPrimarySlots", 0x40001},
    {Code(ActCode::getBurnerInfo), "getBurnerInfo", 0x20000},
    {Code(ActCode::getMountableFilesystems), "getMountableFilesystems", 0x20000},
    {Code(ActCode::checkIntegrity), "checkIntegrity", 0xC0001},
    {Code(ActCode::generateScript), "generateScript", 0xC0001},
    {Code(ActCode::predictArchiveSize), "predictArchiveSize", 0x20000},
    {Code(ActCode::applyStepWithReboot), "applyStepWithReboot", 0x10000},
    {Code(ActCode::mergePartitions), "mergePartitions", 0x40001},
    {Code(ActCode::setBrokenOperation), "break2", 0x20000},
    {Code(ActCode::getProgressFunctions), "getPRogressFunctions", 0x20000},
    {Code(ActCode::getObjectHandle), "getObjectHandle", 0x20000},
    {Code(ActCode::dynamic2basic), "dynamic2basic", 0x40001},
    {Code(ActCode::getArchiveInfo2), "getArchiveInfo2", 0x20000},
    {Code(ActCode::getArchiveIndexInfo), "getArchiveIndexInfo", 0x20000},
    {Code(ActCode::getCritAns), "getCritAns", 0x20000},
    {Code(ActCode::deleteArchive), "deleteArchive", 0xA0000},
    {Code(ActCode::getObjectID), "getObjectID", 0x20000},
    {Code(ActCode::setComment), "setComment", 0x20000},
    {Code(ActCode::setComment2), "setComment2", 0x20000},
    {Code(ActCode::getComment), "getComment", 0x20000},
    {Code(ActCode::getComment2), "getComment2", 0x20000},
    {Code(ActCode::addArchiveToDB), "addArchiveToDB", 0x20000},
    {Code(ActCode::movePartition), "movePartition", 0x40001},
    {Code(ActCode::checkMovePartition), "checkMovePartition", 0x20000},
    {Code(ActCode::createPartition), "createPartition", 0x40001},
    {Code(ActCode::formatPartition), "formatPartition", 0x40001},
    {Code(ActCode::getDefaultFormatInfo), "getDefaultFormatInfo", 0x20000},
    {Code(ActCode::mountImage), "mountImage", 0xC0001},
    {Code(ActCode::defragment), "defragment", 0x40001},
    {Code(ActCode::getMountedLetters), "getBusyLetters", 0x20000},
    {Code(ActCode::convertPartition), "convertPartition", 0x40001},
    {Code(ActCode::getDefaultConvertInfo), "getDefaultConvertInfo", 0x20000},
    {Code(ActCode::correctBootRecord), "correctBootRecord", 0x40001},
    {Code(ActCode::setSwitcher), "setSwitcher", 0x20000},
    {Code(ActCode::flushLogs), "flushLogs", 0x20000},
    {Code(ActCode::getNeighbourPartition), "getNeighbourPartition", 0x20000},
    {Code(ActCode::setCurrentDirectory), "setModuleName", 0x20000},
    {Code(ActCode::getWipeParams), "getWipeParams", 0x20000},
    {Code(ActCode::getWipeETA), "getWipeETA", 0x20000},
    {Code(ActCode::wipeAdvanced), "wipeAdvanced", 0x40001},
    {Code(ActCode::getArchiveDirectory), "getArchiveDirectory", 0x20000},
    {Code(ActCode::getBadBlockMaps), "getBadBlockMaps", 0x20000},
    {Code(ActCode::getNtfsSearchItem), "getNTFSsearchItem", 0x20000},
    {Code(ActCode::getMailLog), "getMailLog", 0x20000},
    {Code(ActCode::getActFeatures), "getActFeatures", 0x20000},
    {Code(ActCode::extractISO), "extractISO", 0x40000},
    {Code(ActCode::installBootMan), "installBootMan", 0xC0001},
    {Code(ActCode::uninstallBootMan), "uninstallBootMan", 0xC0001},
    {Code(ActCode::getBootManOptions), "getBooManOptions", 0x20000},
    {Code(ActCode::setBootManOptions), "setBootManOptions", 0x40000},
    {Code(ActCode::zvrPrepareFiles), "zvrPrepareFiles", 0x40000},
    {Code(ActCode::zvrInstallFiles), "zvrInstallFiles", 0x40000},
    {Code(ActCode::zvrRestoreFiles), "zvrRestoreFiles", 0x40000},
    {Code(ActCode::zvrInstallConfigBM), "zvrInstallConfigBM", 0x40000},
    {Code(ActCode::rearrangeArchive), "rearrangeArchive", 0xC0000},
    {Code(ActCode::compactMFT), "compactMFT", 0x40001},
    {Code(ActCode::getVolumeClustersMap), "getVolumeClustersMap", 0x20000},
    {Code(ActCode::correctBootIni), "CorrectBootIni", 0x40000},
    {Code(ActCode::correctBcd), "CorrectBCD", 0x40000},
    {Code(ActCode::getDeviceFreeSpace), "getDeviceFreeSpace", 0x20000},
    {Code(ActCode::redistributePartition), "redistributePartition", 0x40000},
    {Code(ActCode::dedupBaseUpdate), "dedupBaseUpdate", 0x40001},
    {Code(ActCode::adjustOStoPhysicalHardware), "adjustOStoPhysicalHardware", 0x40001},
    {Code(ActCode::adjustOStoVirtualHardware), "adjustOStoVirtualHardware", 0x40001},
    {Code(ActCode::isThereBK), "isThereBK", 0x20000},
    {Code(ActCode::deleteBK), "deleteBK", 0x40001},
    {Code(ActCode::updateArcPathInDB), "updateArcPathInDB", 0x20000},
    {Code(ActCode::saveArchiveDB), "saveArchiveDB", 0x40000},
    {Code(ActCode::setArchiveDBPath), "setArchiveDBPath", 0x20000},
    {Code(ActCode::getArchiveExcludeFiles), "getArchiveExcludeFiles", 0x20000},
    {Code(ActCode::makeIncrement), "makeIncrement", 0x40001},
    {Code(ActCode::makeIncrementalBackup), "makeIncrementalBackup", 0x40001},
    {Code(ActCode::makeCDPIncrement), "makeCDPIncrement", 0x40001},
    {Code(ActCode::dumpFilesystem), "dumpFilesystem", 0x40001},
    {Code(ActCode::splitPartition), "splitPartition", 0x40001},
    {Code(ActCode::backupToVirtual), "backupToVirtual", 0x40001},
    {Code(ActCode::backupIncToVirtual), "backupIncToVirtual", 0x40001},
    {Code(ActCode::restoreFromVirtual), "restoreFromVirtual", 0x40001},
    {Code(ActCode::backupHvToVirtual), "backupHvToVirtual", 0x40001},
    {Code(ActCode::backupHvIncToVirtual), "backupHvIncToVirtual", 0x40001},
    {Code(ActCode::restoreHvFromVirtual), "restoreHvFromVirtual", 0x40001},
    {Code(ActCode::backupVssToVirtual), "backupVssToVirtual", 0x40001},
    {Code(ActCode::queryHvMachines), "queryHvMachines", 0x20000},
    {Code(ActCode::queryHvMachineSnapshots), "queryHvMachineSnapshots", 0x20000},
    {Code(ActCode::restoreFromVirtualGetChangedDisksNumber), "restoreFromVirtualGetChangedDisksNumber", 0x20000},
    {Code(ActCode::restoreFromVirtualGetChangedPartsNumber), "restoreFromVirtualGetChangedPartsNumber", 0x20000},
    {Code(ActCode::getVirtualDrivesArchiveInfo), "getVirtualDrivesArchiveInfo", 0x20000},
    {Code(ActCode::getVirtualDrivesArchiveDiskInfo), "getVirtualDrivesArchiveDiskInfo", 0x20000},
    {Code(ActCode::getVirtualDrivesArchivePartInfo), "getVirtualDrivesArchivePartInfo", 0x20000},
    {Code(ActCode::queryVirtualDrivesVolumePartitions), "queryVirtualDrivesVolumePartitions", 0x20000},
    {Code(ActCode::queryVirtualDrivesPartitionDependences), "queryVirtualDrivesPartitionDependences", 0x20000},
    {Code(ActCode::deleteVirtualDrivesArchive), "deleteVirtualDrivesArchive", 0x20000},
    {Code(ActCode::mergeVirtualDrivesArchive), "mergeVirtualDrivesArchive", 0x20000},
    {Code(ActCode::pinVirtualDrivesArchive), "pinVirtualDrivesArchive", 0x20000},
    {Code(ActCode::changesVirtualDrivesArchiveLabel), "changesVirtualDrivesArchiveLabel", 0x20000},
    {Code(ActCode::addVirtualDrivesArchiveToDatabase), "addVirtualDrivesArchiveToDatabase", 0x20000},
    {Code(ActCode::deleteVirtualDrivesArchiveFromDatabase), "deleteVirtualDrivesArchiveFromDatabase", 0x20000},
    {Code(ActCode::checkVirtualDrivesArchiveIntegrity), "checkVirtualDrivesArchiveIntegrity", 0x20000},
    {Code(ActCode::getVirtualDrivesArchiveTree), "getVirtualDrivesArchiveTree", 0x20000},
    {Code(ActCode::getVirtualDrivesArchiveVolumeRwBlock), "getVirtualDrivesArchiveVolumeRwBlock", 0x20000},
    {Code(ActCode::releaseVirtualDrivesArchiveVolumeRwBlock), "releaseVirtualDrivesArchiveVolumeRwBlock", 0x20000},
    {Code(ActCode::deleteVirtualDrivesArchiveChain), "deleteVirtualDrivesArchiveChain", 0x20000},
    {Code(ActCode::mergeVirtualDrivesArchiveChain), "mergeVirtualDrivesArchiveChain", 0x20000},
    {Code(ActCode::getVirtualDrivesArchiveItemSource), "getVirtualDrivesArchiveItemSource", 0x20000},
    {Code(ActCode::createVirtualDrivesArchiveIndex), "createVirtualDrivesArchiveIndex", 0x20000},
    {Code(ActCode::rearrangeVirtualDrivesArchive), "rearrangeVirtualDrivesArchive", 0x20000},
    {Code(ActCode::createVirtualDrivesArchiveBootTest), "createVirtualDrivesArchiveBootTest", 0x20000},
};
// clang-format on
static_assert(std::size(kBuiltIn) == 166);

// The one shared table, owned by this file. Null means that none exists, either because nobody has
// asked for it yet or because it was freed.
ActsFeaturesImpl* gs_actsFeatures = nullptr;

// A simple comparison serves the parser better than isdigit, whose result is undefined for a
// negative char; here such a byte is just not a digit.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Looks the text up by code on each call and does not use the name from the table. A caller must
// not free the result, and must copy it to keep it: for an unknown code it points to a static
// buffer that the next unknown code overwrites, whichever entry is asked.
const char* ActFeaturesImpl::description() const {
  const char* text = getActCodeComment(static_cast<uint32_t>(m_code));
  if (text && *text) return text;
  static char s_unknown[128];
  // The code is printed in hexadecimal: 873 gives "actcode 369 (name unknown)" and the default
  // entry's -1 gives ffffffff. With eight hex digits the text has 31 characters, well inside the
  // buffer.
  std::snprintf(s_unknown, sizeof(s_unknown), "actcode %x (name unknown)",
                static_cast<uint32_t>(m_code));
  return s_unknown;
}

// Table order becomes index order for getByIndex() and for the saved text. The first row must stay
// the default one, since operator[] returns index 0 for codes it cannot find.
ActsFeaturesImpl::ActsFeaturesImpl() {
  for (const BuiltInAction& a : kBuiltIn) add(a.code, a.name, a.features);
}

// The entries belong to the table, so pointers and references handed out by item(), operator[] and
// getByIndex() are dead after this.
ActsFeaturesImpl::~ActsFeaturesImpl() {
  for (int32_t i = 0; i < m_count; ++i) delete m_items[i];
}

// Appends without looking for an entry of the same code. When the table is full the call does
// nothing and still returns `this`, so a caller who needs to know must look the code up
// afterwards.
ActsFeaturesImpl* ActsFeaturesImpl::add(int32_t code, const char* name, uint32_t features) {
  if (m_count < kCapacity) m_items[m_count++] = new ActFeaturesImpl(code, name, features);
  return this;
}

// A linear search in which the first match wins. If a code was added twice, the later entry can be
// reached only by index. Searching for -1 finds the default entry, and a missing code gives null.
ActFeaturesImpl* ActsFeaturesImpl::item(int32_t code) const {
  for (int32_t i = 0; i < m_count; ++i)
    if (m_items[i]->code() == code) return m_items[i];
  return nullptr;
}

// Relies on the constructor having put the default entry at index 0, so there is something to
// return for any code. The reference does not reveal that the code was unknown except through the
// entry itself.
ActFeatures& ActsFeaturesImpl::operator[](int32_t code) {
  ActFeaturesImpl* e = item(code);
  return e ? *e : *m_items[0];
}

// The comparison is unsigned, so a negative number passed by a caller becomes a huge index and
// gives null instead of reading before the array.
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
  // strncpy adds no terminator when it fills its count; the zeroed byte left at the end provides
  // it. Only the first 255 bytes of the text take part.
  std::strncpy(buf, text, sizeof(buf) - 1);
  const char* p = buf;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return;
    int64_t code = 0;
    // The test comes before the multiplication: from 2147483647 one more digit gives at most
    // 21474836479, which fits in 64 bits, and after that the digits are only skipped. No digits at
    // all leave the code at 0.
    for (; IsDigit(*p); ++p)
      if (code <= INT32_MAX) code = code * 10 + (*p - '0');
    // The colon has to follow the digits directly, so "12 :1" ends the parsing here, as does a
    // minus sign or a letter in place of a code.
    if (*p != ':') return;
    ++p;
    if (!*p) return;
    uint32_t value = 0;  // only its low 16 bits count, so wrapping is harmless
    for (; IsDigit(*p); ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
    // Whatever ended the value is taken as the separator, so "12:1,13:0", "12:1;13:0" and "12:1
    // 13:0" read alike. The test keeps the pointer from moving past the terminator, which would
    // let the loop read on beyond the text.
    if (*p) ++p;
    // The check must precede the cast below, which would otherwise turn a code that is too large
    // into some other one. Only this pair is lost; the next is read as usual.
    if (code > INT32_MAX) continue;
    // A code without an entry is passed over, since text cannot add entries. A value keeps its low
    // 16 bits: 65537 is set as 1.
    if (ActFeaturesImpl* e = item(static_cast<int32_t>(code))) e->setFeatures(value & 0xFFFFu);
  }
}

// Returns memory from strdup that the caller must release with free(). The pairs come in index
// order with a comma after each, the last one included; the loader takes that final comma as a
// separator and then finds the end of the text.
char* ActsFeaturesImpl::saveToString() const {
  char buf[16384] = {};
  size_t used = 0;
  for (int32_t i = 0; i < m_count; ++i) {
    const ActFeaturesImpl* e = m_items[i];
    // The whole words are compared, though only their low 16 bits are written. An entry whose word
    // went from 0x40001 to 0x40000 gives a pair with value 0.
    if (e->code() == -1 || e->features() == e->defaultFeatures()) continue;
    const int n = std::snprintf(buf + used, sizeof(buf) - used, "%d:%d,", e->code(),
                                static_cast<int>(e->features() & 0xFFFFu));
    // The pair that does not fit is left out whole, together with those after it. A pair takes at
    // most 18 characters (a sign, ten digits, colon, five digits, comma), so the 166 built-in rows
    // need no more than 2988 of the 16384 bytes.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(buf) - used) break;
    used += static_cast<size_t>(n);
  }
  // After a break above, snprintf has left the start of a cut pair at this place; the terminator
  // removes it, so the loader never sees half a number.
  buf[used] = '\0';
  return strdup(buf);
}

// Passing true suits code that must not bring the table into being, for instance while shutting
// down, and such a caller has to handle null. With false, the first call builds the table and
// later calls return the same one.
ActsFeaturesImpl* getActsFeatures(bool onlyExisting) {
  if (!gs_actsFeatures && !onlyExisting) gs_actsFeatures = new ActsFeaturesImpl();
  return gs_actsFeatures;
}

// Deleting null does nothing, so this may be called with no table or twice in a row. Pointers
// obtained earlier from getActsFeatures() must not be used afterwards; asking again with false
// gives a new table holding the defaults.
void freeActsFeatures() {
  delete gs_actsFeatures;
  gs_actsFeatures = nullptr;
}
