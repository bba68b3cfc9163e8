// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the volume label and serial number as the model keeps them,
// the drive letter and the mount path.
//
// Labels come from volumes and requests, so every label that reaches the
// label field is cut to whole UTF-8 characters within the field.
#include <cstring>

#include "compat/omvl/omvl_volume.h"
#include "engine/platform/bios/bioheritage.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/services/fscodemap.h"
#include "unitext/unitext.h"

namespace {

// The most characters a label holds; buffers of 259 add one place for the terminator.
constexpr uint32_t kLabelChars = 258;
// Values of m_omvlFsKind. Each is a single bit, but GetLabel compares them whole and never uses
// them as masks.
constexpr uint32_t kLabelLibNtfs = 0x2, kLibFat12 = 0x200, kLibFat16 = 0x4, kLabelLibFat32 = 0x8,
                   kLibExFat = 0x10, kLibRefs = 0x1000, kLabelLibHfs = 0x20, kLibExt = 0x40,
                   kLibXfs = 0x2000;

// Cuts text (a buffer of size bytes) after its last whole, valid UTF-8
// character and zero-fills the rest.
void KeepValidUtf8(char* text, size_t size) {
  // n is the length of the good prefix and stops at size - 1, which keeps a byte for the
  // terminator. The size must be at least 1, since size - 1 is unsigned.
  size_t n = 0;
  while (n < size - 1 && text[n]) {
    const int len = utf8len(text + n, static_cast<uint32_t>(size - 1 - n));
    if (len <= 0) break;
    n += static_cast<size_t>(len);
  }
  std::memset(text + n, 0, size - n);
}

bool IsFatCode(uint32_t t) { return t == FS_FAT16 || t == FS_FAT12 || t == FS_FAT32; }
// XFS goes with ext because its labels are handled the same way: 8-bit text taken as UTF-8, with
// the limit counted in bytes.
bool IsExtLike(uint32_t t) { return t == FS_EXT2 || t == FS_EXT3 || t == FS_EXT4 || t == FS_XFS; }

}  // namespace

// Trims a label in place to what the file system can hold. The label must be a buffer of 259
// bytes, because all of it is rewritten. The limit n counts units of the form stored on disk, so
// the text goes through that form and back.
void CPartition::CorrectLabelSize(uint8_t fsType, char* label) {
  if (!label) return;
  const uint32_t n = GetLabelSymbols(fsType);
  KeepValidUtf8(label, 259);
  if (IsFatCode(fsType)) {
    char dos[259] = {};
    // On FAT the limit applies to the DOS text. Converting back shows the label as the volume will
    // hold it.
    utf8stodoss(dos, label, n);
    std::memset(label, 0, 259);
    dosstoutf8s(label, dos, kLabelChars);
  } else if (IsExtLike(fsType)) {
    // Whole characters within n bytes.
    char16_t wide[259] = {};
    utf8stoutf16s(wide, label, kLabelChars);
    std::memset(label, 0, 259);
    utf16stoutf8s(label, wide, n);
  } else {
    char16_t wide[259] = {};
    utf8stoutf16s(wide, label, kLabelChars);
    // A surrogate pair is one character: never cut between its halves.
    uint32_t cut = n;
    // With n = 11 and the first half of a pair at index 10, cut becomes 10 and the whole pair is
    // dropped.
    if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;
    wide[cut] = 0;
    std::memset(label, 0, 259);
    utf16stoutf8s(label, wide, kLabelChars);
  }
  KeepValidUtf8(label, 259);
}

// Turns the raw label from GetVolumeInfo into UTF-8. The buffer must hold 258 bytes for the FAT
// and ext-like types, but 258 UTF-16 units (516 bytes) for the others, so fsType has to match the
// encoding that was requested.
void CPartition::ConvertOmvlLabel(uint8_t fsType, char* dest, const void* buffer) {
  std::memset(dest, 0, 259);
  if (IsFatCode(fsType)) {
    char dos[259] = {};
    std::memcpy(dos, buffer, kLabelChars);
    dosstoutf8s(dest, dos, kLabelChars);
  } else if (IsExtLike(fsType)) {
    std::memcpy(dest, buffer, kLabelChars);
  } else {
    char16_t wide[260] = {};
    std::memcpy(wide, buffer, kLabelChars * sizeof(char16_t));
    const int written = utf16stoutf8s(dest, wide, kLabelChars);
    // A failed conversion gives an empty label, not a partial one.
    if (written < 0) std::memset(dest, 0, 259);
  }
  KeepValidUtf8(dest, 259);
}

