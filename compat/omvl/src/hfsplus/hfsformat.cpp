// SPDX-License-Identifier: GPL-2.0-or-later
// Making a new HFS+ or HFSX volume: the volume headers, the allocation
// file, empty catalog, extents overflow and attributes B-trees, and on
// request a journal (info block, empty journal and the two invisible
// files that own them). The root folder and the journal's files are then
// added through the catalog code of a mounted volume.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsunicode.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"
#include "prim/byteorder.h"

namespace omvl::hfs {

using namespace OMVL;

namespace {

// Lays out a new volume on a device, writes its empty structures and then mounts it to add the
// first catalog entries. PlanLayout fills one Layout, which the later steps share: the header's
// forks, the bitmap, the B-trees and the journal take their places from it, so they agree.
// FormatVolume settles the options, the label and the plan before its first write, so a bad
// parameter or a volume that is too small is refused with the device unchanged. FormatParameters
// runs the same plan without a device, to tell which block sizes a volume could have.
uint64_t RoundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }

// Positions and lengths count allocation blocks of bs bytes; only the node sizes are in bytes. The
// regions follow one another in the order of the fields, and the journal's three fields stay 0
// when no journal is asked for.
struct Layout {
  uint32_t bs = 0;
  uint32_t total = 0;
  uint32_t allocStart = 0, allocBlocks = 0;
  uint32_t jibBlock = 0, journalStart = 0, journalBlocks = 0;
  uint32_t extStart = 0, extBlocks = 0;
  uint32_t catStart = 0, catBlocks = 0;
  uint32_t attrStart = 0, attrBlocks = 0;
  uint32_t tailStart = 0;  // first block of the alternate header's reserve
  uint16_t extNode = 4096, catNode = 4096, attrNode = 4096;
};

// Hands out the regions front to back through `next`. Example: 1 GiB with 4096-byte blocks and a
// journal gives 262144 blocks; the bitmap takes 8 from block 1, the info block is 9, the journal
// takes 2048 from 10, extents 512 from 2058, catalog 2048 from 2570 and attributes 512 from 4618,
// so files can start at 5130.
uint32_t PlanLayout(uint64_t size, uint32_t bs, bool journaled, Layout* l) {
  l->bs = bs;
  const uint64_t total = size / bs;
  // The volume header holds the block count in 32 bits.
  if (total > UINT32_MAX) return OMVL_E_BAD_PARAMETER;
  if (total < 16) return OMVL_E_NO_SPACE;
  l->total = static_cast<uint32_t>(total);
  const bool big = size >= (1ull << 30);
  l->catNode = l->attrNode = big ? 8192 : 4096;
  l->extNode = 4096;
  // Rounds to the larger of block and node, both powers of two, so a tree is a whole number of
  // each. With 512-byte blocks and 4096-byte nodes, 5000 bytes become 8192, which is 16 blocks.
  auto blocksFor = [&](uint64_t bytes, uint32_t node) {
    return static_cast<uint32_t>(RoundUp(bytes, std::max<uint32_t>(bs, node)) / bs);
  };
  // The blocks up to the end of the volume header stay out of every file: three with 512-byte
  // blocks, one with 4096-byte blocks.
  uint32_t next = static_cast<uint32_t>(RoundUp(kVolumeHeaderOffset + 512, bs) / bs);
  l->allocStart = next;
  l->allocBlocks = static_cast<uint32_t>(RoundUp((total + 7) / 8, bs) / bs);
  next += l->allocBlocks;
  if (journaled) {
    l->jibBlock = next++;
    // A 64th of the volume, held between 512 KiB and 8 MiB: 16 MiB would give 256 KiB and gets 512
    // KiB, 1 GiB would give 16 MiB and gets 8 MiB.
    const uint64_t jbytes = std::clamp<uint64_t>(size / 64, 512 * 1024, 8ull << 20);
    l->journalStart = next;
    l->journalBlocks = static_cast<uint32_t>(RoundUp(jbytes, bs) / bs);
    next += l->journalBlocks;
  }
  l->extStart = next;
  // A 512th of the volume, at most 4 MiB but at least four nodes, so that a tiny volume still has
  // free nodes beside the header node.
  l->extBlocks =
      blocksFor(std::max<uint64_t>(4ull * l->extNode, std::min<uint64_t>(size / 512, 4ull << 20)),
                l->extNode);
  next += l->extBlocks;
  l->catStart = next;
  l->catBlocks =
      blocksFor(std::max<uint64_t>(8ull * l->catNode, std::min<uint64_t>(size / 128, 32ull << 20)),
                l->catNode);
  next += l->catBlocks;
  l->attrStart = next;
  l->attrBlocks =
      blocksFor(std::max<uint64_t>(4ull * l->attrNode, std::min<uint64_t>(size / 512, 8ull << 20)),
                l->attrNode);
  next += l->attrBlocks;
  l->tailStart = TailReserveStart(size, bs, l->total);
  // Room for at least a few blocks of files.
  if (static_cast<uint64_t>(next) + 4 > l->tailStart) return OMVL_E_NO_SPACE;
  return 0;
}

// Describes a file in one contiguous run whose length is exactly its blocks. The memset matters:
// the seven unused extents must be zero, as a zero count ends the list.
void SetFork(ForkData* f, uint32_t start, uint32_t blocks, uint32_t bs) {
  std::memset(f, 0, sizeof(*f));
  f->logicalSize = static_cast<uint64_t>(blocks) * bs;
  f->clumpSize = blocks * bs;
  f->totalBlocks = blocks;
  f->extents[0].startBlock = start;
  f->extents[0].blockCount = blocks;
}

// An empty B-tree: its header node, and nothing else in use.
std::vector<uint8_t> HeaderNode(uint16_t nodeSize, uint32_t totalNodes, uint16_t maxKey,
                                uint32_t clump, uint8_t compareType, uint32_t attributes) {
  Node n;
  n.Init(0, nodeSize, kNodeHeader, 0);
  std::vector<uint8_t> hdr(sizeof(HeaderRec), 0);
  auto* h = reinterpret_cast<HeaderRec*>(hdr.data());
  h->nodeSize = nodeSize;
  h->maxKeyLength = maxKey;
  h->totalNodes = totalNodes;
  // Only node 0, the header node itself, is in use.
  h->freeNodes = totalNodes - 1;
  h->clumpSize = clump;
  h->btreeType = 0;
  h->keyCompareType = compareType;
  h->attributes = attributes;
  n.InsertRec(0, hdr.data(), hdr.size());
  std::vector<uint8_t> user(128, 0);
  n.InsertRec(1, user.data(), user.size());
  // The map takes what the node has left: 256 bytes go to the 14-byte descriptor, the 106-byte
  // header record, the 128-byte user record and four 2-byte offsets. A 4096-byte node thus maps
  // 3840 * 8 = 30720 nodes, more than PlanLayout gives any tree, so no further map nodes are
  // needed.
  std::vector<uint8_t> map(nodeSize - 256, 0);
  // Bits run from the high end of each byte, so 0x80 is node 0.
  map[0] = 0x80;
  n.InsertRec(2, map.data(), map.size());
  return n.b;
}

// Works in pieces of at most 256 KiB and stops at the first failing write, whose code it returns;
// the pieces before it stay zeroed. A length of 0 writes nothing and succeeds.
uint32_t WriteZeros(BlockDev& dev, uint64_t at, uint64_t bytes) {
  std::vector<uint8_t> zero(256 * 1024, 0);
  while (bytes) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, zero.size()));
    uint32_t rc = dev.write(at, zero.data(), n);
    if (rc) return rc;
    at += n;
    bytes -= n;
  }
  return 0;
}

