// SPDX-License-Identifier: GPL-2.0-or-later
// The contract between the library's front (COMVL, the whole-volume
// functions) and each file-system driver (FAT, HFS+, NTFS, ...).
//
// A driver recognises its file system, mounts it as an FsVolume, formats,
// checks, measures and resizes it. Paths are UTF-8, '/'-separated and
// absolute from the volume root ("/" is the root). Times are counts of
// 100 ns since 1601-01-01 UTC. Every function answers 0 or an OMVL_E_*
// code (compat/omvl/services/omvl_errors.h); an operation a driver does not offer
// answers OMVL_E_NOT_SUPPORTED and changes nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OMVL {
class IMessage;
class IRestartSaver;
}  // namespace OMVL

namespace omvl {

class BlockDev;
struct TailCut;

// The file-system kinds the library tells apart. Outside the library a
// kind travels as its type bits (LibraryTypeBits): that is what control
// code 1 answers and what the fsType arguments of the whole-volume
// functions carry; the file system's name ("ext2", "ext3", "ext4",
// "hfsx"...) tells kinds apart that share bits. The values are stored (the
// move record keeps the kind of the volume it moves); the engine's own
// file-system codes (engine/api/fscodes.h) are another numbering.
enum class FsKind : uint32_t {
  Unknown = 0,
  Fat12 = 1,
  Fat16 = 2,
  Fat32 = 3,
  ExFat = 4,
  Ntfs = 5,
  HfsPlus = 6,
  Hfsx = 7,
  Ext2 = 8,
  Ext3 = 9,
  Ext4 = 10,
};

// The library's type bits of a kind: NTFS 0x2, FAT16 0x4, FAT32 0x8,
// exFAT 0x10, HFS+ and HFSX 0x20, ext2/3/4 0x40, FAT12 0x200; 0 unknown.
constexpr uint32_t LibraryTypeBits(FsKind kind) {
  switch (kind) {
    case FsKind::Ntfs:
      return 0x2;
    case FsKind::Fat16:
      return 0x4;
    case FsKind::Fat32:
      return 0x8;
    case FsKind::ExFat:
      return 0x10;
    case FsKind::HfsPlus:
    case FsKind::Hfsx:
      return 0x20;
    case FsKind::Ext2:
    case FsKind::Ext3:
    case FsKind::Ext4:
      return 0x40;
    case FsKind::Fat12:
      return 0x200;
    default:
      return 0;
  }
}

struct FsInfo {
  FsKind kind = FsKind::Unknown;
  uint64_t totalClusters = 0;
  uint64_t freeClusters = 0;
  uint32_t clusterSize = 0;         // bytes
  uint64_t firstClusterOffset = 0;  // byte offset of cluster 0 in the volume
  uint64_t serial = 0;
  std::string label;  // UTF-8
  bool dirty = false;
};

// One data stream of a file: the unnamed one has an empty name.
struct StreamInfo {
  std::u16string name;  // as the file system spells it
  uint64_t size = 0;
  uint64_t allocated = 0;  // bytes the stream occupies
};

// The largest security descriptor the library passes: every part of a
// self-relative descriptor is far smaller, so anything beyond is malformed.
inline constexpr size_t kMaxSecurityDescriptor = 256 * 1024;

struct DirEntry {
  std::string name;       // UTF-8 long name
  std::string shortName;  // 8.3 name where the file system has one
  bool isDir = false;
  uint64_t size = 0;
  uint32_t attributes = 0;  // Windows attribute bits; 0x10 folder
  uint64_t createTime = 0, modifyTime = 0, accessTime = 0;
};

// One run of a file's clusters: `count` clusters of the file that lie
// from `cluster` on, or that have no place on the volume (a sparse run)
// when cluster is kSparseRun.
struct FileExtent {
  uint64_t cluster = 0;
  uint64_t count = 0;
};
inline constexpr uint64_t kSparseRun = UINT64_MAX;

class FsFile {
 public:
  virtual ~FsFile() = default;
  virtual uint32_t Read(uint64_t offset, void* buffer, uint32_t length, uint32_t* done) = 0;
  virtual uint32_t Write(uint64_t offset, const void* buffer, uint32_t length, uint32_t* done) = 0;
  virtual uint64_t Size() const = 0;
  virtual uint32_t SetSize(uint64_t size) = 0;
  virtual uint32_t Flush() = 0;
};

// Findings of a check. Counts of what was found and what was mended; the
// lines are human-readable, one finding each.
struct CheckReport {
  uint32_t errors = 0;      // inconsistencies found
  uint32_t repaired = 0;    // of those, mended
  uint32_t repairable = 0;  // of those, what a repair mends (also when none was asked)
  // Of the errors left unmended, how many are allocations claimed twice
  // (cross-linked clusters); the engine reports those apart.
  uint32_t crossLinked = 0;
  std::vector<std::string> lines;
  // What the check saw that is no inconsistency but explains findings (a
  // volume left by an interrupted operation), one line each.
  std::vector<std::string> notes;
};

// Progress and break of long operations; may be null.
struct Progress {
  OMVL::IMessage* msg = nullptr;
  // true when the user asked to stop
  bool broken() const;
};

// Flags of FsVolume::CompactFileTable.
inline constexpr uint32_t kCompactMoveRecords = 1, kCompactTruncate = 2;

// How a defragmentation orders what it places: the sort bits of
// DefragOptions::sort. Each pair asks for one key in one direction; an
// order not asked for keeps the volume's own (the folder tree's).
inline constexpr uint32_t kDefragTimeAscending = 1u << 0, kDefragTimeDescending = 1u << 1,
                          kDefragLargestFirst = 1u << 2, kDefragLargestLast = 1u << 3,
                          kDefragFoldersFirst = 1u << 4, kDefragFoldersLast = 1u << 5;

struct DefragOptions {
  uint32_t sort = 0;
  bool skipSwap = false;  // leave the swap file where it lies
};

// What a defragmentation found before it moved anything, and what it did.
struct DefragSummary {
  uint64_t totalClusters = 0;
  uint32_t clusterSize = 0;  // bytes
  uint64_t freeClusters = 0;
  uint64_t largestFreeRun = 0;  // clusters
  uint64_t files = 0, folders = 0;
  uint64_t fragments = 0;        // runs of all files and folders together
  uint64_t fragmentedFiles = 0;  // files and folders in more than one run
  // The file or folder in the most runs, and their number.
  std::string mostFragmented;
  uint64_t mostFragments = 0;
  // Of the run: files and folders moved, clusters moved, and the
  // fragmented ones for which no free run was long enough.
  uint64_t moved = 0, movedClusters = 0, leftFragmented = 0;
};

// The caller of a defragmentation: hears the analysis before anything
// moves (and may stop it there), notices for the user, and every move
// once it is complete. Clusters are numbered as GetUsedBitmap numbers them;
// `used` is that bitmap as it is after the move.
class DefragHost {
 public:
  // false stops the run before its first move.
  virtual bool Analysed(const DefragSummary& summary) = 0;
  // The user's answer reaches the run as a break (Progress::broken).
  virtual void Notice(const std::string& text) = 0;
  virtual void Moved(uint64_t source, uint64_t destination, uint64_t count,
                     const std::vector<uint8_t>& used) = 0;

