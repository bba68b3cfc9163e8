// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/ntfs/ntfs_volume.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compat/omvl/omvl_checknotes.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/ntfs/ntfs_attrflags.h"
#include "compat/omvl/src/ntfs/ntfs_boot.h"
#include "compat/omvl/src/ntfs/ntfs_device.h"
#include "compat/omvl/src/ntfs/ntfs_file.h"
#include "compat/omvl/src/ntfs/ntfs_handles.h"
#include "compat/omvl/src/ntfs/ntfs_names.h"
#include "compat/omvl/src/ntfs/ntfs_rwblock.h"
#include "compat/omvl/src/ntfs/ntfs_walk.h"
#include "compat/omvl/src/ntfs/ntfs_writeorder.h"

namespace omvl {

using namespace OMVL;

uint32_t NtfsErrnoToStatus(int err, uint32_t fallback) {
  switch (err) {
    case ENOENT:
      return OMVL_E_NOT_FOUND;
    case EEXIST:
      return OMVL_E_EXISTS;
    case ENOSPC:
      return OMVL_E_NO_SPACE;
    case ENOMEM:
      return OMVL_E_NO_MEMORY;
    case EROFS:
    case EACCES:
    case EPERM:
      return OMVL_E_ACCESS_DENIED;
    case ENOTEMPTY:
    case EBUSY:
      return OMVL_E_FILE_ACCESS;
    case EISDIR:
      return OMVL_E_IS_FOLDER;
    case ENOTDIR:
    case ENAMETOOLONG:
      return OMVL_E_INVALID_PATH;
    case EINVAL:
      return OMVL_E_BAD_PARAMETER;
    case EOPNOTSUPP:
      return OMVL_E_NOT_SUPPORTED;
    default:
      return fallback;
  }
}

// ---------------------------------------------------------------------------
// Inode table

NtfsInodeRef& NtfsInodeRef::operator=(NtfsInodeRef&& other) noexcept {
  if (this != &other) {
    reset();
    m_volume = other.m_volume;
    m_ni = other.m_ni;
    other.m_volume = nullptr;
    other.m_ni = nullptr;
  }
  return *this;
}

uint32_t NtfsInodeRef::reset() {
  uint32_t rc = 0;
  if (m_ni && m_volume) rc = m_volume->ReleaseInode(m_ni);
  m_ni = nullptr;
  m_volume = nullptr;
  return rc;
}

ntfs_inode* NtfsInodeRef::surrender() {
  if (!m_ni || !m_volume) return nullptr;
  ntfs_inode* ni = m_volume->SurrenderInode(m_ni);
  if (ni) {
    m_ni = nullptr;
    m_volume = nullptr;
  }
  return ni;
}

uint32_t NtfsVolume::OpenInode(uint64_t mftNo, NtfsInodeRef* ref) {
  auto it = m_inodes.find(mftNo);
  if (it != m_inodes.end()) {
    ++it->second.refs;
    *ref = NtfsInodeRef(this, it->second.ni);
    return 0;
  }
  ntfs_inode* ni = ntfs_inode_open(m_vol, static_cast<MFT_REF>(mftNo));
  if (!ni) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  m_inodes[mftNo] = Shared{ni, 1};
  *ref = NtfsInodeRef(this, ni);
  return 0;
}

uint32_t NtfsVolume::ReleaseInode(ntfs_inode* ni) {
  auto it = m_inodes.find(ni->mft_no);
  if (it == m_inodes.end() || it->second.ni != ni) return OMVL_E_BAD_STATE;
  if (--it->second.refs > 0) return 0;
  m_inodes.erase(it);
  return NtfsCloseInode(ni);
}

bool NtfsVolume::IsExclusive(ntfs_inode* ni) const {
  auto it = m_inodes.find(ni->mft_no);
  return it != m_inodes.end() && it->second.ni == ni && it->second.refs == 1;
}

ntfs_inode* NtfsVolume::SurrenderInode(ntfs_inode* ni) {
  auto it = m_inodes.find(ni->mft_no);
  if (it == m_inodes.end() || it->second.ni != ni || it->second.refs != 1) return nullptr;
  m_inodes.erase(it);
  return ni;
}

// ---------------------------------------------------------------------------
// Mount

uint32_t NtfsVolume::Mount(BlockDev& dev, bool forWrite, std::unique_ptr<NtfsVolume>* out) {
  std::unique_ptr<NtfsVolume> volume(new (std::nothrow) NtfsVolume(dev, forWrite));
  if (!volume) return OMVL_E_NO_MEMORY;
  uint32_t rc = volume->DoMount();
  if (rc) return rc;
  *out = std::move(volume);
  return 0;
}

uint32_t NtfsVolume::DoMount() {
  const bool rw = m_forWrite && !NtfsBlockIsReadOnly(m_dev);
  m_writeRefusal = rw ? 0 : OMVL_E_ACCESS_DENIED;
  ntfs_device* device = NtfsDeviceAlloc(m_dev, !rw);
  if (!device) return OMVL_E_NO_MEMORY;
  ntfs_volume* vol = ntfs_device_mount(device, rw ? NTFS_MNT_NONE : NTFS_MNT_RDONLY);
  if (!vol && rw && (errno == EPERM || errno == EOPNOTSUPP)) {
    // Windows still owns the volume's state (hibernation, fast start-up,
    // unreplayed journal): reading is safe, writing is not.
    const uint32_t reason = errno == EOPNOTSUPP ? OMVL_E_JOURNAL_NOT_EMPTY : OMVL_E_ACCESS_DENIED;
    vol = ntfs_device_mount(device, NTFS_MNT_RDONLY);
    if (vol) m_writeRefusal = reason;
  }
  if (!vol && rw && std::strstr(NtfsLastLibraryError(), "Failed to load $MFTMirr") &&
      PointBootAtMirror() == 0)
    vol = ntfs_device_mount(device, NTFS_MNT_NONE);
  if (!vol && rw && errno == EIO &&
      std::strstr(NtfsLastLibraryError(), "$MFTMirr does not match")) {
    // The library refuses a mirror that differs from $MFT. Where every
    // mirrored record of $MFT is whole, rewriting the mirror from it loses
    // nothing (ntfsfix does the same); Check reports it as mended.
    const uint32_t rc = RepairMirror(device);  // takes the device
    device = NtfsDeviceAlloc(m_dev, false);
    if (!device) return OMVL_E_NO_MEMORY;
    if (rc) {
      NtfsDeviceFree(device);
      return rc;
    }
    vol = ntfs_device_mount(device, NTFS_MNT_NONE);
  }
  if (!vol && !rw && std::strstr(NtfsLastLibraryError(), "Failed to load $MFTMirr") &&
      ShowBootAtMirror(device) == 0)
    vol = ntfs_device_mount(device, NTFS_MNT_RDONLY);
  if (!vol && !rw && errno == EIO &&
      std::strstr(NtfsLastLibraryError(), "$MFTMirr does not match")) {
    if (ShowMirrorMended(device) == 0)
      vol = ntfs_device_mount(device, NTFS_MNT_RDONLY);
    else
      errno = EIO;  // the library's own answer, as without the look
  }
  if (!vol) {
    const int err = errno;
    NtfsDeviceFree(device);
    Trace("ntfs: mount failed: %s\n", NtfsLastLibraryError());
    if (err == EINVAL) return OMVL_E_UNKNOWN_FS;
    // Damaged metadata: the volume is there, but not in a state to use.
    if (err == EIO) return OMVL_E_BAD_STATE;
    return NtfsErrnoToStatus(err, OMVL_E_READ_DATA);
  }
  m_vol = vol;
  if (rw && !m_writeRefusal) MendBootCopy();
  return 0;
}

// The boot sector and its copy are written one after the other
// (NtfsWriteBoot), and where the boot sector names a moved $MFT it goes
// first: cut between the two, the copy still names the old place. The
// volume was mounted by the boot sector, so it is the one to follow. A
// copy that is no NTFS boot sector at all is not a gap of ours and is
// left for the check to report.
void NtfsVolume::MendBootCopy() {
  NtfsBootInfo boot;
  if (NtfsReadBoot(m_dev, &boot) != 0) return;
  NTFS_BOOT_SECTOR copy;
  bool found = false;
  if (NtfsReadBootCopy(m_dev, boot, &copy, &found) != 0 || !found || NtfsIsBootCopy(boot.raw, copy))
    return;
  if (uint32_t rc = NtfsWriteBoot(m_dev, boot.raw, boot.sectors)) {
    Trace("ntfs: the boot sector's copy could not be brought in step (0x%x)\n", rc);
    return;
  }
  m_mountFindings.push_back(kFindingBootCopyBehind);
}

uint32_t NtfsVolume::RepairMirror(ntfs_device* device) {
  ntfs_volume* vol = ntfs_volume_startup(device, NTFS_MNT_NONE);
  if (!vol) {
    const int err = errno;
    NtfsDeviceFree(device);
    return NtfsErrnoToStatus(err, OMVL_E_READ_DATA);
  }
  const uint32_t rs = vol->mft_record_size;
  const int count = vol->mftmirr_size;
  std::vector<uint8_t> mft(static_cast<size_t>(count) * rs), mirr(mft.size());
  const s64 want = static_cast<s64>(mft.size());
  uint32_t rc = 0;
  if (ntfs_attr_pread(vol->mft_na, 0, want, mft.data()) != want) rc = OMVL_E_READ_DATA;
  if (!rc && ntfs_attr_pread(vol->mftmirr_na, 0, want, mirr.data()) != want)
    mirr.assign(mft.size(), 0);
  int differing = 0;
  for (int i = 0; i < count && !rc; ++i) {
    const size_t off = static_cast<size_t>(i) * rs;
    std::vector<uint8_t> check(mft.begin() + off, mft.begin() + off + rs);
    auto* m = reinterpret_cast<MFT_RECORD*>(check.data());
    if (!ntfs_is_file_record(m->magic) ||
        ntfs_mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(m), rs)) {
      rc = OMVL_E_BAD_STATE;  // $MFT itself is damaged: not ours to guess
      break;
    }
    if (std::memcmp(&mft[off], &mirr[off], rs) != 0) ++differing;
  }
  if (!rc && differing) {
    if (ntfs_attr_pwrite(vol->mftmirr_na, 0, want, mft.data()) != want)
      rc = OMVL_E_WRITE;
    else
      m_mountFindings.push_back("$MFTMirr differed from $MFT in " + std::to_string(differing) +
                                " records: rewritten from $MFT");
  }
  // A volume that only started up is released like a mounted one.
  NtfsUnmount(vol);
  if (!rc) m_dev.flush();
  if (rc == OMVL_E_BAD_STATE) Trace("ntfs: $MFT records are damaged; the mirror is left alone\n");
  return rc;
}