const char* CPartition::GetLabel() {
  if (m_labelRead) return m_label;
  // While the model's file system differs from the one on disk, the disk's label is not read.
  // m_labelRead stays unset, so a later call can still read it.
  if (GetPhysicalFileSystem() != GetFileSystem()) return m_label;
  std::memset(m_label, 0, sizeof m_label);
  const uint32_t kind = m_omvlFsKind;
  const bool known = IsNTFS() || IsFAT() || IsExFAT() || IsReFS() || IsHFS() || IsExtFS() ||
                     IsXFS() || kind == kLabelLibNtfs || kind == kLibFat12 || kind == kLibFat16 ||
                     kind == kLabelLibFat32 || kind == kLibExFat || kind == kLibRefs ||
                     kind == kLabelLibHfs || kind == kLibExt || kind == kLibXfs;
  if (!known) {
    m_labelRead = 1;
    return m_label;
  }
  if (OMVL::COMVL* volume = GetVolumeOMVL(VOLACC_READ_ONLY)) {
    // Taken again after the open, so that a kind set while opening the volume is the one used.
    const uint32_t k = m_omvlFsKind;
    // 1 asks for 8-bit text, 2 for UTF-16, the same split that ConvertOmvlLabel makes by type.
    const uint32_t encoding =
        k == kLibFat12 || k == kLibFat16 || k == kLabelLibFat32 || k == kLibExt || k == kLibXfs ? 1
                                                                                                : 2;
    uint64_t clusters = 0;
    uint32_t clusterSize = 0;
    char16_t buffer[259] = {};
    volume->GetVolumeInfo(&clusters, &clusters, &clusterSize, nullptr, encoding, buffer,
                          kLabelChars);
    const int32_t code = FsCodeMap::ConvertOmvlFsType(k, 1);
    ConvertOmvlLabel(static_cast<uint8_t>(code < 0 ? 0xFF : code), m_label, buffer);
    ReleaseVolumeOMVL();
  }
  // Set even when the volume could not be opened: the label then stays empty and is not tried
  // again on each call.
  m_labelRead = 1;
  return m_label;
}

JRV_STATUS CPartition::SetLabel(const uint8_t* label) {
  std::memset(m_label, 0, sizeof m_label);
  // The copy may split a character at byte 258; the next call removes the remnant.
  if (label) std::strncpy(m_label, reinterpret_cast<const char*>(label), sizeof m_label - 1);
  KeepValidUtf8(m_label, sizeof m_label);
  return JRV_OK;
}

const uint8_t* CPartition::GetSerialNumber() {
  // The kept serial is reused only while writing is disabled; otherwise each call reads the boot
  // sector again.
  if (!IsWriteEnable() && m_serialReceived) return m_serial;
  const uint32_t t = GetFSType();
  if (!IsFormatted() || !(t == FS_NTFS || IsFatCode(t))) return m_serial;
  const uint32_t ss = GetSectorSize();
  uint8_t sector[4096] = {};
  // A sector larger than the buffer is refused before the read. Either failure returns zeros and
  // leaves m_serialReceived as it was.
  if (ss > sizeof sector || PartRead(GetStart(), 1, sector, nullptr) != JRV_OK) {
    std::memset(m_serial, 0, 8);
    return m_serial;
  }
  if (t == FS_NTFS) {
    std::memcpy(m_serial, sector + 0x48, 8);
  } else if (t == FS_FAT32) {
    // FAT serials have 4 bytes, so the upper half of the 8-byte field is cleared.
    std::memcpy(m_serial, sector + 0x43, 4);
    std::memset(m_serial + 4, 0, 4);
  } else {
    std::memcpy(m_serial, sector + 0x27, 4);
    std::memset(m_serial + 4, 0, 4);
  }
  m_serialReceived = 1;
  return m_serial;
}

JRV_STATUS CPartition::SetSerialNumber(const uint8_t* serial) {
  // The caller may pass the pointer GetSerialNumber returned, which is m_serial itself, and memcpy
  // must not get overlapping ranges.
  if (serial && serial != m_serial) std::memcpy(m_serial, serial, sizeof m_serial);
  return JRV_OK;
}

uint16_t CPartition::GetLetter() {
  const int position = PartLetter(m_info.deviceCode);
  // Positions 1 to 26 become 'A' to 'Z', so 3 gives 67, 'C'. 256 lies outside the 8-bit characters
  // and means no letter.
  if (position < 1 || position > 26) return 256;
  return static_cast<uint16_t>(position + 64);
}

void CPartition::SetLetter(uint16_t deviceCode) {
  m_info.deviceCode = deviceCode;
  // The file system's record keeps its own copy of the code, which has to follow the partition's.
  if (m_fileSystem) m_fileSystem->Record().deviceCode = deviceCode;
}

uint16_t CPartition::GetLetterFromSystem() {
  if (IsVHD() && !IsVHD_Physical()) return 256;
  return static_cast<uint16_t>(LGetSysD(GetDiskNumber(), GetStart()));
}

bool CPartition::GetMountPathByPart(char* buffer, get_path_by_part_mode mode) {
  const bool mounted = IsMounted(0);
  // A null buffer only asks whether the partition is mounted, as IsLiveFsAvailable does.
  if (!buffer) return mounted;
  if (!mounted) {
    buffer[0] = '\0';
    return false;
  }
  // The field holds at most 255 characters, so one more slash still fits
  // in the caller's buffer of the field's size plus one.
  size_t len = std::strlen(m_mountPath);
  std::memcpy(buffer, m_mountPath, len + 1);
  if (mode == PATH_WITH_SLASH && buffer[len - 1] != '/') {
    buffer[len] = '/';
    buffer[len + 1] = '\0';
  } else if (mode == PATH_WITHOUT_SLASH && buffer[len - 1] == '/') {
    buffer[len - 1] = '\0';
  }
  return true;
}