 protected:
  ~DefragHost() = default;
};

class FsVolume {
 public:
  virtual ~FsVolume() = default;

  virtual uint32_t GetInfo(FsInfo* info) = 0;
  virtual uint32_t SetLabel(const std::string& label) {
    (void)label;
    return NotSupported();
  }
  virtual uint32_t SetSerial(uint64_t serial) {
    (void)serial;
    return NotSupported();
  }
  virtual uint32_t SetDirty(bool dirty) {
    (void)dirty;
    return NotSupported();
  }

  // Files and folders.
  virtual uint32_t Stat(const std::string& path, DirEntry* entry) = 0;
  virtual uint32_t List(const std::string& folder, std::vector<DirEntry>* entries) = 0;
  virtual uint32_t Open(const std::string& path, bool forWrite, std::unique_ptr<FsFile>* file) = 0;
  // Made and removed through MakeNode and RemoveNode below.
  uint32_t Create(const std::string& path, std::unique_ptr<FsFile>* file) {
    return MakeNode(path, false, file);
  }
  uint32_t MkDir(const std::string& path) { return MakeNode(path, true, nullptr); }
  uint32_t RmDir(const std::string& path) { return RemoveNode(path, true); }
  uint32_t Unlink(const std::string& path) { return RemoveNode(path, false); }
  virtual uint32_t Rename(const std::string& from, const std::string& to) {
    (void)from;
    (void)to;
    return NotSupported();
  }
  // The bits a user may change. On a file system that compresses, the
  // compressed bit (0x800) compresses a folder (what is made in it
  // afterwards is compressed) or a file whose data is still empty; its
  // absence decompresses nothing.
  virtual uint32_t SetAttributes(const std::string& path, uint32_t attributes) {
    (void)path;
    (void)attributes;
    return NotSupported();
  }
  virtual uint32_t SetTimes(const std::string& path, uint64_t create, uint64_t modify,
                            uint64_t access) {
    (void)path;
    (void)create;
    (void)modify;
    (void)access;
    return NotSupported();
  }
  virtual uint32_t Flush() = 0;

