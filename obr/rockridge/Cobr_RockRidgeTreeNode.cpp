// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/rockridge/Cobr_RockRidgeTreeNode.h"

#include <cstring>
#include <string_view>

#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/os/obri_Trace.h"

namespace {

// Extends the plain ISO 9660 directory record with System Use entries. The constructor copies the
// supplied or default entries and cuts the alternate name so that the record stays within its
// limit. Afterwards EntriesLength measures and PutEntries writes the same selection of entries,
// for full records as well as for "." and "..". The two must stay in step, since the size methods
// announce what the record methods then write. Byte 2 of an entry is its total length, and copying
// and writing rely on it.
constexpr uint32_t kEntryHeader = 4;
constexpr uint32_t kNMFixed = 5;
// A record is at most 255 bytes long and always of even length.
constexpr uint32_t kMaxRecord = 254;

// SP: the System Use Sharing Protocol is in use, no bytes skipped.
constexpr uint8_t kSPEntry[] = {'S', 'P', 7, 1, 0xBE, 0xEF, 0};
// ER: the extension is Rock Ridge (RRIP 1.09). The source text is the
// short form, so that the root's record keeps within 255 bytes without a
// continuation area.
constexpr char kERIdentifier[] = "RRIP_1991A";
constexpr char kERDescriptor[] =
    "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
constexpr char kERSource[] = "PLEASE CONTACT DISC PUBLISHER FOR SPECIFICATION SOURCE.";
constexpr uint32_t kERFixed = 8;
constexpr uint32_t kERLength =
    kERFixed + sizeof kERIdentifier - 1 + sizeof kERDescriptor - 1 + sizeof kERSource - 1;
// SP takes 7 bytes and ER 8 + 10 + 84 + 55 = 157, together 164. A root record with a one-byte
// identifier, the default PX and no name is then 34 + 164 + 36 = 234 bytes.
constexpr uint32_t kProtocolEntriesLength = sizeof kSPEntry + kERLength;
// The ER length is stored in a single byte.
static_assert(kERLength < 256);

// Writes SP and ER at `out`; answers their length.
uint32_t WriteProtocolEntries(uint8_t* out) {
  std::memcpy(out, kSPEntry, sizeof kSPEntry);
  uint8_t* er = out + sizeof kSPEntry;
  er[0] = 'E';
  er[1] = 'R';
  er[2] = static_cast<uint8_t>(kERLength);
  er[3] = 1;
  er[4] = sizeof kERIdentifier - 1;
  er[5] = sizeof kERDescriptor - 1;
  er[6] = sizeof kERSource - 1;
  er[7] = 1;  // the extension's version
  uint8_t* at = er + kERFixed;
  // The texts must follow in the order of their lengths in er[4] to er[6]. They are written
  // without terminators.
  for (const auto& text : {std::string_view(kERIdentifier), std::string_view(kERDescriptor),
                           std::string_view(kERSource)}) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  return kProtocolEntriesLength;
}

}  // namespace

// Gives a 32-bit value first in little-endian, then in big-endian order: 8 becomes 08 00 00 00 00
// 00 00 08.
#define OBR_BOTH32(v)                                                                     \
  static_cast<uint8_t>((v)&0xFF), static_cast<uint8_t>(((v) >> 8) & 0xFF),                \
      static_cast<uint8_t>(((v) >> 16) & 0xFF), static_cast<uint8_t>(((v) >> 24) & 0xFF), \
      static_cast<uint8_t>(((v) >> 24) & 0xFF), static_cast<uint8_t>(((v) >> 16) & 0xFF), \
      static_cast<uint8_t>(((v) >> 8) & 0xFF), static_cast<uint8_t>((v)&0xFF)

// Four header bytes and four fields of 8 bytes make 36. The mode 0x816D is octal 100555, a regular
// file; the directory's 0x416D is 040555.
const uint8_t default_px_file[36] = {
    'P', 'X', 36, 1, OBR_BOTH32(0x816Du), OBR_BOTH32(8u), OBR_BOTH32(0u), OBR_BOTH32(0u)};
