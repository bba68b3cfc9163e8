// SPDX-License-Identifier: GPL-2.0-or-later
// An NTFS volume made where a volume of another kind lies, every file's
// data staying in its place.
//
// Crash invariant: until the one write of the new boot sector the old
// volume reads exactly as before. Everything of the new volume (its
// metadata files, $MFT with a record per file whose runs name the old
// data, the folders' indexes, $Bitmap, the boot sector's copy) is written
// only into clusters the old volume leaves free, or into sectors none of
// its clusters covers, and flushed before that write. After it the new
// volume is whole. A cut anywhere before it leaves the old volume, and the
// conversion asked again starts from the beginning.
//
// Phases; all but the last two work on a copy of the device's size in
// memory:
//   format    mkntfs lays out an empty volume
//   fence     every cluster the old volume reads is marked in use, so that
//             nothing new is allocated there
//   relocate  metadata mkntfs put on such clusters moves to free ones
//   populate  a record per folder and file, files' runs naming the old
//             data; then times and attributes, each item before its folder
//   release   the old volume's own structures become free clusters
//   verify    the copy mounts, and nothing it uses besides the files' data
//             and the boot sector lies where the old volume reads
//   write     the copy's clusters in use that the old volume leaves free,
//             then the boot sector's copy; flushed
//   commit    the boot sector
#include "compat/omvl/src/ntfs/ntfs_inplace.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/ntfs/ntfs_attrflags.h"
#include "compat/omvl/src/ntfs/ntfs_boot.h"
#include "compat/omvl/src/ntfs/ntfs_device.h"
#include "compat/omvl/src/ntfs/ntfs_format.h"
#include "compat/omvl/src/ntfs/ntfs_lib.h"
#include "compat/omvl/src/ntfs/ntfs_names.h"