// Unsigned 32-bit arithmetic that wraps on purpose. For the bytes 1, 2 the sum goes 1, then 0x100
// ^ 3 = 0x103, and the result is its complement, 0xFFFFFEFC.
uint32_t JournalChecksum(const uint8_t* p, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i < len; ++i) sum = (sum << 8) ^ (sum + p[i]);
  return ~sum;
}

// The block size asked for, or the smallest from 4 KiB up whose count fits.
uint32_t ChooseBlockSize(const BlockDev& dev, uint32_t asked, uint32_t* bs) {
  const uint64_t size = dev.size();
  uint32_t b = asked;
  if (b == 0) {
    b = 4096;
    while (size / b > UINT32_MAX) b <<= 1;
  }
  // b & (b - 1) is zero only for powers of two: 4096 passes, 6144 does not. A block smaller than a
  // sector could not be written on its own.
  if (b < 512 || b > 65536 || (b & (b - 1)) || b < dev.sectorSize()) return OMVL_E_BAD_PARAMETER;
  *bs = b;
  return 0;
}

// Fills everything but freeBlocks, which stays 0 here because it is known only once NewBitmap has
// counted the used blocks.
VolumeHeader NewHeader(const FormatOptions& options, const Layout& l, uint32_t now) {
  VolumeHeader vh{};
  vh.signature = options.kind == FsKind::Hfsx ? kSigHfsx : kSigHfsPlus;
  vh.version = options.kind == FsKind::Hfsx ? kVersionHfsx : kVersionHfsPlus;
  vh.attributes = kAttrUnmounted | (options.journaled ? kAttrJournaled : 0);
  vh.lastMountedVersion = options.journaled ? kMountVersionJournal : kMountVersionPlain;
  vh.journalInfoBlock = l.jibBlock;
  vh.createDate = vh.modifyDate = vh.checkedDate = now;
  vh.blockSize = l.bs;
  vh.totalBlocks = l.total;
  // The search for free space starts past the last tree, as everything before it is taken.
  vh.nextAllocation = l.attrStart + l.attrBlocks;
  vh.rsrcClumpSize = vh.dataClumpSize = std::max<uint32_t>(65536, l.bs);
  vh.nextCatalogID = kFirstUserId;
  vh.encodingsBitmap = 1;  // Mac Roman
  uint64_t serial = options.serial;
  // Serial 0 asks for a generated one. The standard lets random_device be deterministic, so the
  // clock is mixed in as well.
  if (serial == 0) {
    std::random_device rd;
    serial = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^ static_cast<uint64_t>(std::time(nullptr));
  }
  // High half first: 0x1122334455667788 puts 0x11223344 in entry 6 and 0x55667788 in entry 7.
  vh.finderInfo[6] = static_cast<uint32_t>(serial >> 32);
  vh.finderInfo[7] = static_cast<uint32_t>(serial);
  SetFork(&vh.allocationFile, l.allocStart, l.allocBlocks, l.bs);
  SetFork(&vh.extentsFile, l.extStart, l.extBlocks, l.bs);
  SetFork(&vh.catalogFile, l.catStart, l.catBlocks, l.bs);
  SetFork(&vh.attributesFile, l.attrStart, l.attrBlocks, l.bs);
  return vh;
}