const uint8_t default_px_dir[36] = {
    'P', 'X', 36, 1, OBR_BOTH32(0x416Du), OBR_BOTH32(8u), OBR_BOTH32(0u), OBR_BOTH32(0u)};

#undef OBR_BOTH32

Cobr_RockRidgeTreeNode::Cobr_RockRidgeTreeNode(Cobr_ISO9660FileSystem* owner, int isDirectory,
                                               int hidden, Cobr_ContentReader* reader,
                                               const _OBR_ISO9660_DATE_TIME* date,
                                               const char* identifier, const char* alternateName,
                                               const uint8_t* px, const uint8_t* further)
    : Cobr_ISO9660TreeNode(owner, isDirectory, hidden, reader, date, identifier, 0, 0) {
  // The entry pointers are still null here, which the destructor accepts.
  if (m_InitStatus) return;
  // A supplied entry shorter than its own header would make the record
  // unreadable.
  if ((px && px[2] < kEntryHeader) || (further && further[2] < kEntryHeader)) {
    m_InitStatus = OBR_STATUS_INVALID;
    return;
  }
  // Entries are copied, so the caller's buffers need not outlive the call.
  m_PX = CopyEntry(px ? px : (isDirectory == 1 ? default_px_dir : default_px_file));
  m_Further = further ? CopyEntry(further) : nullptr;
  if (!m_PX || (further && !m_Further)) {
    m_InitStatus = OBR_STATUS_NO_MEMORY;
    return;
  }
  // A record holds at most 254 bytes (255, evened) and there is no
  // continuation area:
  // an alternate name is cut to what fits, since a longer record would be
  // written with a wrong length and misread by every reader.
  const uint32_t fixed =
      ((m_IdentifierLength + 34u) & ~1u) + m_PX[2] + (m_Further ? m_Further[2] : 0);
  size_t length = alternateName ? std::strlen(alternateName) : 0;
  // For a 12-byte identifier and the default PX, fixed is 46 + 36 = 82. A 200-byte name is then
  // cut to 254 - 82 - 5 = 167 bytes, which fills the record exactly.
  if (length && fixed + kNMFixed + length > kMaxRecord) {
    // The comparison keeps the unsigned subtraction from wrapping when the other entries leave no
    // room.
    const uint32_t room = fixed + kNMFixed < kMaxRecord ? kMaxRecord - fixed - kNMFixed : 0;
    if (owner) owner->GenerateCriticalException(OBR_CRITICAL_IDENTIFIER_CUT, alternateName);
    obri_TraceLine(
        "Cobr_RockRidgeTreeNode::Cobr_RockRidgeTreeNode(): alternate name <%s> cut to %ld bytes "
        "to fit its directory record\n",
        alternateName, static_cast<long>(room));
    length = room;
  }
  // Cutting the name cannot help here: the identifier and the PX and further entries alone exceed
  // the limit.
  if (fixed > kMaxRecord) {
    m_InitStatus = OBR_STATUS_INVALID;
    return;
  }
  m_AlternateName = static_cast<char*>(OsWrap_AllocateMemory(static_cast<int32_t>(length + 1)));
  if (!m_AlternateName) {
    m_InitStatus = OBR_STATUS_NO_MEMORY;
    return;
  }
  if (length) std::memcpy(m_AlternateName, alternateName, length);
  m_AlternateName[length] = 0;
}

Cobr_RockRidgeTreeNode::~Cobr_RockRidgeTreeNode() {
  OsWrap_FreeMemory(m_AlternateName);
  OsWrap_FreeMemory(m_PX);
  OsWrap_FreeMemory(m_Further);
}