namespace omvl {

using namespace OMVL;

namespace {

// $Boot: the boot sector and the loader behind it, from cluster 0 on.
constexpr uint64_t kBootBytes = 8192;
// The system files mkntfs makes: 0 to 15, and $Extend's at 24 to 26.
constexpr uint64_t kLastSystemRecord = 26;

bool BitOf(const std::vector<uint8_t>& bits, uint64_t i) {
  return i / 8 < bits.size() && ((bits[i / 8] >> (i % 8)) & 1) != 0;
}
void SetBitOf(std::vector<uint8_t>* bits, uint64_t i) {
  (*bits)[i / 8] = uint8_t((*bits)[i / 8] | (1u << (i % 8)));
}

uint32_t LibraryError(uint32_t otherwise) { return errno == ENOSPC ? OMVL_E_NO_SPACE : otherwise; }

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length) {
    const ssize_t r = pread(fd, p, length, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    offset += uint64_t(r);
    length -= size_t(r);
  }
  return true;
}

bool WriteAt(int fd, uint64_t offset, const void* buffer, size_t length) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (length) {
    const ssize_t r = pwrite(fd, p, length, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    offset += uint64_t(r);
    length -= size_t(r);
  }
  return true;
}

std::vector<ntfschar> LittleEndian(const std::u16string& name) {
  std::vector<ntfschar> out(name.size());
  for (size_t i = 0; i < name.size(); ++i) out[i] = cpu_to_le16(uint16_t(name[i]));
  return out;
}

// The copy in memory, released with it.
struct Scratch {
  int fd = -1;
  Scratch() : fd(memfd_create("ntfs-inplace", MFD_CLOEXEC)) {}
  ~Scratch() {
    if (fd >= 0) close(fd);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

// A mount of the copy; one that fails half-way is let go unwritten.
struct Mount {
  ntfs_volume* vol = nullptr;
  ~Mount() {
    if (vol) ntfs_umount(vol, TRUE);
  }
  Mount() = default;
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  uint32_t Close() {
    ntfs_volume* v = vol;
    vol = nullptr;
    return ntfs_umount(v, FALSE) == 0 ? 0 : OMVL_E_WRITE;
  }
};

class Builder {
 public:
  Builder(BlockDev& dev, const InPlaceSource& source) : dev_(dev), src_(source) {}
  uint32_t Run();

 private:
  uint32_t Plan();
  uint32_t Fence();
  uint32_t Relocate();
  uint32_t RelocateRecord(uint64_t record);
  uint32_t RelocateAttr(ntfs_attr* na, LCN* first);
  bool Fenced(const runlist_element* rl) const;
  uint32_t Populate();
  uint32_t AddItem(size_t i);
  uint32_t PlaceData(ntfs_inode* ni, const InPlaceItem& item);
  uint32_t Stamp(size_t i);
  uint32_t Release();
  uint32_t FixBoot();
  uint32_t Verify(std::vector<uint8_t>* inUse);
  uint32_t Write(const std::vector<uint8_t>& inUse);
  uint32_t CopyOut(uint64_t offset, uint64_t length, std::vector<uint8_t>* buffer);

  BlockDev& dev_;
  const InPlaceSource& src_;
  Scratch scratch_;
  Mount mount_;
  uint32_t cs_ = 0, ss_ = 0;
  uint64_t bootClusters_ = 0;
  uint64_t clusters_ = 0;             // the new volume's
  std::vector<uint8_t> fileBits_;     // the clusters the items' runs cover
  std::vector<uint64_t> records_;     // each item's record number
  LCN mftLcn_ = -1, mirrorLcn_ = -1;  // where $MFT and $MFTMirr moved
};

uint32_t Builder::Plan() {
  ss_ = dev_.sectorSize();
  cs_ = src_.clusterSize;
  const uint64_t sectors = ss_ ? dev_.size() / ss_ : 0;
  uint32_t lo = 0, hi = 0;
  if (!NtfsFormatParameters(sectors, ss_, &lo, &hi, nullptr)) return OMVL_E_NO_SPACE;
  if (cs_ < lo || cs_ > hi || (cs_ & (cs_ - 1))) return OMVL_E_NOT_SUPPORTED;
  const uint64_t clusters = (dev_.size() + cs_ - 1) / cs_;
  if (src_.oldInUse.size() < (clusters + 7) / 8) return OMVL_E_BAD_PARAMETER;
  // The boot sector's copy goes to the device's last sector, which must be
  // free now: it is written before the commit.
  if (BitOf(src_.oldInUse, (sectors - 1) * ss_ / cs_)) {
    Trace("ntfs: in place: the last sector is in use, no room for the boot sector's copy\n");
    return OMVL_E_NO_SPACE;
  }
  bootClusters_ = (kBootBytes + cs_ - 1) / cs_;
  fileBits_.assign(src_.oldInUse.size(), 0);
  for (const InPlaceItem& item : src_.items)
    for (const FileExtent& run : item.runs)
      for (uint64_t c = run.cluster; c < run.cluster + run.count; ++c) {
        if (!BitOf(src_.oldInUse, c)) return OMVL_E_BAD_PARAMETER;
        // $Boot's place is fixed: data there cannot stay where it lies.
        if (c < bootClusters_) return OMVL_E_NOT_SUPPORTED;
        SetBitOf(&fileBits_, c);
      }
  records_.assign(src_.items.size(), 0);
  return 0;
}

uint32_t Builder::Fence() {
  ntfs_volume* vol = mount_.vol;
  const uint64_t n = uint64_t(vol->nr_clusters);
  for (uint64_t c = 0; c < n;) {
    if (!BitOf(src_.oldInUse, c)) {
      ++c;
      continue;
    }
    uint64_t end = c;
    while (end < n && BitOf(src_.oldInUse, end)) ++end;
    if (ntfs_bitmap_set_run(vol->lcnbmp_na, s64(c), s64(end - c))) return OMVL_E_WRITE;
    c = end;
  }
  return 0;
}

bool Builder::Fenced(const runlist_element* rl) const {
  for (; rl && rl->length; ++rl)
    for (LCN c = rl->lcn; rl->lcn >= 0 && c < rl->lcn + rl->length; ++c)
      if (BitOf(src_.oldInUse, uint64_t(c))) return true;
  return false;
}

// Moves an attribute's clusters off the fence: new clusters, the old
// contents copied, the runs rewritten, the old clusters outside the fence
// given back.
uint32_t Builder::RelocateAttr(ntfs_attr* na, LCN* first) {
  ntfs_volume* vol = mount_.vol;
  if (ntfs_attr_map_whole_runlist(na)) return OMVL_E_READ_DATA;
  if (!Fenced(na->rl)) return 0;
  for (const runlist_element* r = na->rl; r->length; ++r)
    if (r->lcn < 0) return OMVL_E_NOT_SUPPORTED;  // no metadata file of mkntfs has holes
  const s64 count = na->allocated_size >> vol->cluster_size_bits;
  runlist_element* fresh = ntfs_cluster_alloc(vol, 0, count, -1, DATA_ZONE);
  if (!fresh) return LibraryError(OMVL_E_WRITE);
  std::vector<uint8_t> buffer(cs_);
  for (VCN v = 0; v < count; ++v) {
    const LCN from = ntfs_rl_vcn_to_lcn(na->rl, v), to = ntfs_rl_vcn_to_lcn(fresh, v);
    if (from < 0 || to < 0 || !ReadAt(scratch_.fd, uint64_t(from) * cs_, buffer.data(), cs_) ||
        !WriteAt(scratch_.fd, uint64_t(to) * cs_, buffer.data(), cs_)) {
      free(fresh);
      return OMVL_E_WRITE;
    }
  }
  runlist_element* old = na->rl;
  na->rl = fresh;
  if (ntfs_attr_update_mapping_pairs(na, 0)) {
    free(old);
    return LibraryError(OMVL_E_WRITE);
  }
  for (const runlist_element* r = old; r->length; ++r)
    for (LCN c = r->lcn; c < r->lcn + r->length; ++c)
      if (!BitOf(src_.oldInUse, uint64_t(c)) && ntfs_bitmap_clear_run(vol->lcnbmp_na, c, 1)) {
        free(old);
        return OMVL_E_WRITE;
      }
  free(old);
  if (first) *first = fresh[0].lcn;
  return 0;
}

uint32_t Builder::RelocateRecord(uint64_t record) {
  ntfs_volume* vol = mount_.vol;
  ntfs_inode* ni = ntfs_inode_open(vol, MK_MREF(record, 0));
  if (!ni) return 0;  // a record mkntfs left unused
  struct Named {
    ATTR_TYPES type;
    std::vector<ntfschar> name;
  };
  std::vector<Named> attrs;
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) {
    ntfs_inode_close(ni);
    return OMVL_E_NO_MEMORY;
  }
  while (!ntfs_attr_lookup(AT_UNUSED, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
    const ATTR_RECORD* a = ctx->attr;
    if (!a->non_resident || a->lowest_vcn) continue;
    const auto* name = reinterpret_cast<const ntfschar*>(reinterpret_cast<const uint8_t*>(a) +
                                                         le16_to_cpu(a->name_offset));
    attrs.push_back({a->type, std::vector<ntfschar>(name, name + a->name_length)});
  }
  ntfs_attr_put_search_ctx(ctx);
  uint32_t rc = 0;
  for (Named& attr : attrs) {
    ntfs_attr* na = ntfs_attr_open(ni, attr.type, attr.name.empty() ? AT_UNNAMED : attr.name.data(),
                                   uint32_t(attr.name.size()));
    if (!na) {
      rc = OMVL_E_READ_DATA;
      break;
    }
    rc = RelocateAttr(na, nullptr);
    ntfs_attr_close(na);
    if (rc) break;
  }
  if (ntfs_inode_close(ni) && !rc) rc = OMVL_E_WRITE;
  return rc;
}

uint32_t Builder::Relocate() {
  ntfs_volume* vol = mount_.vol;
  // $MFT, its bitmap, $MFTMirr and $Bitmap are open in the volume itself:
  // moved through those handles, never through a second opening.
  uint32_t rc;
  if ((rc = RelocateAttr(vol->mft_na, &mftLcn_)) || (rc = RelocateAttr(vol->mftbmp_na, nullptr)) ||
      (rc = RelocateAttr(vol->mftmirr_na, &mirrorLcn_)) ||
      (rc = RelocateAttr(vol->lcnbmp_na, nullptr)))
    return rc;
  // The boot sector names where $MFT and $MFTMirr start; the records it
  // must reach from there have to lie in one run.
  const s64 mirrorBytes = s64(vol->mftmirr_size) * vol->mft_record_size;
  if (mftLcn_ >= 0 && vol->mft_na->rl[0].length * cs_ < mirrorBytes) return OMVL_E_NO_SPACE;
  if (mirrorLcn_ >= 0 && vol->mftmirr_na->rl[0].length * cs_ < mirrorBytes) return OMVL_E_NO_SPACE;
  if (mftLcn_ >= 0) vol->mft_lcn = mftLcn_;
  if (mirrorLcn_ >= 0) vol->mftmirr_lcn = mirrorLcn_;
  for (uint64_t record = 0; record <= kLastSystemRecord; ++record) {
    if (record == FILE_MFT || record == FILE_MFTMirr || record == FILE_Bitmap ||
        record == FILE_Boot)  // $Boot stays at cluster 0; only its first sector is written
      continue;
    if ((rc = RelocateRecord(record))) return rc;
  }
  return 0;
}

uint32_t Builder::PlaceData(ntfs_inode* ni, const InPlaceItem& item) {
  ntfs_volume* vol = mount_.vol;
  ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  if (!na) return OMVL_E_WRITE;
  if (ntfs_attr_force_non_resident(na)) {
    ntfs_attr_close(na);
    return LibraryError(OMVL_E_WRITE);
  }
  auto* rl =
      static_cast<runlist_element*>(ntfs_malloc((item.runs.size() + 1) * sizeof(runlist_element)));
  if (!rl) {
    ntfs_attr_close(na);
    return OMVL_E_NO_MEMORY;
  }
  VCN vcn = 0;
  for (size_t k = 0; k < item.runs.size(); ++k) {
    rl[k].vcn = vcn;
    rl[k].lcn = LCN(item.runs[k].cluster);
    rl[k].length = s64(item.runs[k].count);
    vcn += s64(item.runs[k].count);
  }
  rl[item.runs.size()] = {vcn, LCN_ENOENT, 0};
  free(na->rl);
  na->rl = rl;
  NAttrSetFullyMapped(na);
  const s64 allocated = vcn << vol->cluster_size_bits, size = s64(item.entry.size);
  na->allocated_size = allocated;
  uint32_t rc = 0;
  if (ntfs_attr_update_mapping_pairs(na, 0)) rc = LibraryError(OMVL_E_WRITE);
  ntfs_attr_search_ctx* ctx = rc ? nullptr : ntfs_attr_get_search_ctx(ni, nullptr);
  if (!rc && !ctx) rc = OMVL_E_NO_MEMORY;
  if (!rc && ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx))
    rc = OMVL_E_WRITE;
  if (!rc) {
    // The sizes go in as they are: update_mapping_pairs writes the runs
    // only, and a truncate would allocate.
    ATTR_RECORD* a = ctx->attr;
    a->allocated_size = cpu_to_sle64(allocated);
    a->data_size = cpu_to_sle64(size);
    a->initialized_size = cpu_to_sle64(size);
    ntfs_inode_mark_dirty(ctx->ntfs_ino);
    na->data_size = na->initialized_size = size;
    ni->data_size = size;
    ni->allocated_size = allocated;
    NInoFileNameSetDirty(ni);
  }
  if (ctx) ntfs_attr_put_search_ctx(ctx);
  ntfs_attr_close(na);
  return rc;
}

uint32_t Builder::AddItem(size_t i) {
  ntfs_volume* vol = mount_.vol;
  const InPlaceItem& item = src_.items[i];
  if (item.parent >= int32_t(i) || item.name.empty() || item.name.size() > 255)
    return OMVL_E_BAD_PARAMETER;
  const uint64_t parent = item.parent < 0 ? uint64_t(FILE_root) : records_[size_t(item.parent)];
  ntfs_inode* dir = ntfs_inode_open(vol, MK_MREF(parent, 0));
  if (!dir) return OMVL_E_READ_DATA;
  std::vector<ntfschar> name = LittleEndian(item.name);
  ntfs_inode* ni = ntfs_create(dir, const_cpu_to_le32(0), name.data(), uint8_t(name.size()),
                               item.entry.isDir ? S_IFDIR : S_IFREG);
  uint32_t rc = ni ? 0 : LibraryError(OMVL_E_WRITE);
  if (ni) {
    records_[i] = uint64_t(ni->mft_no);
    if (!item.entry.isDir && !item.runs.empty()) rc = PlaceData(ni, item);
    if (ntfs_inode_close_in_dir(ni, dir) && !rc) rc = OMVL_E_WRITE;
  }
  if (ntfs_inode_close(dir) && !rc) rc = OMVL_E_WRITE;
  return rc;
}

// Times and attributes last: every record made inside a folder changes
// the folder's times.
uint32_t Builder::Stamp(size_t i) {
  const InPlaceItem& item = src_.items[i];
  ntfs_inode* ni = ntfs_inode_open(mount_.vol, MK_MREF(records_[i], 0));
  if (!ni) return OMVL_E_READ_DATA;
  ni->creation_time = cpu_to_sle64(item.entry.createTime);
  ni->last_data_change_time = cpu_to_sle64(item.entry.modifyTime);
  ni->last_mft_change_time = cpu_to_sle64(item.entry.modifyTime);
  ni->last_access_time = cpu_to_sle64(item.entry.accessTime);
  // Read-only, hidden, system and archive mean the same in both.
  const uint32_t kept = 0x27;
  NtfsSetFileAttributes(ni, (NtfsFileAttributes(ni) & ~kept) | (item.entry.attributes & kept));
  ntfs_inode_mark_dirty(ni);
  NInoFileNameSetDirty(ni);
  return ntfs_inode_close(ni) ? OMVL_E_WRITE : 0;
}

uint32_t Builder::Populate() {
  for (size_t i = 0; i < src_.items.size(); ++i)
    if (uint32_t rc = AddItem(i)) return rc;
  for (size_t i = src_.items.size(); i-- > 0;)
    if (uint32_t rc = Stamp(i)) return rc;
  if (!src_.label.empty()) {
    std::u16string label;
    if (!NtfsUtf8ToUtf16(src_.label, &label) || label.size() > 128) return OMVL_E_BAD_PARAMETER;
    std::vector<ntfschar> name = LittleEndian(label);
    if (ntfs_volume_rename(mount_.vol, name.data(), int(name.size()))) return OMVL_E_WRITE;
  }
  return 0;
}

uint32_t Builder::Release() {
  ntfs_volume* vol = mount_.vol;
  const uint64_t n = uint64_t(vol->nr_clusters);
  auto freed = [&](uint64_t c) {
    return c >= bootClusters_ && BitOf(src_.oldInUse, c) && !BitOf(fileBits_, c);
  };
  for (uint64_t c = 0; c < n;) {
    if (!freed(c)) {
      ++c;
      continue;
    }
    uint64_t end = c;
    while (end < n && freed(end)) ++end;
    if (ntfs_bitmap_clear_run(vol->lcnbmp_na, s64(c), s64(end - c))) return OMVL_E_WRITE;
    c = end;
  }
  return 0;
}

// The boot sector and its copy name $MFT's and $MFTMirr's new places.
uint32_t Builder::FixBoot() {
  NTFS_BOOT_SECTOR boot;
  if (!ReadAt(scratch_.fd, 0, &boot, sizeof boot)) return OMVL_E_READ_DATA;
  if (mftLcn_ >= 0) boot.mft_lcn = cpu_to_sle64(mftLcn_);
  if (mirrorLcn_ >= 0) boot.mftmirr_lcn = cpu_to_sle64(mirrorLcn_);
  const uint64_t copy = uint64_t(sle64_to_cpu(boot.number_of_sectors)) * ss_;
  if (!WriteAt(scratch_.fd, 0, &boot, sizeof boot) ||
      !WriteAt(scratch_.fd, copy, &boot, sizeof boot))
    return OMVL_E_WRITE;
  return 0;
}

uint32_t Builder::Verify(std::vector<uint8_t>* inUse) {
  NtfsLibraryInit();
  ntfs_volume* vol = ntfs_mount(scratch_.Path().c_str(), NTFS_MNT_RDONLY);
  if (!vol) {
    Trace("ntfs: in place: the new volume does not mount: %s\n", NtfsLastLibraryError());
    return OMVL_E_BAD_STATE;
  }
  const uint64_t n = uint64_t(vol->nr_clusters);
  clusters_ = n;
  inUse->assign((n + 7) / 8, 0);
  const s64 got = ntfs_attr_pread(vol->lcnbmp_na, 0, s64(inUse->size()), inUse->data());
  ntfs_umount(vol, FALSE);
  if (got != s64(inUse->size())) return OMVL_E_READ_DATA;
  for (uint64_t c = 0; c < n; ++c) {
    const bool used = BitOf(*inUse, c), file = BitOf(fileBits_, c);
    if (file != (used && BitOf(src_.oldInUse, c) && c >= bootClusters_)) {
      Trace("ntfs: in place: cluster %llu: in use %d, file data %d, old volume's %d\n",
            static_cast<unsigned long long>(c), used, file, BitOf(src_.oldInUse, c));
      return OMVL_E_BAD_STATE;
    }
  }
  return 0;
}

uint32_t Builder::CopyOut(uint64_t offset, uint64_t length, std::vector<uint8_t>* buffer) {
  while (length) {
    const size_t n = size_t(std::min<uint64_t>(length, buffer->size()));
    if (!ReadAt(scratch_.fd, offset, buffer->data(), n)) return OMVL_E_READ_DATA;
    if (uint32_t rc = dev_.write(offset, buffer->data(), n)) return rc;
    offset += n;
    length -= n;
  }
  return 0;
}

uint32_t Builder::Write(const std::vector<uint8_t>& inUse) {
  // Not the bitmap's padding past the last cluster: no cluster is there.
  const uint64_t n = clusters_;
  std::vector<uint8_t> buffer(1u << 20);
  auto copied = [&](uint64_t c) { return BitOf(inUse, c) && !BitOf(src_.oldInUse, c); };
  for (uint64_t c = 0; c < n;) {
    if (!copied(c)) {
      ++c;
      continue;
    }
    uint64_t end = c;
    while (end < n && copied(end)) ++end;
    if (uint32_t rc = CopyOut(c * cs_, (end - c) * cs_, &buffer)) return rc;
    c = end;
  }
  NTFS_BOOT_SECTOR boot;
  if (!ReadAt(scratch_.fd, 0, &boot, sizeof boot)) return OMVL_E_READ_DATA;
  uint32_t rc = CopyOut(uint64_t(sle64_to_cpu(boot.number_of_sectors)) * ss_, ss_, &buffer);
  if (!rc) rc = dev_.flush();
  if (rc) return rc;
  // commit
  if ((rc = CopyOut(0, ss_, &buffer))) return rc;
  return dev_.flush();
}

uint32_t Builder::Run() {
  uint32_t rc = Plan();
  if (rc) return rc;
  if (scratch_.fd < 0) return OMVL_E_NO_MEMORY;
  // format
  if ((rc = NtfsFormatInto(scratch_.fd, dev_.size(), ss_, cs_, src_.hiddenSectors))) return rc;
  NtfsLibraryInit();
  mount_.vol = ntfs_mount(scratch_.Path().c_str(), NTFS_MNT_NONE);
  if (!mount_.vol) {
    Trace("ntfs: in place: the fresh volume does not mount: %s\n", NtfsLastLibraryError());
    return OMVL_E_BAD_STATE;
  }
  if ((rc = Fence()) || (rc = Relocate()) || (rc = Populate()) || (rc = Release())) {
    Trace("ntfs: in place: building the volume failed (%x): %s\n", rc, NtfsLastLibraryError());
    return rc;
  }
  if ((rc = mount_.Close()) || (rc = FixBoot())) return rc;
  std::vector<uint8_t> inUse;
  if ((rc = Verify(&inUse))) return rc;
  return Write(inUse);
}

}  // namespace

uint32_t NtfsBuildInPlace(BlockDev& dev, const InPlaceSource& source) {
  Builder builder(dev, source);
  return builder.Run();
}

}  // namespace omvl