// Every new file may change $MFT's own record (its table grows), and a
// shrink rewrites the records of the tables it moves ($LogFile, $Volume,
// $MFTMirr), so a cut between a record and its copy leaves the mirror a
// record behind ($MFT is always written first). Opened for reading, such
// a volume is shown as the next mount for writing will mend it, so that a
// look at the disk after a cut (the program's scan) finds the volume and
// its files; the disk is left as it is and a check still reports it. A
// mirror whose $MFT records are not whole, or that differs in another
// record elsewhere than in its runlists, is not ours to explain: it is
// refused as before.
namespace {

// Whether a whole record (fixed up) and its copy as the disk holds it
// differ only where a table that moved changes a record: in the runlists
// and sizes of its non-resident attributes (and the record's header). A
// resident value (a name, a time, the volume's flags) that differs is
// damage, not a cut.
bool VolumeRecordsDifferInRunsAlone(const std::vector<uint8_t>& whole, std::vector<uint8_t> copy) {
  const uint32_t rs = static_cast<uint32_t>(whole.size());
  auto* b = reinterpret_cast<MFT_RECORD*>(copy.data());
  if (!ntfs_is_file_record(b->magic) ||
      ntfs_mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(b), rs))
    return false;
  const auto* a = reinterpret_cast<const MFT_RECORD*>(whole.data());
  const uint32_t usedA = std::min(le32_to_cpu(a->bytes_in_use), rs);
  const uint32_t usedB = std::min(le32_to_cpu(b->bytes_in_use), rs);
  uint32_t offA = le16_to_cpu(a->attrs_offset), offB = le16_to_cpu(b->attrs_offset);
  while (offA + 8 <= usedA && offB + 8 <= usedB) {
    const auto* x = reinterpret_cast<const ATTR_RECORD*>(whole.data() + offA);
    const auto* y = reinterpret_cast<const ATTR_RECORD*>(copy.data() + offB);
    if (x->type != y->type) return false;
    if (x->type == AT_END) return true;
    const uint32_t lenX = le32_to_cpu(x->length), lenY = le32_to_cpu(y->length);
    if (lenX < 16 || lenY < 16 || offA + lenX > usedA || offB + lenY > usedB) return false;
    if (x->non_resident != y->non_resident || x->name_length != y->name_length) return false;
    if (!x->non_resident && (lenX != lenY || std::memcmp(x, y, lenX) != 0)) return false;
    offA += lenX;
    offB += lenY;
  }
  return false;
}

}  // namespace

uint32_t NtfsVolume::ShowMirrorMended(ntfs_device* device) {
  ntfs_device* look = NtfsDeviceAlloc(m_dev, true);
  if (!look) return OMVL_E_NO_MEMORY;
  ntfs_volume* vol = ntfs_volume_startup(look, NTFS_MNT_RDONLY);
  if (!vol) {
    NtfsDeviceFree(look);
    return OMVL_E_BAD_STATE;
  }
  const uint32_t rs = vol->mft_record_size;
  const int count = vol->mftmirr_size;
  std::vector<uint8_t> mft(static_cast<size_t>(count) * rs);
  const s64 want = static_cast<s64>(mft.size());
  uint32_t rc = ntfs_attr_pread(vol->mft_na, 0, want, mft.data()) == want ? 0 : OMVL_E_READ_DATA;
  std::vector<uint8_t> mirr(mft.size());
  if (!rc && ntfs_attr_pread(vol->mftmirr_na, 0, want, mirr.data()) != want) rc = OMVL_E_READ_DATA;
  // Each record of $MFT that differs must be whole: it is what the mirror
  // is shown as. $MFT's own record may differ anywhere (a new file grows
  // the table); another only where a moved table changes it.
  for (int i = 0; i < count && !rc; ++i) {
    const size_t off = static_cast<size_t>(i) * rs;
    if (std::memcmp(&mft[off], &mirr[off], rs) == 0) continue;
    std::vector<uint8_t> check(mft.begin() + off, mft.begin() + off + rs);
    auto* m = reinterpret_cast<MFT_RECORD*>(check.data());
    const bool whole = ntfs_is_file_record(m->magic) &&
                       !ntfs_mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(m), rs);
    const bool explained =
        whole &&
        (i == 0 || VolumeRecordsDifferInRunsAlone(
                       check, std::vector<uint8_t>(mirr.begin() + off, mirr.begin() + off + rs)));
    if (!explained) rc = OMVL_E_BAD_STATE;
  }
  // The library reads the mirror as one run from its first cluster.
  const LCN lcn = rc ? -1 : ntfs_attr_vcn_to_lcn(vol->mftmirr_na, 0);
  if (!rc && lcn < 0) rc = OMVL_E_BAD_STATE;
  const uint64_t at = rc ? 0 : static_cast<uint64_t>(lcn) << vol->cluster_size_bits;
  NtfsUnmount(vol);
  if (rc) return rc;
  NtfsDeviceOverlay(device, at, std::move(mft));
  m_mirrorShown = true;
  Trace("ntfs: $MFTMirr differs from $MFT: read as $MFT gives it until a mount for writing\n");
  return 0;
}

