// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/errmap.h"

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/api/imagemgm/vimerrors.h"
#include "engine/base/stubmanbase.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"

namespace {

using namespace OMVL;
using namespace FDISK;
using namespace VIM;

// Translates error codes of the libraries and services below the engine into its own JRV codes,
// and answers a few questions about error groups and optional features. Each mapper picks a table,
// by the family bits in the code where the source has them, and searches it with Find. What
// happens to a code without an entry differs by mapper: it passes unchanged, becomes
// JRV_E_INTERNAL, or becomes JRV_E_VSS. The error predicates compare engine codes, so they belong
// after the mapping.
struct CodeMap {
  uint32_t from;
  uint32_t to;
};

// Volume snapshot service codes (no header of their own: only this map
// reads them).
constexpr uint32_t kVssProviderError = 0x80042306;
constexpr uint32_t kVssProviderUnsupported = 0x8004230C;
constexpr uint32_t kVssNoSpace = 0x8004231F;
constexpr uint32_t kVssHyperVWriter = 0xCEBABACE;
constexpr uint32_t kHostNotSupported = 50;  // the host's "request not supported"

// Several sources share one target, so the mapping cannot be reversed: OMVL_E_NOT_FOUND and
// OMVL_E_EXISTS both become JRV_E_FILE_IO.
constexpr CodeMap kOmvlCodes[] = {
    {OMVL_E_BAD_PARAMETER, JRV_E_BAD_PARAMETER},
    {OMVL_E_UNKNOWN_FS, JRV_E_UNKNOWN_FS_TYPE},
    {OMVL_E_NO_VOLUME, JRV_E_UNKNOWN_FS_TYPE},
    {OMVL_E_NO_MEMORY, JRV_E_NO_MEMORY},
    {OMVL_E_READ_FILE, JRV_E_READ_FILE},
    {OMVL_E_READ_DATA, JRV_E_READ_FILE},
    {OMVL_E_INVALID_PATH, JRV_E_INVALID_PATH},
    {OMVL_E_BAD_HANDLE, JRV_E_FILE_IO},
    {OMVL_E_NOT_FOUND, JRV_E_FILE_IO},
    {OMVL_E_NO_MORE_ENTRIES, JRV_E_FILE_IO},
    {OMVL_E_EXISTS, JRV_E_FILE_IO},
    {OMVL_E_FILE_ACCESS, JRV_E_FILE_IO},
    {OMVL_E_WRITE_FILE, JRV_E_WRITE_FILE},
    {OMVL_E_BUFFER_TOO_SMALL, JRV_E_WRITE_FILE},
    {OMVL_E_CROSS_LINKED, JRV_E_FS_ALLOCATION},
    {OMVL_E_ACCESS_DENIED, JRV_E_ACCESS_DENIED},
    {OMVL_E_NO_SPACE, JRV_E_NO_DISK_SPACE},
    {OMVL_E_NOT_SUPPORTED, JRV_E_NOT_IMPLEMENTED},
    {OMVL_E_BROKEN_BY_USER, JRV_E_BROKEN_BY_USER},
    {OMVL_E_JOURNAL_NOT_EMPTY, JRV_E_JOURNAL_NOT_EMPTY},
    {OMVL_E_VOLUMES_MISMATCH, JRV_E_VOLUMES_INCOMPATIBLE},
    {OMVL_E_CANCELLED, JRV_E_CANCELLED},
    {OMVL_E_UNDEFINED, JRV_E_UNDEFINED},
};

// The partition-table library's table and dynamic-disk family.
constexpr CodeMap kTableCodes[] = {
    {FDISK_E_COLUMNS_MISSING, JRV_E_DYN_GROUP_INCOMPLETE},
    {FDISK_E_DYN_MEMBER_1B, JRV_E_DYN_GROUP_INCOMPLETE},
    {FDISK_E_DYN_MEMBER_1C, JRV_E_DYN_GROUP_INCOMPLETE},
    {FDISK_E_DISK_NOT_CONNECTED, JRV_E_DYN_GROUP_INCOMPLETE},
    {FDISK_E_NO_COMPONENT, JRV_E_DYN_GROUP_INCOMPLETE},
    {FDISK_E_DYN_MEMBER_20, JRV_E_DYN_GROUP_INCOMPLETE},
    {FDISK_E_DOES_NOT_FIT, JRV_E_NO_FREE_SPACE},
    {FDISK_E_DUPLICATE_DATABASE, JRV_E_DYN_GROUP_DUPLICATE},
};

// The host's error numbers, which the partition-table library answers with.
constexpr CodeMap kHostCodes[] = {
    {FDISK_E_WRITE_PROTECTED, JRV_E_PROTECTED},
    {FDISK_E_INVALID_PARAMETER, JRV_E_BAD_PARAMETER},
    {FDISK_E_NOT_IMPLEMENTED, JRV_E_NOT_IMPLEMENTED},
};

// A cancelled image operation becomes JRV_E_BROKEN_BY_USER here, while OMVL_E_CANCELLED above has
// JRV_E_CANCELLED as its target.
constexpr CodeMap kVimCodes[] = {
    {VIM_E_NO_MEMORY, JRV_E_NO_MEMORY},
    {VIM_E_BAD_ARGUMENT, JRV_E_BAD_PARAMETER},
    {VIM_E_NOT_SUPPORTED, JRV_E_NOT_IMPLEMENTED},
    {VIM_E_INVALID_IMAGE, JRV_E_DISK_NOT_VALID},
    {VIM_E_CANNOT_OPEN, JRV_E_FILE_IO},
    {VIM_E_PART_OPEN, JRV_E_FILE_IO},
    {VIM_E_NO_PARENT, JRV_E_NO_PARENT_IMAGE},
    {VIM_E_IO, JRV_E_SYSTEM},
    {VIM_E_UNKNOWN_FORMAT, JRV_E_UNKNOWN_IMAGE_TYPE},
    {VIM_E_CANCELLED, JRV_E_BROKEN_BY_USER},
    {VIM_E_WRITE_REFUSED, JRV_E_PROTECTED},
    {VIM_E_OPEN_REFUSED, JRV_E_FS_ALLOCATION},
    {VIM_E_WRONG_KEY, JRV_E_WRONG_PASSWORD},
    {VIM_E_BUSY, JRV_E_DENIED},
    {VIM_E_PART_READ, JRV_E_READ_FILE},
    {VIM_E_PART_WRITE, JRV_E_WRITE_FILE},
    {VIM_E_PART_FLUSH, JRV_E_WRITE_FILE},
    {VIM_E_PART_SET_SIZE, JRV_E_WRITE_FILE},
};

// The entry for 0 settles success in the table, before the fallback for unknown codes in
// MapVSSError is reached.
constexpr CodeMap kVssCodes[] = {
    {0, JRV_OK},
    {kVssProviderError, JRV_E_VSS_PROVIDER},
    {kVssProviderUnsupported, JRV_E_VSS_UNAVAILABLE},
    {kHostNotSupported, JRV_E_VSS_UNAVAILABLE},
    {kVssNoSpace, JRV_E_VSS_NO_SPACE},
    {kVssHyperVWriter, JRV_E_VSS_HYPERV_WRITER},
};

// The first match wins. Without a match *out is not written, so a caller that presets it with the
// original code gets that code back.
template <size_t N>
bool Find(const CodeMap (&table)[N], uint32_t code, uint32_t* out) {
  for (const CodeMap& m : table)
    if (m.from == code) {
      *out = m.to;
      return true;
    }
  return false;
}

// Every bit of the mask must be set, not just one: 6 has all of 2, but 4 does not have all of 6.
bool HasAll(uint32_t value, uint32_t bits) { return (value & bits) == bits; }

}  // namespace