// The allocation file's contents: every structure of the layout in use.
std::vector<uint8_t> NewBitmap(const Layout& l, bool journaled, uint32_t* freeBlocks) {
  std::vector<uint8_t> bitmap(static_cast<size_t>(l.allocBlocks) * l.bs, 0);
  uint32_t used = 0;
  // Counts each block without looking whether its bit was already set, so the regions passed must
  // not overlap, or the free count comes out too low. PlanLayout keeps them apart.
  auto mark = [&](uint32_t start, uint32_t count) {
    for (uint32_t b = start; b < start + count && b < l.total; ++b) {
      // Block 10 is byte 1, bit 2 from the top: 0x80 >> 2 = 0x20.
      bitmap[b >> 3] |= static_cast<uint8_t>(0x80 >> (b & 7));
      ++used;
    }
  };
  mark(0, l.allocStart);
  mark(l.allocStart, l.allocBlocks);
  if (journaled) {
    mark(l.jibBlock, 1);
    mark(l.journalStart, l.journalBlocks);
  }
  mark(l.extStart, l.extBlocks);
  mark(l.catStart, l.catBlocks);
  mark(l.attrStart, l.attrBlocks);
  // The alternate header's reserve belongs to no file, but must be marked so that the allocator
  // does not hand it out.
  mark(l.tailStart, l.total - l.tailStart);
  *freeBlocks = l.total - used;
  return bitmap;
}