// A shrink that moves $MFTMirr writes $MFT's record of it first and the
// boot sector's pointer to it after (two places, no order without a gap):
// cut between the two, the library refuses the volume, as the mirror it
// finds through the record does not start where the boot sector says. The
// record was written after the mirror's new copy was whole and flushed,
// so it is the one to follow; the boot sector's pointer is only a way to
// the mirror when $MFT cannot be read, and following the record loses
// nothing. Anything else is not a gap of ours and is left alone.
uint32_t NtfsVolume::PointBootAtMirror() {
  NtfsBootInfo boot;
  NTFS_BOOT_SECTOR raw;
  if (uint32_t rc = BootFollowingMirrorRecord(&boot, &raw)) return rc;
  if (uint32_t rc = NtfsWriteBoot(m_dev, raw, boot.sectors)) return rc;
  if (uint32_t rc = m_dev.flush()) return rc;
  m_mountFindings.push_back("The boot sector named $MFTMirr at cluster " +
                            std::to_string(boot.mftMirrLcn) + ", $MFT at cluster " +
                            std::to_string(sle64_to_cpu(raw.mftmirr_lcn)) +
                            ": the boot sector now follows $MFT");
  return 0;
}

// Opened for reading, a volume cut in that gap is shown with the boot
// sector the next mount for writing gives it, so that the program's scan
// after the cut finds the volume and its files (and its next operation
// mends it); the disk is left as it is and a check still reports it.
uint32_t NtfsVolume::ShowBootAtMirror(ntfs_device* device) {
  NtfsBootInfo boot;
  NTFS_BOOT_SECTOR raw;
  if (uint32_t rc = BootFollowingMirrorRecord(&boot, &raw)) return rc;
  std::vector<uint8_t> sector(boot.sectorSize);
  if (uint32_t rc = m_dev.read(0, sector.data(), sector.size())) return rc;
  std::memcpy(sector.data(), &raw, sizeof raw);
  NtfsDeviceOverlay(device, 0, std::move(sector));
  m_mirrorShown = true;
  Trace("ntfs: the boot sector names another $MFTMirr than $MFT: read as $MFT gives it\n");
  return 0;
}

// The boot sector as it is and as it names the mirror that $MFT's record
// of $MFTMirr names, where only that differs.
uint32_t NtfsVolume::BootFollowingMirrorRecord(NtfsBootInfo* found, NTFS_BOOT_SECTOR* fixed) {
  NtfsBootInfo& boot = *found;
  if (uint32_t rc = NtfsReadBoot(m_dev, &boot)) return rc;
  const int8_t perRecord = boot.raw.clusters_per_mft_record;
  const uint32_t size = perRecord > 0 ? static_cast<uint32_t>(perRecord) * boot.clusterSize
                                      : 1u << static_cast<unsigned>(-perRecord);
  if (size < 512 || size > 65536) return OMVL_E_BAD_STATE;
  // Record 1 within the first run of $MFT, which record 0 describes.
  std::vector<uint8_t> rec(2 * static_cast<size_t>(size));
  if (uint32_t rc = m_dev.read(boot.mftLcn * boot.clusterSize, rec.data(), rec.size())) return rc;
  auto firstRun = [&](MFT_RECORD* m, s64* runLcn, s64* runLength) {
    if (!ntfs_is_file_record(m->magic) ||
        ntfs_mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(m), size))
      return false;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(m);
    const uint32_t used = std::min<uint32_t>(le32_to_cpu(m->bytes_in_use), size);
    for (uint32_t off = le16_to_cpu(m->attrs_offset); off + 72 <= used;) {
      const auto* a = reinterpret_cast<const ATTR_RECORD*>(base + off);
      const uint32_t length = le32_to_cpu(a->length);
      if (a->type == AT_END || length < 16 || off + length > used) return false;
      if (a->type == AT_DATA && a->name_length == 0 && a->non_resident && a->lowest_vcn == 0) {
        const uint32_t mp = off + le16_to_cpu(a->mapping_pairs_offset);
        if (mp >= off + length) return false;
        const uint8_t head = base[mp];
        const unsigned lenBytes = head & 0xF, lcnBytes = head >> 4;
        if (!lenBytes || !lcnBytes || lenBytes > 8 || lcnBytes > 8 ||
            mp + 1 + lenBytes + lcnBytes > off + length)
          return false;
        uint64_t len = 0, at = 0;
        for (unsigned i = 0; i < lenBytes; ++i)
          len |= static_cast<uint64_t>(base[mp + 1 + i]) << (8 * i);
        for (unsigned i = 0; i < lcnBytes; ++i)
          at |= static_cast<uint64_t>(base[mp + 1 + lenBytes + i]) << (8 * i);
        if (base[mp + lenBytes + lcnBytes] & 0x80) return false;  // a negative first LCN
        *runLcn = static_cast<s64>(at);
        *runLength = static_cast<s64>(len);
        return true;
      }
      off += length;
    }
    return false;
  };
  s64 mftLcn = 0, mftRun = 0, mirrLcn = 0, mirrRun = 0;
  auto* mft = reinterpret_cast<MFT_RECORD*>(rec.data());
  auto* mirr = reinterpret_cast<MFT_RECORD*>(rec.data() + size);
  if (!firstRun(mft, &mftLcn, &mftRun) || static_cast<uint64_t>(mftLcn) != boot.mftLcn ||
      static_cast<uint64_t>(mftRun) * boot.clusterSize < 2ull * size ||
      !firstRun(mirr, &mirrLcn, &mirrRun) || static_cast<uint64_t>(mirrLcn) >= boot.clusters ||
      static_cast<uint64_t>(mirrLcn) == boot.mftMirrLcn)
    return OMVL_E_BAD_STATE;
  *fixed = boot.raw;
  fixed->mftmirr_lcn = cpu_to_sle64(mirrLcn);
  return 0;
}

void NtfsVolume::DoUnmount() {
  for (NtfsFile* file : std::set<NtfsFile*>(m_files)) file->Detach();
  m_files.clear();
  for (auto& [mftNo, shared] : m_inodes) NtfsCloseInode(shared.ni);
  m_inodes.clear();
  if (m_vol) NtfsUnmount(m_vol);
  m_vol = nullptr;
}

uint32_t NtfsVolume::Remount() {
  if (!m_files.empty() || !m_inodes.empty()) return OMVL_E_FILE_ACCESS;
  if (m_vol && NtfsUnmount(m_vol)) {
    m_vol = nullptr;
    DoMount();
    return OMVL_E_WRITE;
  }
  m_vol = nullptr;
  return DoMount();
}

NtfsVolume::~NtfsVolume() { DoUnmount(); }

uint32_t NtfsVolume::WritableCheck() const {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  return m_writeRefusal;
}

// ---------------------------------------------------------------------------
// Volume information

uint64_t NtfsVolume::ClearBitsPastEnd() {
  ntfs_attr* bmp = m_vol->lcnbmp_na;
  const uint64_t clusters = static_cast<uint64_t>(m_vol->nr_clusters);
  if (!bmp || bmp->data_size <= 0 || static_cast<uint64_t>(bmp->data_size) * 8 <= clusters)
    return 0;
  const s64 from = static_cast<s64>(clusters / 8);
  std::vector<uint8_t> tail(static_cast<size_t>(bmp->data_size - from));
  if (ntfs_attr_pread(bmp, from, static_cast<s64>(tail.size()), tail.data()) !=
      static_cast<s64>(tail.size()))
    return 0;
  uint64_t clear = 0;
  for (uint64_t bit = clusters % 8; bit < tail.size() * 8; ++bit)
    if (!(tail[bit / 8] & (1u << (bit % 8)))) ++clear;
  return clear;
}

