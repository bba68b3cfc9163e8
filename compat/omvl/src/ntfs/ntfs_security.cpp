// SPDX-License-Identifier: GPL-2.0-or-later
// Security descriptors of NTFS files. Volumes of version 3 keep them
// shared in $Secure ($SDS, indexed by $SII) and name them by the
// security id of the file's standard information; older files carry their
// own $SECURITY_DESCRIPTOR attribute.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"

extern "C" {
#include <ntfs-3g/acls.h>
#include <ntfs-3g/security.h>
}

namespace omvl {

using namespace OMVL;

uint32_t NtfsVolume::ReadSecureDescriptor(uint32_t securityId, std::vector<uint8_t>* descriptor) {
  ntfs_index_context* xsii = m_vol->secure_xsii;
  if (!m_vol->secure_ni || !xsii) return OMVL_E_BAD_STATE;
  ntfs_index_ctx_reinit(xsii);
  SII_INDEX_KEY key;
  key.security_id = cpu_to_le32(securityId);
  if (ntfs_index_lookup(&key, sizeof key, xsii)) {
    const int err = errno;
    ntfs_index_ctx_reinit(xsii);
    // A file naming an id that $Secure does not hold is damage, not absence.
    return err == ENOENT ? OMVL_E_BAD_STATE : NtfsErrnoToStatus(err, OMVL_E_READ_DATA);
  }
  const INDEX_ENTRY* entry = xsii->entry;
  const size_t entryLength = le16_to_cpu(entry->length);
  const size_t dataOffset = le16_to_cpu(entry->data_offset),
               dataLength = le16_to_cpu(entry->data_length);
  SII_INDEX_DATA where{};
  const bool entryOk = dataLength >= sizeof where && dataOffset + sizeof where <= entryLength;
  if (entryOk)
    std::memcpy(&where, reinterpret_cast<const uint8_t*>(entry) + dataOffset, sizeof where);
  ntfs_index_ctx_reinit(xsii);
  if (!entryOk || le32_to_cpu(where.security_id) != securityId) return OMVL_E_BAD_STATE;

  const size_t length = le32_to_cpu(where.length);
  const uint64_t offset = le64_to_cpu(where.offset);
  constexpr size_t header = sizeof(SECURITY_DESCRIPTOR_HEADER);
  if (length < header + 20 || length - header > kMaxSecurityDescriptor ||
      offset > static_cast<uint64_t>(INT64_MAX))
    return OMVL_E_BAD_STATE;
  std::vector<uint8_t> entryBytes(length);
  const int got = ntfs_attr_data_read(m_vol->secure_ni, STREAM_SDS, 4,
                                      reinterpret_cast<char*>(entryBytes.data()), length,
                                      static_cast<off_t>(offset));
  if (got < 0) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  if (static_cast<size_t>(got) != length) return OMVL_E_BAD_STATE;
  SECURITY_DESCRIPTOR_HEADER stored;
  std::memcpy(&stored, entryBytes.data(), sizeof stored);
  // The copy in $SDS must be the one the index points to.
  if (stored.security_id != where.security_id || stored.hash != where.hash ||
      le32_to_cpu(stored.length) != length)
    return OMVL_E_BAD_STATE;
  descriptor->assign(entryBytes.begin() + header, entryBytes.end());
  return 0;
}

uint32_t NtfsVolume::GetSecurity(const std::string& path, std::vector<uint8_t>* descriptor) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  NtfsInodeRef ref;
  if (uint32_t rc = Resolve(path, &ref)) return rc;
  ntfs_inode* ni = ref.get();
  if (test_nino_flag(ni, v3_Extensions) && ni->security_id)
    return ReadSecureDescriptor(le32_to_cpu(ni->security_id), descriptor);
  ntfs_attr* na = ntfs_attr_open(ni, AT_SECURITY_DESCRIPTOR, AT_UNNAMED, 0);
  if (!na) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  uint32_t rc = 0;
  if (na->data_size < 20 || na->data_size > static_cast<s64>(kMaxSecurityDescriptor)) {
    rc = OMVL_E_BAD_STATE;
  } else {
    descriptor->resize(static_cast<size_t>(na->data_size));
    if (ntfs_attr_pread(na, 0, na->data_size, descriptor->data()) != na->data_size)
      rc = OMVL_E_READ_DATA;
  }
  ntfs_attr_close(na);
  return rc;
}

uint32_t NtfsVolume::SetSecurity(const std::string& path, const void* descriptor, size_t length) {
  if (uint32_t rc = WritableCheck()) return rc;
  const auto* sd = static_cast<const char*>(descriptor);
  // The library's own rules for what it stores, on top of the front's.
  if (!sd || length < 20 || length > kMaxSecurityDescriptor ||
      !ntfs_valid_descr(sd, static_cast<unsigned int>(length)) || ntfs_attr_size(sd) != length)
    return OMVL_E_BAD_PARAMETER;
  NtfsInodeRef ref;
  if (uint32_t rc = Resolve(path, &ref)) return rc;
  SECURITY_CONTEXT scx;
  std::memset(&scx, 0, sizeof scx);
  scx.vol = m_vol;
  if (ntfs_set_ntfs_acl(&scx, ref.get(), sd, length, 0))
    return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  ntfs_inode_mark_dirty(ref.get());
  uint32_t rc = 0;
  // A new descriptor lands in $Secure, which the library keeps open for the
  // whole mount: write its record now, not only at unmount.
  if (m_vol->secure_ni && NInoDirty(m_vol->secure_ni) && ntfs_inode_sync(m_vol->secure_ni))
    rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  if (ntfs_inode_sync(ref.get()) && !rc) rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  const uint32_t closed = ref.reset();
  return rc ? rc : closed;
}

}  // namespace omvl