// Wipes what older file systems left at the start and the end, so that no
// other signature survives next to ours.
uint32_t WipeEnds(BlockDev& dev, const Layout& l) {
  const uint64_t size = dev.size();
  // The wipe at the end runs to the device's last byte, so it also covers a remainder too short to
  // be a block.
  const uint64_t tail = static_cast<uint64_t>(l.tailStart) * l.bs;
  uint32_t rc =
      WriteZeros(dev, 0, std::min<uint64_t>(size, static_cast<uint64_t>(l.extStart) * l.bs));
  return rc ? rc : WriteZeros(dev, tail, size - tail);
}

// The extents, catalog and attributes B-trees, each empty but for its
// header node.
uint32_t WriteEmptyTrees(BlockDev& dev, const Layout& l, FsKind kind) {
  struct Tree {
    uint32_t start, blocks;
    uint16_t node, maxKey;
    uint8_t cmp;
    uint32_t attrs;
  };
  // HFSX records how catalog names compare, here by binary value, so names that differ in case are
  // different names. Plain HFS+ leaves the field 0.
  const uint8_t catCmp = kind == FsKind::Hfsx ? kCompareBinary : 0;
  const Tree trees[] = {
      {l.extStart, l.extBlocks, l.extNode, kExtentsMaxKeyLength, 0, kBTBigKeys},
      {l.catStart, l.catBlocks, l.catNode, kCatalogMaxKeyLength, catCmp,
       kBTBigKeys | kBTVariableIndexKeys},
      {l.attrStart, l.attrBlocks, l.attrNode, kAttributesMaxKeyLength, 0,
       kBTBigKeys | kBTVariableIndexKeys},
  };
  for (const Tree& t : trees) {
    const uint64_t bytes = static_cast<uint64_t>(t.blocks) * l.bs;
    if (uint32_t rc = WriteZeros(dev, static_cast<uint64_t>(t.start) * l.bs, bytes)) return rc;
    // The division is exact, since PlanLayout sized each tree in whole nodes: 2 MiB of 4096-byte
    // nodes gives 512, of which 511 are free.
    std::vector<uint8_t> h = HeaderNode(t.node, static_cast<uint32_t>(bytes / t.node), t.maxKey,
                                        static_cast<uint32_t>(bytes), t.cmp, t.attrs);
    if (uint32_t rc = dev.write(static_cast<uint64_t>(t.start) * l.bs, h.data(), h.size()))
      return rc;
  }
  return 0;
}