uint32_t NtfsVolume::GetInfo(FsInfo* info) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  NtfsBootInfo boot;
  if (uint32_t rc = NtfsReadBoot(m_dev, &boot)) return rc;
  if (ntfs_volume_get_free_space(m_vol)) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  info->kind = FsKind::Ntfs;
  info->totalClusters = static_cast<uint64_t>(m_vol->nr_clusters);
  info->freeClusters = static_cast<uint64_t>(m_vol->free_clusters);
  // The library counts the clear bits of the whole $Bitmap. A grow clears
  // the bits of its new clusters before the boot sector counts them (a grow
  // cut off there leaves them clear past the volume's end): those are no
  // free clusters of this volume.
  const uint64_t beyond = ClearBitsPastEnd();
  info->freeClusters = info->freeClusters > beyond ? info->freeClusters - beyond : 0;
  info->clusterSize = m_vol->cluster_size;
  info->firstClusterOffset = 0;
  info->serial = le64_to_cpu(boot.raw.volume_serial_number);
  info->dirty = (m_vol->flags & VOLUME_IS_DIRTY) != 0;
  info->label.clear();
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(m_vol->vol_ni, nullptr);
  if (!ctx) return OMVL_E_NO_MEMORY;
  if (!ntfs_attr_lookup(AT_VOLUME_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) &&
      !ctx->attr->non_resident) {
    const ATTR_RECORD* a = ctx->attr;
    const uint32_t len = le32_to_cpu(a->value_length);
    const uint16_t off = le16_to_cpu(a->value_offset);
    if (off + static_cast<uint64_t>(len) <= le32_to_cpu(a->length)) {
      std::u16string name(len / 2, u'\0');
      std::memcpy(name.data(), reinterpret_cast<const uint8_t*>(a) + off, name.size() * 2);
      info->label = NtfsUtf16ToUtf8(name.data(), name.size());
    }
  }
  ntfs_attr_put_search_ctx(ctx);
  return 0;
}

uint32_t NtfsVolume::SetLabel(const std::string& label) {
  if (uint32_t rc = WritableCheck()) return rc;
  std::u16string name;
  if (!NtfsUtf8ToUtf16(label, &name) || name.size() > 128) return OMVL_E_BAD_PARAMETER;
  std::vector<ntfschar> le(name.begin(), name.end());
  for (auto& c : le) c = cpu_to_le16(c);
  if (ntfs_volume_rename(m_vol, le.data(), static_cast<int>(le.size())))
    return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  return m_dev.flush();
}

uint32_t NtfsVolume::SetSerial(uint64_t serial) {
  if (uint32_t rc = WritableCheck()) return rc;
  NtfsBootInfo boot;
  if (uint32_t rc = NtfsReadBoot(m_dev, &boot)) return rc;
  NTFS_BOOT_SECTOR raw = boot.raw;
  raw.volume_serial_number = cpu_to_le64(serial);
  return NtfsWriteBoot(m_dev, raw, boot.sectors);
}

uint32_t NtfsVolume::SetDirty(bool dirty) {
  if (uint32_t rc = WritableCheck()) return rc;
  le16 flags = m_vol->flags;
  if (dirty)
    flags |= VOLUME_IS_DIRTY;
  else
    flags &= ~VOLUME_IS_DIRTY;
  if (ntfs_volume_write_flags(m_vol, flags)) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  return m_dev.flush();
}

uint32_t NtfsVolume::Flush() {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  uint32_t rc = 0;
  for (auto& [mftNo, shared] : m_inodes)
    if (NInoDirty(shared.ni) && ntfs_inode_sync(shared.ni) && !rc)
      rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  if (!m_writeRefusal) {
    const uint32_t frc = m_dev.flush();
    if (!rc) rc = frc;
  }
  return rc;
}

uint32_t NtfsVolume::GetUsedBitmap(std::vector<uint8_t>* bits) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  const uint64_t clusters = static_cast<uint64_t>(m_vol->nr_clusters);
  bits->assign((clusters + 7) / 8, 0);
  const s64 got =
      ntfs_attr_pread(m_vol->lcnbmp_na, 0, static_cast<s64>(bits->size()), bits->data());
  if (got != static_cast<s64>(bits->size())) return OMVL_E_READ_DATA;
  if (clusters % 8) bits->back() &= static_cast<uint8_t>((1u << (clusters % 8)) - 1);
  return 0;
}

// The system files' streams (records 0 to 15 but $BadClus, whose $Bad
// stream names the bad clusters, not structures) and the index and
// attribute-list blocks of every record; the data streams of files stay
// out.
uint32_t NtfsVolume::GetMetadataBitmap(std::vector<uint8_t>* bits) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  const uint64_t clusters = static_cast<uint64_t>(m_vol->nr_clusters);
  bits->assign((clusters + 7) / 8, 0);
  auto keep = [](uint64_t mftNo, const MFT_RECORD* m, const ATTR_RECORD* a) {
    const uint64_t base = m->base_mft_record ? MREF_LE(m->base_mft_record) : mftNo;
    if (base < FILE_first_user && base != FILE_BadClus) return true;
    return a->type == AT_INDEX_ALLOCATION || a->type == AT_ATTRIBUTE_LIST ||
           (a->type == AT_BITMAP && (m->flags & MFT_RECORD_IS_DIRECTORY));
  };
  auto walk = [&](uint64_t mftNo, MFT_RECORD* m, ATTR_RECORD* a) {
    if (!a->non_resident || !keep(mftNo, m, a)) return true;
    runlist_element* rl = ntfs_mapping_pairs_decompress(m_vol, a, nullptr);
    if (!rl) return true;
    for (runlist_element* r = rl; r->length; ++r) {
      if (r->lcn < 0) continue;
      const uint64_t lcn = static_cast<uint64_t>(r->lcn);
      for (uint64_t k = lcn; k < lcn + static_cast<uint64_t>(r->length) && k < clusters; ++k)
        (*bits)[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
    }
    free(rl);
    return true;
  };
  return NtfsWalkAttributes(m_vol, walk, nullptr, nullptr);
}

uint32_t NtfsVolume::Extents(const std::string& path, std::vector<FileExtent>* extents) {
  extents->clear();
  NtfsInodeRef ref;
  if (uint32_t rc = Resolve(path, &ref)) return rc;
  if (ref->mrec->flags & MFT_RECORD_IS_DIRECTORY) return OMVL_E_IS_FOLDER;
  ntfs_attr* na = ntfs_attr_open(ref.get(), AT_DATA, AT_UNNAMED, 0);
  if (!na) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  uint32_t rc = 0;
  // Resident data has no clusters of its own.
  if (NAttrNonResident(na) && na->allocated_size > 0) {
    if (ntfs_attr_map_whole_runlist(na)) {
      rc = NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
    } else {
      for (const runlist_element* r = na->rl; r && r->length; ++r) {
        if (r->lcn < LCN_HOLE) {
          // A run the mapped list cannot place: the list is damaged.
          rc = OMVL_E_DAMAGED_FS;
          break;
        }
        const uint64_t cluster = r->lcn == LCN_HOLE ? kSparseRun : static_cast<uint64_t>(r->lcn);
        extents->push_back({cluster, static_cast<uint64_t>(r->length)});
      }
    }
  }
  ntfs_attr_close(na);
  if (rc) extents->clear();
  return rc;
}

// ---------------------------------------------------------------------------
// Paths