  // Allocation: one bit per cluster, set when the cluster is in use
  // (metadata included). Cluster 0 starts at FsInfo::firstClusterOffset;
  // bytes before it count as in use.
  virtual uint32_t GetUsedBitmap(std::vector<uint8_t>* bits) {
    (void)bits;
    return NotSupported();
  }
  // The same bitmap for the clusters of the file system's own structures
  // only (its tables, trees, journal and headers), never a file's data:
  // what a support dump may carry.
  virtual uint32_t GetMetadataBitmap(std::vector<uint8_t>* bits) {
    (void)bits;
    return NotSupported();
  }
  // Where a file's data lies (control code 51): its extents in the order
  // of the file, from its first cluster on. A file without clusters (empty,
  // or kept inside its metadata) has none.
  virtual uint32_t Extents(const std::string& path, std::vector<FileExtent>* extents) {
    (void)path;
    (void)extents;
    return NotSupported();
  }
  // The first of them: OMVL_E_NOT_FOUND for a file without clusters, or
  // whose data starts with a sparse run.
  uint32_t FirstExtent(const std::string& path, uint64_t* cluster, uint64_t* count) {
    std::vector<FileExtent> runs;
    if (uint32_t rc = Extents(path, &runs)) return rc;
    if (runs.empty() || runs[0].cluster == kSparseRun) return NotFound();
    *cluster = runs[0].cluster;
    *count = runs[0].count;
    return 0;
  }

  // Data streams and security of a file or folder (controls 121, 125, 126,
  // 63, 65). ReadStream reads the stream `name` (empty: the unnamed one) from
  // `offset`; *done may fall short at the stream's end. A security
  // descriptor is self-relative, as Windows stores it; SetSecurity gets one
  // that the front has already checked.
  virtual uint32_t ListStreams(const std::string& path, std::vector<StreamInfo>* streams) {
    (void)path;
    (void)streams;
    return NotSupported();
  }
  virtual uint32_t ReadStream(const std::string& path, const std::u16string& name, uint64_t offset,
                              void* buffer, uint32_t length, uint32_t* done) {
    (void)path;
    (void)name;
    (void)offset;
    (void)buffer;
    (void)length;
    (void)done;
    return NotSupported();
  }
  // Writes into the named stream `name` of a file from `offset`, making
  // the stream when the file has none of that name; the unnamed stream is
  // the file's own data (Open) and is refused here.
  virtual uint32_t WriteStream(const std::string& path, const std::u16string& name, uint64_t offset,
                               const void* buffer, uint32_t length, uint32_t* done) {
    (void)path;
    (void)name;
    (void)offset;
    (void)buffer;
    (void)length;
    (void)done;
    return NotSupported();
  }
  virtual uint32_t GetSecurity(const std::string& path, std::vector<uint8_t>* descriptor) {
    (void)path;
    (void)descriptor;
    return NotSupported();
  }
  virtual uint32_t SetSecurity(const std::string& path, const void* descriptor, size_t length) {
    (void)path;
    (void)descriptor;
    (void)length;
    return NotSupported();
  }