// Trusts byte 2 for the number of bytes to read, so the constructor checks supplied entries before
// calling.
uint8_t* Cobr_RockRidgeTreeNode::CopyEntry(const uint8_t* entry) {
  const uint8_t length = entry[2];
  auto* copy = static_cast<uint8_t*>(OsWrap_AllocateMemory(length));
  if (copy) std::memcpy(copy, entry, length);
  return copy;
}

uint32_t Cobr_RockRidgeTreeNode::EntriesLength(Entries which) const {
  uint32_t s = which.protocol && m_ProtocolEntries ? kProtocolEntriesLength : 0;
  // An empty name gets no NM entry at all.
  if (which.name && m_AlternateName && *m_AlternateName)
    s += kNMFixed + static_cast<uint32_t>(std::strlen(m_AlternateName));
  if (m_PX) s += m_PX[2];
  if (m_Further) s += m_Further[2];
  return s;
}

uint32_t Cobr_RockRidgeTreeNode::PutEntries(uint8_t* bytes, uint32_t at, Entries which) const {
  // SP must open the System Use area.
  if (which.protocol && m_ProtocolEntries) at += WriteProtocolEntries(bytes + at);
  if (which.name && m_AlternateName && *m_AlternateName) {
    const auto n = static_cast<uint32_t>(std::strlen(m_AlternateName));
    bytes[at] = 'N';
    bytes[at + 1] = 'M';
    // Fits in a byte because the constructor has limited the name.
    bytes[at + 2] = static_cast<uint8_t>(kNMFixed + n);
    bytes[at + 3] = 1;
    bytes[at + 4] = 0;
    std::memcpy(bytes + at + kNMFixed, m_AlternateName, n);
    at += kNMFixed + n;
  }
  if (m_PX) {
    std::memcpy(bytes + at, m_PX, m_PX[2]);
    at += m_PX[2];
  }
  if (m_Further) {
    std::memcpy(bytes + at, m_Further, m_Further[2]);
    at += m_Further[2];
  }
  // The padding byte keeps the record's length even. It always fits a record within the limit, as
  // the limit itself is even.
  if (at & 1u) bytes[at++] = 0;
  return at;
}

void Cobr_RockRidgeTreeNode::GetDirectoryRecord(_OBR_ISO9660_DIRECTORY_ENTRY* out) {
  Cobr_ISO9660TreeNode::GetDirectoryRecord(out);
  if (!out) return;
  // The base has written the plain record; its length is the offset at which the entries begin.
  const uint32_t end = PutEntries(reinterpret_cast<uint8_t*>(out), out->length, {true, true});
  out->length = static_cast<uint8_t>(end);
}

uint32_t Cobr_RockRidgeTreeNode::GetDirectoryRecordSize() {
  const uint32_t s = EntriesLength({true, true});
  // Rounding s alone matches the padding in PutEntries as long as the base size is even.
  return Cobr_ISO9660TreeNode::GetDirectoryRecordSize() + s + (s & 1u);
}

void Cobr_RockRidgeTreeNode::GetDotRecord(_OBR_ISO9660_DIRECTORY_ENTRY* out, uint8_t identifier,
                                          bool self) {
  if (!out) return;
  Cobr_ISO9660TreeNode::GetDirectoryRecord(out);
  out->identifierLength = 1;
  out->identifier[0] = identifier;
  // Entries start at the fixed dot-record size, not at out->length, because the base wrote the
  // node's own identifier, which may be longer than the single byte now in its place.
  const uint32_t end = PutEntries(reinterpret_cast<uint8_t*>(out), kDotRecordBytes, {self, false});
  out->length = static_cast<uint8_t>(end);
}

uint32_t Cobr_RockRidgeTreeNode::GetDotRecordSize(bool self) {
  // Passing self as the protocol flag adds SP and ER only to the "." of a marked root; the name is
  // left out of both dot records.
  const uint32_t s = EntriesLength({self, false});
  return kDotRecordBytes + s + (s & 1u);
}