uint32_t NtfsVolume::Lookup(ntfs_inode* dir, const std::u16string& name, uint64_t* mftNo) {
  if (name.empty() || name.size() > NTFS_MAX_NAME_LEN) return OMVL_E_INVALID_PATH;
  std::vector<ntfschar> le(name.begin(), name.end());
  for (auto& c : le) c = cpu_to_le16(c);
  errno = 0;
  const u64 mref = ntfs_inode_lookup_by_name(dir, le.data(), static_cast<int>(le.size()));
  if (mref != static_cast<u64>(-1)) {
    *mftNo = MREF(mref);
    return 0;
  }
  if (errno && errno != ENOENT) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  // The library matches names of the POSIX namespace (what ntfs-3g
  // creates) only in their own letter case; Windows opens every name
  // whatever its case. The index sorts names by their upper case first,
  // so every spelling of the name follows the all-upper-case one.
  std::vector<ntfschar> upper(le);
  ntfs_name_upcase(upper.data(), static_cast<u32>(upper.size()), m_vol->upcase, m_vol->upcase_len);
  const size_t keyLen = sizeof(FILE_NAME_ATTR) + upper.size() * sizeof(ntfschar);
  std::vector<uint8_t> keyBuf(keyLen, 0);
  auto* key = reinterpret_cast<FILE_NAME_ATTR*>(keyBuf.data());
  key->file_name_length = static_cast<u8>(upper.size());
  key->file_name_type = FILE_NAME_POSIX;
  std::memcpy(key->file_name, upper.data(), upper.size() * sizeof(ntfschar));
  ntfs_index_context* ictx = ntfs_index_ctx_get(dir, NTFS_INDEX_I30, 4);
  if (!ictx) return OMVL_E_NO_MEMORY;
  uint32_t rc = OMVL_E_NOT_FOUND;
  errno = 0;
  const int found = ntfs_index_lookup(key, static_cast<int>(keyLen), ictx);
  if (found == 0 || errno == ENOENT) {
    INDEX_ENTRY* ie = ictx->entry;
    for (int steps = 0; ie && steps < 256; ++steps) {
      if (!(ie->ie_flags & INDEX_ENTRY_END)) {
        // The key is packed in the entry: work on a copy of its name.
        const auto* fn = reinterpret_cast<const uint8_t*>(ie) + offsetof(INDEX_ENTRY, key);
        const u8 len = fn[offsetof(FILE_NAME_ATTR, file_name_length)];
        std::vector<ntfschar> entryName(len);
        std::memcpy(entryName.data(), fn + offsetof(FILE_NAME_ATTR, file_name),
                    len * sizeof(ntfschar));
        if (ntfs_names_are_equal(entryName.data(), len, le.data(), static_cast<u32>(le.size()),
                                 IGNORE_CASE, m_vol->upcase, m_vol->upcase_len)) {
          *mftNo = MREF_LE(ie->indexed_file);
          rc = 0;
          break;
        }
        if (ntfs_names_full_collate(entryName.data(), len, upper.data(),
                                    static_cast<u32>(upper.size()), IGNORE_CASE, m_vol->upcase,
                                    m_vol->upcase_len) > 0)
          break;  // past every spelling of the name
      }
      ie = ntfs_index_next(ie, ictx);
    }
  } else if (errno) {
    rc = NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  }
  ntfs_index_ctx_put(ictx);
  return rc;
}

uint32_t NtfsVolume::Resolve(const std::string& path, NtfsInodeRef* ref) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  std::vector<std::string> parts;
  if (!NtfsSplitPath(path, &parts)) return OMVL_E_INVALID_PATH;
  NtfsInodeRef cur;
  if (uint32_t rc = OpenInode(FILE_root, &cur)) return rc;
  for (const std::string& part : parts) {
    if (!(cur->mrec->flags & MFT_RECORD_IS_DIRECTORY)) return OMVL_E_INVALID_PATH;
    std::u16string name;
    if (!NtfsUtf8ToUtf16(part, &name)) return OMVL_E_BAD_PARAMETER;
    uint64_t mftNo = 0;
    if (uint32_t rc = Lookup(cur.get(), name, &mftNo)) return rc;
    // The volume's own files stay out of reach of file operations.
    if (mftNo < FILE_first_user) return OMVL_E_ACCESS_DENIED;
    NtfsInodeRef next;
    if (uint32_t rc = OpenInode(mftNo, &next)) return rc;
    cur = std::move(next);
  }
  *ref = std::move(cur);
  return 0;
}

uint32_t NtfsVolume::ResolveParent(const std::string& path, NtfsInodeRef* dir,
                                   std::u16string* name) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  std::vector<std::string> parts;
  if (!NtfsSplitPath(path, &parts) || parts.empty()) return OMVL_E_INVALID_PATH;
  if (!NtfsUtf8ToUtf16(parts.back(), name)) return OMVL_E_BAD_PARAMETER;
  if (name->size() > NTFS_MAX_NAME_LEN) return OMVL_E_INVALID_PATH;
  for (char16_t c : *name)
    if (c < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
        c == u'<' || c == u'>' || c == u'|')
      return OMVL_E_INVALID_PATH;
  std::string parent = "/";
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent += parts[i] + "/";
  if (uint32_t rc = Resolve(parent, dir)) return rc;
  if (!((*dir)->mrec->flags & MFT_RECORD_IS_DIRECTORY)) return OMVL_E_INVALID_PATH;
  return 0;
}

namespace {

// The names of ni in the folder parentMftNo: the long one (Win32 or POSIX)
// and the 8.3 one where there is one.
void NamesIn(ntfs_inode* ni, uint64_t parentMftNo, std::string* longName, std::string* shortName) {
  longName->clear();
  shortName->clear();
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) return;
  while (!ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
    const ATTR_RECORD* a = ctx->attr;
    if (a->non_resident) continue;
    const auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(reinterpret_cast<const uint8_t*>(a) +
                                                             le16_to_cpu(a->value_offset));
    if (MREF_LE(fn->parent_directory) != parentMftNo) continue;
    std::u16string name(fn->file_name_length, u'\0');
    for (size_t i = 0; i < name.size(); ++i) name[i] = le16_to_cpu(fn->file_name[i]);
    const std::string utf8 = NtfsUtf16ToUtf8(name.data(), name.size());
    if (fn->file_name_type == FILE_NAME_DOS) {
      *shortName = utf8;
    } else {
      if (fn->file_name_type == FILE_NAME_WIN32_AND_DOS) *shortName = utf8;
      if (longName->empty() || fn->file_name_type != FILE_NAME_POSIX) *longName = utf8;
    }
  }
  ntfs_attr_put_search_ctx(ctx);
}

uint64_t DataSize(ntfs_inode* ni) {
  uint64_t size = 0;
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) return 0;
  if (!ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx))
    size = static_cast<uint64_t>(ntfs_get_attribute_value_length(ctx->attr));
  ntfs_attr_put_search_ctx(ctx);
  return size;
}

}  // namespace