  // Whole-volume operations on the mounted file system.
  virtual uint32_t Check(bool repair, CheckReport* report, Progress* progress) {
    (void)repair;
    (void)report;
    (void)progress;
    return NotSupported();
  }
  // The smallest size in bytes that Resize will actually reach.
  virtual uint32_t GetMinSize(uint64_t* bytes) {
    (void)bytes;
    return NotSupported();
  }
  // Grows or shrinks the file system to newSize bytes; the block below
  // must already be at least that large when growing. A shrink moves data
  // out of the cut-off tail first. Interruption leaves a consistent volume,
  // or one that the restart saver's record or the volume's own mark of an
  // interrupted resize lets a later call finish: asked the size it already
  // has, a volume is only put in order, never moved.
  virtual uint32_t Resize(uint64_t newSize, Progress* progress, OMVL::IRestartSaver* saver) {
    (void)newSize;
    (void)progress;
    (void)saver;
    return NotSupported();
  }

  // Whether an interrupted resize left the volume marked.
  virtual bool ResizeInterrupted() const { return false; }
  // Puts such a volume in order as its next resize does first (the
  // check's own repairs of what the cut left), and no more. One with other
  // damage besides is refused before a byte is written; an unmarked one is
  // left as it is.
  virtual uint32_t MendInterruptedResize(Progress* progress) {
    (void)progress;
    return 0;
  }

  // Converts the file system in place into `kind` with clusters of
  // `clusterSize` bytes (0: the size it has). Every file keeps its data
  // and its place in the tree. Interruption leaves the old file system or
  // the new one, or one marked so that the same call asked again (or a
  // resize) first mends what the cut left; asked for what the volume
  // already is, it only puts such a volume in order.
  virtual uint32_t Convert(FsKind kind, uint32_t clusterSize, Progress* progress) {
    (void)kind;
    (void)clusterSize;
    (void)progress;
    return NotSupported();
  }

  // Gives the file system's table of files back the room its unused tail
  // holds (NTFS: the master file table's records past the last one in
  // use), with kCompactTruncate; kCompactMoveRecords asks for records to
  // move towards the table's head first. Interruption leaves a consistent
  // volume, and a repeated call finishes what a cut left.
  virtual uint32_t CompactFileTable(uint32_t flags, Progress* progress) {
    (void)flags;
    (void)progress;
    return NotSupported();
  }

  // Makes the data of files and folders contiguous where free runs allow,
  // in the order the options ask for. The host hears the analysis first;
  // *summary (may be null) gets what was found and done. Interruption
  // leaves every file readable with its old clusters or its new ones, and
  // a repeated call finishes what a cut left. A volume opened read-only is
  // analysed only: OMVL_E_BROKEN_BY_USER when the host stops there, else
  // OMVL_E_ACCESS_DENIED.
  virtual uint32_t Defragment(const DefragOptions& options, DefragHost* host,
                              DefragSummary* summary, Progress* progress) {
    (void)options;
    (void)host;
    (void)summary;
    (void)progress;
    return NotSupported();
  }
  // Makes the file system's table of files contiguous (NTFS: the master
  // file table's data).
  virtual uint32_t DefragmentFileTable(Progress* progress) {
    (void)progress;
    return NotSupported();
  }

 protected:
  static uint32_t NotSupported();
  static uint32_t NotFound();

