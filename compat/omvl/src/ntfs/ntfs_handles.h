// SPDX-License-Identifier: GPL-2.0-or-later
// Owning handles of the inodes and attributes the driver opens in
// libntfs-3g, so that every way out of a function closes what it opened.
//
// libntfs-3g keeps an inode whose close fails (its record could not be
// written back) and leaves it to the caller to try again. After a device
// failure there is no second chance, and the inode would stay allocated
// for good. A close here therefore writes the inode back first and, when
// that fails, gives up what could not be written and frees the inode all
// the same, reporting the failure. Giving up is safe: every change the
// driver makes is ordered so that the records left on the disk describe a
// whole volume.
#pragma once
#include <cstdint>

#include "compat/omvl/src/ntfs/ntfs_lib.h"

namespace omvl {

// Writes a changed inode (with its extent records and attribute list)
// back; when that fails its unwritten changes are given up, so that a
// close afterwards frees it. 0 or an OMVL_E_* code.
uint32_t NtfsSyncOrForget(ntfs_inode* ni);
// Closes an inode; it is freed even when it could not be written back.
// 0 or an OMVL_E_* code. Null is allowed.
uint32_t NtfsCloseInode(ntfs_inode* ni);

// Owns one open inode (not one of the volume's shared table).
class NtfsInodeHandle {
 public:
  NtfsInodeHandle() = default;
  explicit NtfsInodeHandle(ntfs_inode* ni) : m_ni(ni) {}
  NtfsInodeHandle(const NtfsInodeHandle&) = delete;
  NtfsInodeHandle& operator=(const NtfsInodeHandle&) = delete;
  NtfsInodeHandle(NtfsInodeHandle&& other) noexcept : m_ni(other.m_ni) { other.m_ni = nullptr; }
  NtfsInodeHandle& operator=(NtfsInodeHandle&& other) noexcept {
    if (this != &other) {
      Close();
      m_ni = other.m_ni;
      other.m_ni = nullptr;
    }
    return *this;
  }
  ~NtfsInodeHandle() { Close(); }

  ntfs_inode* get() const { return m_ni; }
  explicit operator bool() const { return m_ni != nullptr; }
  // Answers whether writing the inode back failed (it is closed anyway).
  uint32_t Close() {
    ntfs_inode* ni = m_ni;
    m_ni = nullptr;
    return NtfsCloseInode(ni);
  }

 private:
  ntfs_inode* m_ni = nullptr;
};

// Owns one open attribute. An attribute holds no unwritten data of its
// own (what changes in it is in its inode's record), so closing it cannot
// fail; it must be closed before its inode is.
class NtfsAttrHandle {
 public:
  NtfsAttrHandle() = default;
  explicit NtfsAttrHandle(ntfs_attr* na) : m_na(na) {}
  NtfsAttrHandle(const NtfsAttrHandle&) = delete;
  NtfsAttrHandle& operator=(const NtfsAttrHandle&) = delete;
  NtfsAttrHandle(NtfsAttrHandle&& other) noexcept : m_na(other.m_na) { other.m_na = nullptr; }
  NtfsAttrHandle& operator=(NtfsAttrHandle&& other) noexcept {
    if (this != &other) {
      Close();
      m_na = other.m_na;
      other.m_na = nullptr;
    }
    return *this;
  }
  ~NtfsAttrHandle() { Close(); }

  ntfs_attr* get() const { return m_na; }
  ntfs_attr* operator->() const { return m_na; }
  explicit operator bool() const { return m_na != nullptr; }
  void Close() {
    if (m_na) ntfs_attr_close(m_na);
    m_na = nullptr;
  }

 private:
  ntfs_attr* m_na = nullptr;
};

}  // namespace omvl