uint32_t NtfsVolume::FillEntry(ntfs_inode* ni, uint64_t parentMftNo, DirEntry* entry) {
  const bool isDir = (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0;
  NamesIn(ni, parentMftNo, &entry->name, &entry->shortName);
  entry->isDir = isDir;
  entry->size = isDir ? 0 : DataSize(ni);
  entry->attributes = (NtfsFileAttributes(ni) & 0xFFFF) | (isDir ? 0x10u : 0u);
  entry->createTime = static_cast<uint64_t>(sle64_to_cpu(ni->creation_time));
  entry->modifyTime = static_cast<uint64_t>(sle64_to_cpu(ni->last_data_change_time));
  entry->accessTime = static_cast<uint64_t>(sle64_to_cpu(ni->last_access_time));
  return 0;
}

// ---------------------------------------------------------------------------
// Files and folders

uint32_t NtfsVolume::Stat(const std::string& path, DirEntry* entry) {
  std::vector<std::string> parts;
  if (!NtfsSplitPath(path, &parts)) return OMVL_E_INVALID_PATH;
  NtfsInodeRef ref;
  if (uint32_t rc = Resolve(path, &ref)) return rc;
  if (parts.empty()) {
    *entry = DirEntry{};
    FillEntry(ref.get(), FILE_root, entry);
    entry->name.clear();
    entry->shortName.clear();
    return 0;
  }
  NtfsInodeRef dir;
  std::u16string name;
  if (uint32_t rc = ResolveParent(path, &dir, &name)) return rc;
  *entry = DirEntry{};
  return FillEntry(ref.get(), dir->mft_no, entry);
}

namespace {

struct ListedName {
  uint64_t mftNo;
  int type;
  std::u16string name;
};

int CollectName(void* context, const ntfschar* name, const int nameLen, const int nameType,
                const s64 /*pos*/, const MFT_REF mref, const unsigned /*dtType*/) {
  auto* names = static_cast<std::vector<ListedName>*>(context);
  ListedName item{MREF(mref), nameType, std::u16string(static_cast<size_t>(nameLen), u'\0')};
  for (int i = 0; i < nameLen; ++i) item.name[static_cast<size_t>(i)] = le16_to_cpu(name[i]);
  names->push_back(std::move(item));
  return 0;
}

}  // namespace

uint32_t NtfsVolume::List(const std::string& folder, std::vector<DirEntry>* entries) {
  entries->clear();
  NtfsInodeRef dir;
  if (uint32_t rc = Resolve(folder, &dir)) return rc;
  if (!(dir->mrec->flags & MFT_RECORD_IS_DIRECTORY)) return OMVL_E_INVALID_PATH;
  std::vector<ListedName> names;
  s64 pos = 0;
  if (ntfs_readdir(dir.get(), &pos, &names, CollectName))
    return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  std::map<uint64_t, std::string> shortNames;
  for (const ListedName& n : names)
    if (n.type == FILE_NAME_DOS)
      shortNames[n.mftNo] = NtfsUtf16ToUtf8(n.name.data(), n.name.size());
  for (const ListedName& n : names) {
    if (n.type == FILE_NAME_DOS || n.mftNo < FILE_first_user) continue;
    // The library's walk reports the folder itself and its parent as "."
    // and ".." first; neither is an entry of the folder (and a caller that
    // walks down would take ".." for a name that climbs out).
    if (n.name == u"." || n.name == u"..") continue;
    NtfsInodeRef ref;
    if (OpenInode(n.mftNo, &ref)) continue;  // a dangling entry is not listed
    DirEntry entry;
    FillEntry(ref.get(), dir->mft_no, &entry);
    entry.name = NtfsUtf16ToUtf8(n.name.data(), n.name.size());
    if (n.type == FILE_NAME_WIN32_AND_DOS)
      entry.shortName = entry.name;
    else if (auto it = shortNames.find(n.mftNo); it != shortNames.end())
      entry.shortName = it->second;
    else
      entry.shortName.clear();
    entries->push_back(std::move(entry));
  }
  return 0;
}

uint32_t NtfsVolume::OpenFile(NtfsInodeRef ref, bool forWrite, std::unique_ptr<FsFile>* file) {
  if (ref->mrec->flags & MFT_RECORD_IS_DIRECTORY) return OMVL_E_IS_FOLDER;
  std::unique_ptr<NtfsFile> f;
  if (uint32_t rc = NtfsFile::Open(this, std::move(ref), forWrite, &f)) return rc;
  *file = std::move(f);
  return 0;
}

uint32_t NtfsVolume::Open(const std::string& path, bool forWrite, std::unique_ptr<FsFile>* file) {
  if (forWrite)
    if (uint32_t rc = WritableCheck()) return rc;
  NtfsInodeRef ref;
  if (uint32_t rc = Resolve(path, &ref)) return rc;
  return OpenFile(std::move(ref), forWrite, file);
}

// A new file or folder (mode S_IFREG or S_IFDIR) named by path, which must
// not exist yet; dir is left holding its parent folder.
uint32_t NtfsVolume::CreateNode(const std::string& path, mode_t mode, NtfsInodeRef* dir,
                                NtfsInodeRef* node) {
  if (uint32_t rc = WritableCheck()) return rc;
  std::u16string name;
  if (uint32_t rc = ResolveParent(path, dir, &name)) return rc;
  uint64_t existing = 0;
  uint32_t rc = Lookup(dir->get(), name, &existing);
  if (rc == 0) return OMVL_E_EXISTS;
  if (rc != OMVL_E_NOT_FOUND) return rc;
  std::vector<ntfschar> le(name.begin(), name.end());
  for (auto& c : le) c = cpu_to_le16(c);
  ntfs_inode* ni = ntfs_create(dir->get(), 0, le.data(), static_cast<u8>(le.size()), mode);
  if (!ni) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  m_inodes[ni->mft_no] = Shared{ni, 1};
  *node = NtfsInodeRef(this, ni);
  return 0;
}

uint32_t NtfsVolume::MakeNode(const std::string& path, bool folder, std::unique_ptr<FsFile>* file) {
  // The new record reaches the disk before the name that points to it
  // (ntfs_writeorder.h): a cut leaves no name without its file.
  NtfsWriteOrder order(m_vol, NtfsChangeKind::TablesOnly);
  NtfsInodeRef dir, ref;
  if (uint32_t rc = CreateNode(path, folder ? S_IFDIR : S_IFREG, &dir, &ref)) return rc;
  order.NamesIn(dir->mft_no);
  uint32_t rc = ntfs_inode_sync(ref.get()) ? NtfsErrnoToStatus(errno, OMVL_E_WRITE) : 0;
  if (folder) {
    const uint32_t rc1 = ref.reset();
    const uint32_t rc2 = dir.reset();
    const uint32_t rc3 = order.Commit();
    return rc ? rc : rc1 ? rc1 : rc2 ? rc2 : rc3;
  }
  if (!rc) rc = dir.reset();
  if (const uint32_t crc = order.Commit(); !rc) rc = crc;
  if (rc) return rc;
  return OpenFile(std::move(ref), true, file);
}

namespace {

// The name as it is spelled in the folder (a lookup may have matched
// another letter case). A record may hold two names in one folder (a
// rename cut between its new name and the removal of the old): the one
// asked for is picked, never the other.
std::u16string SpelledName(ntfs_volume* vol, ntfs_inode* ni, uint64_t parentMftNo,
                           const std::u16string& asked) {
  std::vector<ntfschar> le(asked.begin(), asked.end());
  for (auto& c : le) c = cpu_to_le16(c);
  std::u16string spelled = asked;
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) return spelled;
  while (!ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
    const ATTR_RECORD* a = ctx->attr;
    if (a->non_resident) continue;
    const auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(reinterpret_cast<const uint8_t*>(a) +
                                                             le16_to_cpu(a->value_offset));
    if (MREF_LE(fn->parent_directory) != parentMftNo || fn->file_name_type == FILE_NAME_DOS)
      continue;
    std::vector<ntfschar> name(fn->file_name_length);
    std::memcpy(name.data(),
                reinterpret_cast<const uint8_t*>(fn) + offsetof(FILE_NAME_ATTR, file_name),
                name.size() * sizeof(ntfschar));
    if (!ntfs_names_are_equal(name.data(), name.size(), le.data(), le.size(), IGNORE_CASE,
                              vol->upcase, vol->upcase_len))
      continue;
    spelled.assign(name.size(), u'\0');
    for (size_t i = 0; i < name.size(); ++i) spelled[i] = le16_to_cpu(name[i]);
    // The exact spelling wins over one that differs in case alone.
    if (spelled == asked) break;
  }
  ntfs_attr_put_search_ctx(ctx);
  return spelled;
}

}  // namespace

uint32_t NtfsVolume::RemoveNode(const std::string& path, bool folder) {
  if (uint32_t rc = WritableCheck()) return rc;
  NtfsInodeRef dir;
  std::u16string name;
  if (uint32_t rc = ResolveParent(path, &dir, &name)) return rc;
  NtfsInodeRef ref;
  if (uint32_t rc = Resolve(path, &ref)) return rc;
  const bool isFolder = (ref->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0;
  if (isFolder != folder) return folder ? OMVL_E_INVALID_PATH : OMVL_E_IS_FOLDER;
  if (folder) {
    errno = 0;
    if (ntfs_check_empty_dir(ref.get()))
      return errno == ENOTEMPTY ? OMVL_E_FILE_ACCESS : NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  }
  const std::u16string spelled = SpelledName(m_vol, ref.get(), dir->mft_no, name);
  if (uint32_t rc = DropHalfGivenNames(ref.get())) return rc;
  ntfs_inode* ni = ref.surrender();
  if (!ni) return OMVL_E_FILE_ACCESS;  // open elsewhere
  ntfs_inode* dni = dir.surrender();
  if (!dni) {
    m_inodes[ni->mft_no] = Shared{ni, 1};
    return OMVL_E_FILE_ACCESS;
  }
  std::vector<ntfschar> le(spelled.begin(), spelled.end());
  for (auto& c : le) c = cpu_to_le16(c);
  const uint64_t dirNo = dni->mft_no, mftNo = ni->mft_no;
  {
    NtfsWriteOrder order(m_vol, NtfsChangeKind::Removal);
    order.NamesIn(dirNo);
    // ntfs_delete closes both inodes, whatever its result.
    if (ntfs_delete(m_vol, nullptr, ni, dni, le.data(), static_cast<u8>(le.size())))
      return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
    if (uint32_t rc = order.Commit()) return rc;
  }
  return DropStaleName(dirNo, spelled, mftNo);
}

namespace {

// The value of ni's $FILE_NAME attribute naming it `name` (spelled
// exactly) in the folder dirMftNo; empty when it has none.
std::vector<uint8_t> FileNameIn(ntfs_inode* ni, uint64_t dirMftNo, const std::u16string& name) {
  std::vector<uint8_t> value;
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) return value;
  while (value.empty() &&
         !ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
    const ATTR_RECORD* a = ctx->attr;
    if (a->non_resident) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(a) + le16_to_cpu(a->value_offset);
    const auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(bytes);
    if (MREF_LE(fn->parent_directory) != dirMftNo || fn->file_name_length != name.size() ||
        fn->file_name_type == FILE_NAME_DOS)
      continue;
    bool same = true;
    const uint8_t* chars = bytes + offsetof(FILE_NAME_ATTR, file_name);
    for (size_t i = 0; i < name.size() && same; ++i)
      same = static_cast<char16_t>(chars[2 * i] | (chars[2 * i + 1] << 8)) == name[i];
    if (same) value.assign(bytes, bytes + le32_to_cpu(a->value_length));
  }
  ntfs_attr_put_search_ctx(ctx);
  return value;
}

}  // namespace