  // A new file, opened for writing into *file, or a new folder (file
  // unused), named by a path that does not exist yet in an existing folder.
  virtual uint32_t MakeNode(const std::string& path, bool folder, std::unique_ptr<FsFile>* file) {
    (void)path;
    (void)folder;
    (void)file;
    return NotSupported();
  }
  // Removes a file, or an empty folder; asking for the other kind fails.
  virtual uint32_t RemoveNode(const std::string& path, bool folder) {
    (void)path;
    (void)folder;
    return NotSupported();
  }
};

// What a driver makes of a device from its headers alone, without
// mounting it: whose signature is there, the size the file system gives
// itself, and the damage that keeps it from being mounted.
struct FsFinding {
  FsKind kind = FsKind::Unknown;
  uint64_t declaredBytes = 0;  // 0: not known
  std::string damage;          // empty: nothing wrong seen in the headers
};

struct FormatOptions {
  FsKind kind = FsKind::Unknown;
  uint32_t clusterSize = 0;  // 0: the driver's choice for the size
  std::string label;
  uint64_t hiddenSectors = 0;  // the volume's first sector on its disk
  uint64_t serial = 0;         // 0: made from the time
  bool journaled = false;      // HFS+
};

// One file system. Probe must only read; Mount may write only when
// forWrite is set.
struct FsDriver {
  const char* name;
  // The kind found on the device, or FsKind::Unknown.
  FsKind (*Probe)(const BlockDev& dev);
  uint32_t (*Mount)(BlockDev& dev, bool forWrite, std::unique_ptr<FsVolume>* volume);
  uint32_t (*Format)(BlockDev& dev, const FormatOptions& options);
  // A file system that records its own place on the disk (NTFS and FAT
  // "hidden sectors") takes its new first sector after a move. Null when
  // it records none.
  uint32_t (*SetPosition)(BlockDev& dev, uint64_t firstSector);
  // Optional (null: the front's own rules, where it has any). The cluster
  // sizes in bytes that a format of `kind` over `bytes` bytes allows, and
  // the one it chooses; false when the driver cannot format that.
  bool (*FormatParams)(FsKind kind, uint64_t bytes, uint32_t sectorSize, uint32_t* minCluster,
                       uint32_t* maxCluster, uint32_t* cluster) = nullptr;
  // Optional. The smallest volume of `kind` in bytes that holds
  // `dataClusters` clusters of `clusterSize` bytes of data; 0 or an
  // OMVL_E_* code (OMVL_E_NOT_SUPPORTED for a kind it does not make).
  uint32_t (*MinFormatSize)(FsKind kind, uint32_t sectorSize, uint32_t clusterSize,
                            uint64_t dataClusters, uint64_t* bytes) = nullptr;
  // Optional. Reads the headers only, and never refuses a volume for its
  // size: FsKind::Unknown when the driver's signature is not there, else the
  // kind, with *finding filled; its damage is empty when Probe would accept
  // the headers (apart from a size larger than the device).
  FsKind (*Examine)(const BlockDev& dev, FsFinding* finding) = nullptr;
  // Optional, together: a move up the disk that cuts the volume's tail off
  // (core/tailcut.h). PrepareTailCut runs on the volume where it lies
  // before the move has written anything: it fills in the clusters of
  // `cut` and moves, in the file system's own crash-safe order, what the
  // plan cannot place (the volume stays whole, of its old size, at every
  // cut); it answers 0 once the plan made from the volume's allocation
  // as it then is places every cluster of the tail, and
  // OMVL_E_NOT_SUPPORTED, having written nothing, where it cannot move
  // the volume that way. FinishTailCut runs on the block at the new place
  // once the move's data lies there: the file system takes its new size
  // and names the placed clusters; asked again after a cut, it finishes
  // what is left.
  uint32_t (*PrepareTailCut)(BlockDev& dev, TailCut* cut, Progress* progress) = nullptr;
  uint32_t (*FinishTailCut)(BlockDev& moved, const TailCut& cut, Progress* progress) = nullptr;
  // Optional. Makes a volume refused for writing because its journal holds
  // changes that were never replayed (OMVL_E_JOURNAL_NOT_EMPTY) writable
  // again by emptying that journal; 0 without a write where it is clean.
  uint32_t (*ClearJournal)(BlockDev& dev) = nullptr;
};

// The drivers the library knows, in probing order. Each driver registers
// itself from its own file:
//   static const omvl::DriverRegistrar reg(&kFatDriver, 20);
// Lower order probes first; the signature-only recogniser of file systems
// without a driver probes last.
struct DriverRegistrar {
  DriverRegistrar(const FsDriver* driver, int order);
};
const std::vector<const FsDriver*>& Drivers();
// The driver whose Probe recognises the device, or null; *kind gets what
// was found (FsKind::Unknown when none).
const FsDriver* FindDriver(const BlockDev& dev, FsKind* kind);

// What the library makes of a device: the driver that mounts it, or the
// file system whose signature is there although no driver accepts it, and
// what is wrong with it.
struct Recognition {
  const FsDriver* driver = nullptr;  // whose Probe accepts the device
  FsKind kind = FsKind::Unknown;     // also when damaged
  uint64_t declaredBytes = 0;        // the size the file system gives itself; 0 unknown
  std::string damage;                // empty when nothing wrong was seen
  // 0; OMVL_E_VOLUME_TRUNCATED (larger than the device); OMVL_E_DAMAGED_FS
  // (a signature, but nothing to mount); OMVL_E_UNKNOWN_FS (nothing known).
  uint32_t status = 0;
};
Recognition Recognise(const BlockDev& dev);
// One line for the user that names the file system and its damage.
std::string DescribeDamage(const Recognition& r);

}  // namespace omvl