// The journal info block and an empty journal: start == end just past the
// header. Written in little-endian order, as Intel Macs write theirs.
uint32_t WriteEmptyJournal(BlockDev& dev, const Layout& l) {
  uint32_t rc = WriteZeros(dev, static_cast<uint64_t>(l.jibBlock) * l.bs, l.bs);
  if (rc) return rc;
  JournalInfoBlock jib{};
  jib.flags = kJibInFs;
  // The info block counts in bytes, unlike the Layout it is filled from.
  jib.offset = static_cast<uint64_t>(l.journalStart) * l.bs;
  jib.size = static_cast<uint64_t>(l.journalBlocks) * l.bs;
  if ((rc = dev.write(static_cast<uint64_t>(l.jibBlock) * l.bs, &jib, sizeof(jib)))) return rc;
  // The journal header fills at least one whole sector, and its size is also the offset at which
  // the log begins.
  const uint32_t jhdr = std::max<uint32_t>(512, dev.sectorSize());
  std::vector<uint8_t> jh(jhdr, 0);
  le::put<uint32_t>(&jh[kJhMagic], kJournalMagic);
  le::put<uint32_t>(&jh[kJhEndian], kJournalEndian);
  le::put<uint64_t>(&jh[kJhStart], jhdr);
  le::put<uint64_t>(&jh[kJhEnd], jhdr);
  le::put<uint64_t>(&jh[kJhSize], jib.size);
  le::put<uint32_t>(&jh[kJhBlhdrSize], std::max<uint32_t>(4096, jhdr));
  le::put<uint32_t>(&jh[kJhJhdrSize], jhdr);
  // Must come last: the sum covers the fields set above, and is taken while the checksum's own
  // field is still zero.
  le::put<uint32_t>(&jh[kJhChecksum], JournalChecksum(jh.data(), kJournalHeaderChecksummed));
  // The zeros cover the header's place too, so the header is written after them.
  if ((rc = WriteZeros(dev, jib.offset, std::min<uint64_t>(jib.size, 64 * 1024)))) return rc;
  return dev.write(jib.offset, jh.data(), jh.size());
}

// The root folder's record and thread, named by the label.
uint32_t AddRootFolder(Volume& vol, const std::u16string& label, uint32_t now) {
  Bytes folder(sizeof(CatalogFolder), 0);
  auto* root = reinterpret_cast<CatalogFolder*>(folder.data());
  root->recordType = kRecFolder;
  root->folderID = kRootFolderId;
  root->createDate = root->contentModDate = root->attributeModDate = root->accessDate = now;
  root->permissions.ownerID = 99;
  root->permissions.groupID = 99;
  root->permissions.fileMode = 040755;
  if (uint32_t rc = vol.catalog().Insert(Volume::CatalogKey(kRootParentId, label), folder))
    return rc;
  // The thread holds the parent's ID, the name's length and the name as big-endian UTF-16, two
  // bytes a unit. Keyed by the folder's own ID, it leads from that ID back to the folder's record.
  Bytes thread(kThreadHeaderSize + 2 + 2 * label.size(), 0);
  be::put<int16_t>(&thread[0], kRecFolderThread);
  be::put<uint32_t>(&thread[4], kRootParentId);
  be::put<uint16_t>(&thread[8], static_cast<uint16_t>(label.size()));
  for (size_t i = 0; i < label.size(); ++i) be::put<uint16_t>(&thread[10 + 2 * i], label[i]);
  return vol.catalog().Insert(Volume::CatalogKey(kRootFolderId, u""), thread);
}

// The two invisible files of the root that own the journal's blocks.
uint32_t AddJournalFiles(Volume& vol, const Layout& l) {
  struct JFile {
    const char16_t* name;
    uint32_t start, blocks;
  };
  const JFile files[] = {{u".journal_info_block", l.jibBlock, 1},
                         {u".journal", l.journalStart, l.journalBlocks}};
  for (const JFile& jf : files) {
    CatEntry e;
    // The entry is created without data, then its record is edited in memory and stored by
    // UpdateRecord. The fork is set by hand because NewBitmap has already marked these blocks;
    // allocating would take others.
    if (uint32_t rc = vol.CreateEntry(kRootFolderId, jf.name, false, &e)) return rc;
    auto* f = reinterpret_cast<CatalogFile*>(e.record.data());
    f->fileType = kTypeJournal;
    f->fileCreator = kCreatorHfsPlus;
    f->finderFlags = kFinderInvisible | kFinderNameLocked;
    f->permissions.ownerID = 0;
    f->permissions.groupID = 0;
    // A regular file that only its owner may read.
    f->permissions.fileMode = 0100400;
    SetFork(&f->dataFork, jf.start, jf.blocks, l.bs);
    // SetFork has just put the whole length here, so this has to follow it.
    f->dataFork.clumpSize = 0;
    if (uint32_t rc = vol.UpdateRecord(e)) return rc;
  }
  return 0;
}

}  // namespace