namespace {

struct GivenName {
  uint64_t dir;
  std::u16string name;
};

// The names (all but the 8.3 ones) the record gives itself.
std::vector<GivenName> GivenNames(ntfs_inode* ni) {
  std::vector<GivenName> names;
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) return names;
  while (!ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
    const ATTR_RECORD* a = ctx->attr;
    if (a->non_resident) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(a) + le16_to_cpu(a->value_offset);
    const auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(bytes);
    if (fn->file_name_type == FILE_NAME_DOS) continue;
    const uint8_t* chars = bytes + offsetof(FILE_NAME_ATTR, file_name);
    std::u16string name(fn->file_name_length, u'\0');
    for (size_t i = 0; i < name.size(); ++i)
      name[i] = static_cast<char16_t>(chars[2 * i] | (chars[2 * i + 1] << 8));
    names.push_back({MREF_LE(fn->parent_directory), std::move(name)});
  }
  ntfs_attr_put_search_ctx(ctx);
  return names;
}

// An index lookup key for a name.
std::vector<uint8_t> NameKey(const std::u16string& name) {
  std::vector<uint8_t> keyBuf(sizeof(FILE_NAME_ATTR) + name.size() * sizeof(ntfschar), 0);
  auto* key = reinterpret_cast<FILE_NAME_ATTR*>(keyBuf.data());
  key->file_name_length = static_cast<u8>(name.size());
  for (size_t i = 0; i < name.size(); ++i) key->file_name[i] = cpu_to_le16(name[i]);
  return keyBuf;
}

// Whether dir's index holds `name` for the record mftNo.
bool Indexed(ntfs_inode* dir, const std::u16string& name, uint64_t mftNo) {
  std::vector<uint8_t> key = NameKey(name);
  ntfs_index_context* ictx = ntfs_index_ctx_get(dir, NTFS_INDEX_I30, 4);
  if (!ictx) return true;  // unknown: nothing is dropped
  errno = 0;
  bool indexed = true;
  if (ntfs_index_lookup(key.data(), static_cast<int>(key.size()), ictx) == 0)
    indexed = MREF_LE(ictx->entry->indexed_file) == mftNo;
  else if (errno == ENOENT)
    indexed = false;
  ntfs_index_ctx_put(ictx);
  return indexed;
}

}  // namespace

uint32_t NtfsVolume::DropHalfGivenNames(ntfs_inode* ni) {
  const std::vector<GivenName> names = GivenNames(ni);
  // A record with one name was found by it.
  if (names.size() < 2) return 0;
  std::vector<GivenName> dropped;
  for (const GivenName& g : names) {
    NtfsInodeRef dir;
    if (OpenInode(g.dir, &dir) || !(dir->mrec->flags & MFT_RECORD_IS_DIRECTORY)) continue;
    if (!Indexed(dir.get(), g.name, ni->mft_no)) dropped.push_back(g);
  }
  if (dropped.empty()) return 0;
  NtfsWriteOrder order(m_vol, NtfsChangeKind::TablesOnly);
  for (const GivenName& g : dropped) {
    Trace(
        "ntfs: record %llu named in folder %llu where the index does not name it; the name "
        "goes\n",
        static_cast<unsigned long long>(ni->mft_no), static_cast<unsigned long long>(g.dir));
    ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
    if (!ctx) return OMVL_E_NO_MEMORY;
    bool removed = false;
    while (!removed &&
           !ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
      const ATTR_RECORD* a = ctx->attr;
      if (a->non_resident) continue;
      const auto* bytes = reinterpret_cast<const uint8_t*>(a) + le16_to_cpu(a->value_offset);
      const auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(bytes);
      if (fn->file_name_type == FILE_NAME_DOS || MREF_LE(fn->parent_directory) != g.dir ||
          fn->file_name_length != g.name.size())
        continue;
      const uint8_t* chars = bytes + offsetof(FILE_NAME_ATTR, file_name);
      bool same = true;
      for (size_t i = 0; i < g.name.size() && same; ++i)
        same = static_cast<char16_t>(chars[2 * i] | (chars[2 * i + 1] << 8)) == g.name[i];
      if (!same) continue;
      if (ntfs_attr_record_rm(ctx)) {
        ntfs_attr_put_search_ctx(ctx);
        return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
      }
      removed = true;
    }
    ntfs_attr_put_search_ctx(ctx);
    if (removed) {
      ni->mrec->link_count = cpu_to_le16(le16_to_cpu(ni->mrec->link_count) - 1);
      ntfs_inode_mark_dirty(ni);
    }
  }
  if (ntfs_inode_sync(ni)) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  return order.Commit();
}

uint32_t NtfsVolume::DropStaleName(uint64_t dirMftNo, const std::u16string& name, uint64_t mftNo) {
  NtfsInodeRef dir;
  if (uint32_t rc = OpenInode(dirMftNo, &dir)) return rc;
  std::vector<uint8_t> key = NameKey(name);
  NtfsWriteOrder order(m_vol, NtfsChangeKind::Removal);
  order.NamesIn(dirMftNo);
  ntfs_index_context* ictx = ntfs_index_ctx_get(dir.get(), NTFS_INDEX_I30, 4);
  if (!ictx) return OMVL_E_NO_MEMORY;
  uint32_t rc = 0;
  // The index's order compares names exactly when they differ only in
  // case: what it finds is this spelling, never another name.
  errno = 0;
  if (ntfs_index_lookup(key.data(), static_cast<int>(key.size()), ictx) == 0) {
    if (MREF_LE(ictx->entry->indexed_file) == mftNo) {
      Trace("ntfs: record %llu was named twice in folder %llu; the second name goes too\n",
            static_cast<unsigned long long>(mftNo), static_cast<unsigned long long>(dirMftNo));
      if (ntfs_index_rm(ictx)) rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
    }
  } else if (errno != ENOENT) {
    rc = NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  }
  ntfs_index_ctx_put(ictx);
  if (const uint32_t crc = dir.reset(); !rc) rc = crc;
  if (const uint32_t orc = order.Commit(); !rc) rc = orc;
  return rc;
}