uint32_t MapOMVLError(uint32_t error) {
  uint32_t mapped = error;
  // This family is tested first, so a code carrying the bits of both families is looked up as an
  // OMVL one. An unlisted code is returned as it came.
  if (HasAll(error, OMVL_E_FAMILY)) {
    Find(kOmvlCodes, error, &mapped);
    return mapped;
  }
  // Unlike the other two branches, an unlisted code of this family does not pass through but turns
  // into JRV_E_INTERNAL.
  if (HasAll(error, FDISK_E_FAMILY))
    return Find(kTableCodes, error, &mapped) ? mapped : JRV_E_INTERNAL;
  Find(kHostCodes, error, &mapped);
  return mapped;
}

uint32_t MapVIMError(uint32_t error) {
  uint32_t mapped = error;
  // Codes outside the family skip the table, and unlisted ones inside it keep their value, so
  // callers may still receive a raw VIM code.
  if (HasAll(error, VIM_E_FAMILY)) Find(kVimCodes, error, &mapped);
  return mapped;
}

uint32_t MapVSSError(uint32_t error) {
  uint32_t mapped = error;
  if (Find(kVssCodes, error, &mapped)) return mapped;
  // Engine codes pass through unchanged.
  return IsEngineCode(error) ? error : JRV_E_VSS;
}

// Expects a mapped code: a raw 0x8004231F first has to become JRV_E_VSS_NO_SPACE through
// MapVSSError.
bool IsVSSError(uint32_t error) {
  return error == JRV_E_VSS_PROVIDER || error == JRV_E_VSS || error == JRV_E_VSS_UNAVAILABLE ||
         error == JRV_E_VSS_NO_SPACE;
}

bool IsHBError(uint32_t error) {
  // Both ends count, so the test depends on the HB codes being numbered as one unbroken range.
  return error >= JRV_E_HB_UNAVAILABLE && error <= JRV_E_HB_INTERNAL;
}

int IsHBSupported() { return 0; }

bool IsFreezeFsSupported() {
  const t_Layout* layout = CStubManBase::Settings();
  // Without a settings layout the answer is no.
  return layout && layout->flag(LF_HFS_FREEZE);
}