bool FormatParameters(FsKind kind, uint64_t bytes, uint32_t sectorSize, uint32_t* minBlock,
                      uint32_t* maxBlock, uint32_t* block) {
  if ((kind != FsKind::HfsPlus && kind != FsKind::Hfsx) || sectorSize == 0) return false;
  // The block FormatVolume picks by itself: 4 KiB, doubled while the
  // volume would need more blocks than the header can count.
  uint32_t pick = 4096;
  while (bytes / pick > UINT32_MAX && pick < 65536) pick <<= 1;
  if (pick < sectorSize) pick = sectorSize;
  // Planned with a journal, the larger demand, so the sizes reported hold whether or not one is
  // chosen later.
  Layout l;
  if (bytes / pick > UINT32_MAX || PlanLayout(bytes, pick, true, &l) != 0) return false;
  uint32_t lo = sectorSize < 512 ? 512 : sectorSize;
  while (bytes / lo > UINT32_MAX) lo <<= 1;
  *minBlock = lo;
  *maxBlock = 65536;
  *block = pick;
  return lo <= pick;
}

// The structures are written before the volume headers that make them a
// volume; the catalog's first entries then go in through the ordinary code
// of a mounted volume.
uint32_t FormatVolume(BlockDev& dev, const FormatOptions& options) {
  // Other kinds belong to other drivers: "not supported" lets the front ask them.
  if (options.kind != FsKind::HfsPlus && options.kind != FsKind::Hfsx) return OMVL_E_NOT_SUPPORTED;
  uint32_t bs = 0;
  uint32_t rc = ChooseBlockSize(dev, options.clusterSize, &bs);
  if (rc) return rc;
  std::u16string label;
  if (!NameFromUtf8(options.label.empty() ? std::string("untitled") : options.label, &label))
    return OMVL_E_BAD_PARAMETER;
  Layout l;
  if ((rc = PlanLayout(dev.size(), bs, options.journaled, &l))) return rc;

  const uint32_t now = HfsNow();
  VolumeHeader vh = NewHeader(options, l, now);
  uint32_t freeBlocks = 0;
  const std::vector<uint8_t> bitmap = NewBitmap(l, options.journaled, &freeBlocks);
  vh.freeBlocks = freeBlocks;
  // The wipe clears everything below the extents file, the places of the bitmap and the journal
  // included, so it has to come before both are written.
  if ((rc = WipeEnds(dev, l))) return rc;
  if ((rc = dev.write(static_cast<uint64_t>(l.allocStart) * bs, bitmap.data(), bitmap.size())))
    return rc;
  if ((rc = WriteEmptyTrees(dev, l, options.kind))) return rc;
  if (options.journaled && (rc = WriteEmptyJournal(dev, l))) return rc;
  if ((rc = dev.write(kVolumeHeaderOffset, &vh, sizeof(vh)))) return rc;
  // The alternate header lies 1024 bytes before the device's end and starts as an exact copy, free
  // count included.
  if ((rc = dev.write(dev.size() - 1024, &vh, sizeof(vh)))) return rc;
  if ((rc = dev.flush())) return rc;

  // Mount reads back the headers and trees just written, so it cannot come any earlier. The
  // inserts need BeginChange first, and the format succeeds only if the final Flush does.
  Volume vol(dev, true);
  if ((rc = vol.Mount())) return rc;
  if ((rc = vol.BeginChange())) return rc;
  if ((rc = AddRootFolder(vol, label, now))) return rc;
  if (options.journaled && (rc = AddJournalFiles(vol, l))) return rc;
  return vol.Flush();
}

}  // namespace omvl::hfs
