// SPDX-License-Identifier: GPL-2.0-or-later
// Searching the disks for the archive database ("search://" locations) and
// probing whether a path exists on a partition or on the host.
//
// Candidates, in this order: every NTFS or FAT32 partition of the model
// that is neither the hidden backup partition nor an extended partition,
// then every hidden backup partition, each in disk order. An existing
// file on any candidate wins over a folder on an earlier one, and an
// existing folder wins over creating one.
#include <sys/stat.h>

#include <cstring>

#include "engine/archdb/filer.h"
#include "engine/archtable/archlist.h"
#include "engine/archtable/archlog.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "unitext/unitext.h"

namespace ArchiveDirectory {

namespace {

constexpr uint32_t kSearchReadBlockFlags = 0x10000000;

void Candidates(CComputer* comp, list<CPartition*>& out) {
  for (int pass = 0; pass < 2; ++pass) {
    for (CDisk* d = comp->GetFirstDisk(); d; d = comp->GetNextDisk(d)) {
      for (CPartition* p = d->GetFirstNotFreePartitionEx(); p;
           p = d->GetNextNotFreePartitionEx(p)) {
        // NTFS and FAT32 volumes first, the hidden backup partitions after.
        const bool bk = p->IsBackupKist();
        const bool volume = !bk && !p->IsExtended() && (p->IsNTFS() || p->IsFAT32());
        if (pass == 0 ? volume : bk) out.push_back(p);
      }
    }
  }
}

}  // namespace

// Whether the resolved location's path names an existing file (found) on
// the candidate, through it unless the location is a host path.
bool CFiler::ProbeFile(CPartition* part, bool* isFile) {
  char path[kFilerTextRoom];
  if (!*GetFilePath(path)) return false;
  CPathSearcher probe(path);
  if (!IsMounted()) probe.setOMVL(part);
  *isFile = probe.find() && probe.is_file();
  return true;
}

bool CFiler::SearchLocation(bool forWriting) {
  if (m_searching) return false;
  CStubMan* man = stubGetMan(0);
  CComputer* comp = man ? man->GetComputer() : nullptr;
  if (!comp) return false;
  NowSearching guard(m_searching);

  list<CPartition*> candidates;
  Candidates(comp, candidates);
  char saved[kFilerTextRoom];
  std::memcpy(saved, m_location, sizeof saved);
  auto restore = [&]() {
    std::memcpy(m_location, saved, sizeof saved);
    m_volume = nullptr;
  };

  // File pass: an existing file on any candidate.
  for (CPartition* part : candidates) {
    bool isFile = false;
    if (!FormatLocation(part) || !ProbeFile(part, &isFile)) {
      restore();
      continue;
    }
    if (isFile) {
      if ((forWriting ? openForWrite() : openForRead()) == 0) return true;
    } else {
      logprintf("Archive DB file searching failure `%s/%s`\n", m_location, m_name);
    }
    restore();
  }
  if (!forWriting) return false;

  // Folder pass: an existing folder, unless the search location names a
  // partition root (m_location holds the search location again here).
  if (!IsRootLocation()) {
    for (CPartition* part : candidates) {
      if (!FormatLocation(part)) {
        restore();
        continue;
      }
      CPathSearcher probe(SkipPrefix());
      if (!IsMounted()) probe.setOMVL(part);
      if (probe.find() && !probe.is_file()) {
        if (openForWrite() == 0) return true;
      } else {
        logprintf("Archive DB folder searching failure `%s`\n", m_location);
      }
      restore();
    }
  }

  // Last pass: the first candidate where the file can be made.
  for (CPartition* part : candidates) {
    if (FormatLocation(part) && openForWrite() == 0) return true;
    restore();
  }
  return false;
}

CPathSearcher::CPathSearcher(const char* path) {
  m_path[0] = 0;
  setPath(path);
}

void CPathSearcher::setPath(const char* path) {
  std::memset(m_path, 0, sizeof m_path);
  if (!path) return;
  if (utf8stoutf16s(nullptr, path, 0) >= 0)
    utf8stombs(m_path, path, sizeof m_path - 1);
  else
    std::strncpy(m_path, path, sizeof m_path - 1);
}

bool CPathSearcher::omvl_find() {
  std::memset(&m_info, 0, sizeof m_info);
  OMVL::CRWBlock* block = m_volume->GetVolumeRWBlock(kSearchReadBlockFlags);
  if (!block) return false;
  m_findHandle = nullptr;
  const uint32_t rc = OMVLFindFirst(block, OMVL_NAME_UTF8, m_path, &m_info, &m_findHandle);
  if (rc == 0 && m_findHandle) OMVLFindClose(m_findHandle);
  m_findHandle = nullptr;
  m_volume->ReleaseVolumeRWBlock();
  return rc == 0;
}

bool CPathSearcher::omvl_is_file() const {
  return (uint32_t(m_info.attributes) & OMVL::FILE_ATTRIBUTE_FOLDER) == 0;
}

bool CPathSearcher::find() {
  if (m_volume) return omvl_find();
  return ::stat(m_path, &m_stat) == 0;
}

bool CPathSearcher::is_file() const {
  if (m_volume) return omvl_is_file();
  return !S_ISDIR(m_stat.st_mode);
}

}  // namespace ArchiveDirectory