uint32_t NtfsVolume::LinkName(ntfs_inode* ni, NtfsInodeRef* toDir, const std::u16string& name) {
  uint64_t named = 0;
  const uint32_t found = Lookup(toDir->get(), name, &named);
  if (found != 0 && found != OMVL_E_NOT_FOUND) return found;
  std::vector<uint8_t> given = FileNameIn(ni, (*toDir)->mft_no, name);
  // Named there already, in the record and the index: a rename cut after
  // it gave the new name.
  if (found == 0 && named == ni->mft_no && !given.empty()) return toDir->reset();
  // The record before the index entry that points to it
  // (ntfs_writeorder.h): a cut leaves the record named in it, not an
  // entry without its name in the record.
  NtfsWriteOrder order(m_vol, NtfsChangeKind::TablesOnly);
  order.NamesIn((*toDir)->mft_no);
  uint32_t rc = 0;
  if (given.empty()) {
    std::vector<ntfschar> le(name.begin(), name.end());
    for (auto& c : le) c = cpu_to_le16(c);
    if (ntfs_link(ni, toDir->get(), le.data(), static_cast<u8>(le.size())))
      rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  } else if (found == OMVL_E_NOT_FOUND) {
    // The record has the name; its index entry never reached the disk.
    if (ntfs_index_add_filename(toDir->get(), reinterpret_cast<FILE_NAME_ATTR*>(given.data()),
                                MK_MREF(ni->mft_no, le16_to_cpu(ni->mrec->sequence_number))))
      rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  } else {
    rc = OMVL_E_EXISTS;
  }
  if (!rc && ntfs_inode_sync(ni)) rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  if (const uint32_t drc = toDir->reset(); !rc) rc = drc;
  if (const uint32_t orc = order.Commit(); !rc) rc = orc;
  return rc;
}

uint32_t NtfsVolume::Rename(const std::string& from, const std::string& to) {
  if (uint32_t rc = WritableCheck()) return rc;
  NtfsInodeRef ref;
  if (uint32_t rc = Resolve(from, &ref)) return rc;
  std::u16string fromName, toName;
  uint64_t fromDirNo = 0;
  {
    NtfsInodeRef fromDir;
    if (uint32_t rc = ResolveParent(from, &fromDir, &fromName)) return rc;
    fromDirNo = fromDir->mft_no;
    fromName = SpelledName(m_vol, ref.get(), fromDirNo, fromName);
  }
  NtfsInodeRef toDir;
  if (uint32_t rc = ResolveParent(to, &toDir, &toName)) return rc;
  uint64_t existing = 0;
  uint32_t rc = Lookup(toDir.get(), toName, &existing);
  // The same record under the new name is a rename cut after the new name
  // was given: it goes on from there.
  if (rc == 0 && existing != ref->mft_no) return OMVL_E_EXISTS;
  if (rc != 0 && rc != OMVL_E_NOT_FOUND) return rc;
  if (rc == 0 && fromName == toName && toDir->mft_no == fromDirNo) return 0;
  // A folder must not move below itself.
  if (ref->mrec->flags & MFT_RECORD_IS_DIRECTORY) {
    uint64_t cur = toDir->mft_no;
    for (int depth = 0; cur != FILE_root && depth < 4096; ++depth) {
      if (cur == ref->mft_no) return OMVL_E_INVALID_PATH;
      NtfsInodeRef up;
      if (OpenInode(cur, &up)) break;
      ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(up.get(), nullptr);
      if (!ctx) return OMVL_E_NO_MEMORY;
      uint64_t parent = FILE_root;
      if (!ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
        const auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(
            reinterpret_cast<const uint8_t*>(ctx->attr) + le16_to_cpu(ctx->attr->value_offset));
        parent = MREF_LE(fn->parent_directory);
      }
      ntfs_attr_put_search_ctx(ctx);
      cur = parent;
    }
  }
  // ntfs_delete closes the inode it unlinks, so nobody else may hold it.
  if (!IsExclusive(ref.get())) return OMVL_E_FILE_ACCESS;
  // The new name is whole on the disk before the old one goes: a cut
  // between leaves the file under both names, which a rename run again
  // (or the removal of either name) finishes.
  if (uint32_t lrc = LinkName(ref.get(), &toDir, toName)) return lrc;
  NtfsInodeRef fromDir;
  if (uint32_t src = OpenInode(fromDirNo, &fromDir)) return src;
  ntfs_inode* ni = ref.surrender();
  if (!ni) return OMVL_E_BAD_STATE;
  ntfs_inode* dni = fromDir.surrender();
  if (!dni) {
    m_inodes[ni->mft_no] = Shared{ni, 1};
    return OMVL_E_FILE_ACCESS;
  }
  std::vector<ntfschar> leFrom(fromName.begin(), fromName.end());
  for (auto& c : leFrom) c = cpu_to_le16(c);
  const uint64_t mftNo = ni->mft_no;
  {
    NtfsWriteOrder order(m_vol, NtfsChangeKind::Removal);
    order.NamesIn(fromDirNo);
    if (ntfs_delete(m_vol, nullptr, ni, dni, leFrom.data(), static_cast<u8>(leFrom.size())))
      return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
    if (uint32_t orc = order.Commit()) return orc;
  }
  return DropStaleName(fromDirNo, fromName, mftNo);
}

// A folder's compression is the flag of its index, which the files made
// in it inherit; a file's, the flag of its data, which only an empty file
// may take (its clusters would have to be rewritten). The library
// compresses only clusters of up to 4 KiB. *compressed tells whether the
// record is now compressed.
uint32_t NtfsVolume::Compress(ntfs_inode* ni, bool* compressed) {
  *compressed = (NtfsFileAttributes(ni) & kCompressedBit) != 0;
  if (*compressed || m_vol->cluster_size > MAX_COMPRESSION_CLUSTER_SIZE) return 0;
  if (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) {
    if (ntfs_attr_set_flags(ni, AT_INDEX_ROOT, NTFS_INDEX_I30, 4, ATTR_IS_COMPRESSED,
                            ATTR_COMPRESSION_MASK))
      return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
    *compressed = true;
    return 0;
  }
  ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  if (!na) return errno == ENOENT ? 0 : NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  const bool empty = na->data_size == 0 && !NAttrNonResident(na);
  ntfs_attr_close(na);
  if (!empty) return 0;
  if (ntfs_attr_set_flags(ni, AT_DATA, AT_UNNAMED, 0, ATTR_IS_COMPRESSED, ATTR_COMPRESSION_MASK))
    return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  *compressed = true;
  return 0;
}

uint32_t NtfsVolume::SetAttributes(const std::string& path, uint32_t attributes) {
  if (uint32_t rc = WritableCheck()) return rc;
  NtfsInodeRef ref;
  if (uint32_t rc = Resolve(path, &ref)) return rc;
  // Only the bits a user may change; the rest describe the file's form,
  // but for compression, which a folder and an empty file may take.
  uint32_t settable = 0x1 | 0x2 | 0x4 | 0x20 | 0x100 | 0x1000 | 0x2000;
  const uint32_t now = NtfsFileAttributes(ref.get());
  // Asked for compression, a folder or an empty file takes it; a bit left
  // out never decompresses (as on Windows, where the attributes call
  // leaves compression to its own control).
  if (attributes & kCompressedBit) {
    bool compressed = false;
    if (uint32_t rc = Compress(ref.get(), &compressed)) return rc;
    if (compressed) settable |= kCompressedBit;
  }
  NtfsSetFileAttributes(ref.get(), (now & ~settable) | (attributes & settable));
  NInoFileNameSetDirty(ref.get());
  ntfs_inode_mark_dirty(ref.get());
  return ref.reset();
}

uint32_t NtfsVolume::SetTimes(const std::string& path, uint64_t create, uint64_t modify,
                              uint64_t access) {
  if (uint32_t rc = WritableCheck()) return rc;
  NtfsInodeRef ref;
  if (uint32_t rc = Resolve(path, &ref)) return rc;
  if (create) ref->creation_time = cpu_to_sle64(static_cast<s64>(create));
  if (modify) {
    ref->last_data_change_time = cpu_to_sle64(static_cast<s64>(modify));
    ref->last_mft_change_time = cpu_to_sle64(static_cast<s64>(modify));
  }
  if (access) ref->last_access_time = cpu_to_sle64(static_cast<s64>(access));
  NInoFileNameSetDirty(ref.get());
  ntfs_inode_mark_dirty(ref.get());
  return ref.reset();
}

}  // namespace omvl
