// SPDX-License-Identifier: GPL-2.0-or-later
// Open files: reading and writing a data fork. All handles of one file
// share its fork state; the catalog record follows on flush, and blocks
// are taken from the bitmap as the file grows.
#include <algorithm>
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"

namespace omvl::hfs {

using namespace OMVL;

// Keeps one shared fork state per open file and writes it back to the catalog record. Open and
// MakeNode get the state from Acquire and wrap it in an HfsFile, so handles of one file see each
// other's size and extents at once. Write and SetSize change the state in memory and mark it
// dirty; SaveOpen later copies it into the record, on Flush, on FlushOpen, or here when the last
// holder lets go of a state still dirty. Handles hold a plain pointer to the volume, which must
// therefore outlive them.
OpenFork::~OpenFork() {
  if (dirty && vol) vol->SaveOpen(*this);
}

namespace {

class HfsFile : public FsFile {
 public:
  HfsFile(Volume* vol, std::shared_ptr<OpenFork> f, bool writable)
      : m_vol(vol), m_f(std::move(f)), m_writable(writable) {}
  // The result of Flush is lost here, so a caller that must know whether the save succeeded has to
  // call Flush itself first.
  ~HfsFile() override {
    if (m_writable) Flush();
  }

  // Reads past the end are cut short, not refused: with a size of 100, asking for 50 bytes at 80
  // gives 20, and at 100 gives 0 with success.
  uint32_t Read(uint64_t offset, void* buffer, uint32_t length, uint32_t* done) override {
    if (done) *done = 0;
    const Fork& fork = m_f->fork;
    if (offset >= fork.logicalSize || length == 0) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, fork.logicalSize - offset));
    uint32_t rc = m_vol->ReadFork(fork, offset, buffer, n);
    if (rc) return rc;
    if (done) *done = n;
    return 0;
  }

  uint32_t Write(uint64_t offset, const void* buffer, uint32_t length, uint32_t* done) override {
    if (done) *done = 0;
    if (!m_writable) return OMVL_E_ACCESS_DENIED;
    if (length == 0) return 0;
    const uint64_t end = offset + length;
    uint32_t rc = m_vol->BeginChange();
    if (rc) return rc;
    // A write beyond the end first grows the file to the offset, which fills the gap with zeros:
    // size 100 and offset 5000 zeroes bytes 100 to 4999.
    if (offset > m_f->fork.logicalSize && (rc = SetSize(offset))) return rc;
    // Blocks must be mapped before the data goes out, because WriteFork is given the fork's
    // extents to find its place.
    if ((rc = EnsureAllocated(end))) return rc;
    if ((rc = m_vol->WriteFork(m_f->fork, offset, buffer, length))) return rc;
    // Only a write that passes the old end moves it; overwriting inside the file leaves the size
    // alone.
    if (end > m_f->fork.logicalSize) m_f->fork.logicalSize = end;
    m_f->dirty = m_f->modified = true;
    if (done) *done = length;
    return 0;
  }

  uint64_t Size() const override { return m_f->fork.logicalSize; }

  uint32_t SetSize(uint64_t size) override {
    if (!m_writable) return OMVL_E_ACCESS_DENIED;
    uint32_t rc = m_vol->BeginChange();
    if (rc) return rc;
    Fork& fork = m_f->fork;
    const uint32_t bs = m_vol->blockSize();
    if (size > fork.logicalSize) {
      if ((rc = EnsureAllocated(size))) return rc;
      // Blocks taken from the free pool hold old data: the new part reads
      // as zeros.
      std::vector<uint8_t> zero(64 * 1024, 0);
      // Zeroing starts at the old logical size, not at the next block, since the tail of the last
      // block may hold stale bytes too.
      for (uint64_t at = fork.logicalSize; at < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(zero.size(), size - at));
        if ((rc = m_vol->WriteFork(fork, at, zero.data(), n))) return rc;
        at += n;
      }
    } else {
      // Blocks to keep, rounded up: size 10000 with 4096-byte blocks keeps 3. With extents {100,2}
      // and {200,4}, the first stays, the second is cut to {200,1}, and {201,3} is released. An
      // unchanged size also comes this way and gives back blocks beyond the end.
      const uint64_t keep = (size + bs - 1) / bs;
      // Loaded before the loop, so that a failure returns while the extent list is still whole.
      if ((rc = m_vol->LoadBitmap())) return rc;
      ExtentList kept;
      uint64_t have = 0;
      const bool hadOverflow = fork.extents.size() > 8;
      for (const Extent& e : fork.extents) {
        if (have >= keep) {
          m_vol->Release(e);
        } else if (have + e.count > keep) {
          const uint32_t k = static_cast<uint32_t>(keep - have);
          kept.push_back({e.start, k});
          m_vol->Release({e.start + k, e.count - k});
        } else {
          kept.push_back(e);
        }
        have += e.count;
      }
      fork.extents = kept;
      fork.totalBlocks = fork.MappedBlocks();
      // Tested on the old count: a list that shrank to eight or fewer still has overflow records
      // from before, which must be brought into line.
      if (hadOverflow && (rc = m_vol->SaveOverflow(fork))) return rc;
    }
    fork.logicalSize = size;
    m_f->dirty = m_f->modified = true;
    return 0;
  }

  uint32_t Flush() override {
    if (!m_writable) return 0;
    uint32_t rc = 0;
    if (m_f->dirty) rc = m_vol->SaveOpen(*m_f);
    if (!rc) rc = m_vol->WriteBitmap();
    return rc;
  }

 private:
  // Grows the mapping to cover end bytes and leaves logicalSize to the caller. It sets dirty but
  // not modified, so allocation alone does not change the file's dates.
  uint32_t EnsureAllocated(uint64_t end) {
    Fork& fork = m_f->fork;
    const uint32_t bs = m_vol->blockSize();
    const uint64_t need = (end + bs - 1) / bs;
    const uint64_t have = fork.MappedBlocks();
    if (need <= have) return 0;
    if (need > UINT32_MAX) return OMVL_E_NO_SPACE;
    // Asking for the block right after the last extent lets Append join the new blocks to it,
    // which keeps the extent list short.
    const uint32_t hint =
        fork.extents.empty() ? 0 : fork.extents.back().start + fork.extents.back().count;
    ExtentList got;
    uint32_t rc =
        m_vol->Allocate(static_cast<uint32_t>(need - have), hint, UINT32_MAX, false, &got);
    if (rc) return rc;
    const bool hadOverflow = fork.extents.size() > 8;
    for (const Extent& e : got) fork.Append(e);
    fork.totalBlocks = fork.MappedBlocks();
    if ((hadOverflow || fork.extents.size() > 8) && (rc = m_vol->SaveOverflow(fork))) return rc;
    m_f->dirty = true;
    return 0;
  }

  Volume* m_vol;
  std::shared_ptr<OpenFork> m_f;
  bool m_writable;
};

}  // namespace

// Gives the live state of a file if some handle still holds it, else builds one from the record.
// The map holds weak references, so it does not keep states alive; an expired entry is simply
// replaced. Null means the overflow extents could not be loaded.
std::shared_ptr<OpenFork> Volume::Acquire(const CatEntry& e) {
  auto it = m_open.find(e.cnid);
  if (it != m_open.end())
    if (auto sp = it->second.lock()) return sp;
  auto f = std::make_shared<OpenFork>();
  f->vol = this;
  f->cnid = e.cnid;
  const auto* r = reinterpret_cast<const CatalogFile*>(e.record.data());
  ForkFromRecord(r->dataFork, e.cnid, kForkData, &f->fork);
  if (LoadOverflow(&f->fork)) return nullptr;
  m_open[e.cnid] = f;
  return f;
}

// Looks the record up afresh and changes only the data fork and, after a content change, the
// dates, so other fields keep what the catalog now holds.
uint32_t Volume::SaveOpen(OpenFork& f) {
  CatEntry e;
  uint32_t rc = LookupId(f.cnid, &e);
  if (rc) return rc;
  if (e.type != kRecFile) return OMVL_E_BAD_STATE;
  auto* r = reinterpret_cast<CatalogFile*>(e.record.data());
  ForkToRecord(f.fork, &r->dataFork);
  r->dataFork.clumpSize = 0;
  if (f.modified) {
    const uint32_t now = HfsNow();
    r->contentModDate = now;
    r->attributeModDate = now;
  }
  if ((rc = UpdateRecord(e))) return rc;
  if ((rc = WriteBitmap())) return rc;
  // Cleared only once record and bitmap are both written; after a failure the state stays dirty
  // and a later flush tries again.
  f.dirty = false;
  f.modified = false;
  return 0;
}

// Saves the dirty states and drops map entries whose handles are gone. It stops at the first
// error, leaving the states after it untouched.
uint32_t Volume::FlushOpen() {
  for (auto it = m_open.begin(); it != m_open.end();) {
    auto sp = it->second.lock();
    if (!sp) {
      it = m_open.erase(it);
      continue;
    }
    if (sp->dirty) {
      uint32_t rc = SaveOpen(*sp);
      if (rc) return rc;
    }
    ++it;
  }
  return 0;
}

// Handles still open keep their state; the next Acquire for this ID builds a new one from the
// record.
void Volume::ReleaseOpen(uint32_t cnid) { m_open.erase(cnid); }

uint32_t Volume::Open(const std::string& path, bool forWrite, std::unique_ptr<FsFile>* file) {
  CatEntry e;
  uint32_t rc = LookupPath(path, &e);
  if (rc) return rc;
  // Folders must be turned away before the record is read as a CatalogFile below.
  if (e.type == kRecFolder) return OMVL_E_IS_FOLDER;
  // A compressed file keeps its data in an attribute or the resource fork;
  // its data fork would read as empty, which would be a wrong answer.
  if (reinterpret_cast<const CatalogFile*>(e.record.data())->permissions.ownerFlags &
      kOwnerCompressed)
    return OMVL_E_NOT_SUPPORTED;
  if (forWrite) {
    if ((rc = RequireWrite())) return rc;
    if (e.link) return OMVL_E_NOT_SUPPORTED;
    if (Protected(e)) return OMVL_E_ACCESS_DENIED;
    if (be::u16(&e.record[2]) & kFlagFileLocked) return OMVL_E_ACCESS_DENIED;
  }
  auto f = Acquire(e);
  if (!f) return OMVL_E_BAD_STATE;
  file->reset(new HfsFile(this, std::move(f), forWrite));
  return 0;
}

uint32_t Volume::MakeNode(const std::string& path, bool folder, std::unique_ptr<FsFile>* file) {
  uint32_t rc = RequireWrite();
  if (rc) return rc;
  CatEntry parent, made;
  std::u16string name;
  if ((rc = SplitParent(path, &parent, &name))) return rc;
  if ((rc = CreateEntry(parent.cnid, name, folder, &made))) return rc;
  // A caller may pass no file to create the entry without opening it.
  if (folder || !file) return 0;
  auto f = Acquire(made);
  if (!f) return OMVL_E_BAD_STATE;
  file->reset(new HfsFile(this, std::move(f), true));
  return 0;
}

}  // namespace omvl::hfs
