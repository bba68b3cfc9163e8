// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-volume operations of the file-system driver library: format, check,
// defragment, measure, move, copy, convert, and the restore-area helpers.
// Every operation answers 0 or a code of the library family; the engine's
// callers map it with MapOMVLError.
#pragma once
#include <cstdarg>
#include <cstdint>
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_base.h"
#include "compat/omvl/services/omvl_dedup.h"
#include "prim/byteorder.h"

namespace OMVL {

class CRWBlock;
class IFileTree;
class CIndexFile;
class IInterface;
struct ARCH_HDR;
struct OMVL_DEFRAG_REPORT;

// Mask lists and folder names are passed untyped; their string type is
// the mode byte of the call (2 for UTF-16).

#pragma pack(push, 1)
// Format options: filled per file system by the caller, zero otherwise.
struct OptFormat {
  le::U32 hiddenSectors;    // +0
  le::U16 sectorsPerTrack;  // +4
  le::U16 heads;            // +6
  uint8_t mediaDescriptor;  // +8
  uint8_t ntfsFlag;         // +9
  uint8_t reserved10[2];
  uint8_t ext[4];    // +12..+15
  le::U32 extValue;  // +16
};
static_assert(sizeof(OptFormat) == 20 && offsetof(OptFormat, extValue) == 16);

struct OptCheck {
  le::U32 showMinorErrors;
  le::U32 reserved;
  uint8_t fixErrors;
  uint8_t checkBadClusters;
};
static_assert(sizeof(OptCheck) == 10);

// Cluster sizes in bytes.
struct t_FormatParams {
  le::U32 minClusterSize;
  le::U32 maxClusterSize;
  le::U32 clusterSize;
};
static_assert(sizeof(t_FormatParams) == 12);

struct OMVL_FS_DEFRAG {
  le::U32 size;  // 32
  le::U32 mode;
  le::U32 sort;
  le::U32 reportCapacity;
  le::U32 reportRequest;
  le::U32 badClustersRequest;
  le::U32 moveRequest;
  le::U32 reserved;
};
static_assert(sizeof(OMVL_FS_DEFRAG) == 32);

// The analysis of a defragmentation, sent with the report request and
// kept in the caller's report buffer (the analysis, then the result).
// Counts the library cannot tell stay 0.
struct OMVL_DEFRAG_REPORT {
  le::U64 volumeBytes;  // +0x00: clusters times the cluster size
  le::U64 usedBytes;    // +0x08
  le::U64 files;        // +0x10
  le::U64 fragments;    // +0x18: runs of all files and folders
  le::U32 folders;      // +0x20
  uint8_t fsName[66];   // +0x24: the file system's name, UTF-16LE, zero-padded
  uint8_t reserved66[2];
  le::U32 clusterSize;      // +0x68: bytes
  le::U32 freeClusters;     // +0x6C
  le::U32 largestFreeRun;   // +0x70: clusters
  le::U32 moved;            // +0x74: files and folders moved
  le::U32 movedClusters;    // +0x78
  le::U32 leftFragmented;   // +0x7C: fragmented, with no free run long enough
  le::U64 totalClusters;    // +0x80
  le::U32 stage;            // +0x88: DEFRAG_STAGE_*
  le::U32 mostFragments;    // +0x8C: runs of the most fragmented file
  le::U32 fragmentedFiles;  // +0x90: files and folders in more than one run
  uint8_t reserved94[12];
  // +0xA0: entries, each OMVL_DEFRAG_REPORT_ENTRY and its name, `size`
  // bytes in all; a size of 0 ends the list.
  uint8_t entries[118];
};
static_assert(sizeof(OMVL_DEFRAG_REPORT) == 278 && offsetof(OMVL_DEFRAG_REPORT, fsName) == 0x24 &&
              offsetof(OMVL_DEFRAG_REPORT, clusterSize) == 0x68 &&
              offsetof(OMVL_DEFRAG_REPORT, fragmentedFiles) == 0x90 &&
              offsetof(OMVL_DEFRAG_REPORT, entries) == 0xA0);
inline constexpr uint32_t DEFRAG_STAGE_ANALYSIS = 0, DEFRAG_STAGE_RESULT = 1;

// An entry of the report's list: the most fragmented file, its runs and
// size; its path (UTF-8) follows.
struct OMVL_DEFRAG_REPORT_ENTRY {
  le::U32 size;
  le::U32 fragments;
  le::U64 bytes;
  le::U16 nameLength;
};
static_assert(sizeof(OMVL_DEFRAG_REPORT_ENTRY) == 0x12);

// A notice of a defragmentation for the user (the bad-clusters request):
// the text's length, a value, then the text and its terminating zero.
struct OMVL_DEFRAG_NOTICE {
  le::U16 length;
  uint8_t reserved2;
  uint8_t value;  // 0
};
static_assert(sizeof(OMVL_DEFRAG_NOTICE) == 4);

// One entry of a bad-sector list; a count of 0 ends the list.
struct BadSectorRange {
  le::U64 first;
  le::U64 count;
};
static_assert(sizeof(BadSectorRange) == 16);

#pragma pack(pop)

// A cluster move reported to the message handler during defragmentation.
// Clusters are numbered as the used-cluster bitmap numbers them; `bitmap`
// is that bitmap as it is after the move.
struct OMVL_DEFRAG_MOVE {
  uint32_t source;
  uint32_t destination;
  uint32_t count;
  uint32_t kind;  // bit 0 source range active, bit 1 destination range active
  uint8_t* bitmap;
};
// The kind of a move whose clusters were carried over.
inline constexpr uint32_t DEFRAG_MOVE_DONE = 3;

// Library tracing: (unused, unused, format, arguments).
using OmvlTraceFn = void (*)(void*, int, const char*, va_list);
void InitOmvlTrace(OmvlTraceFn trace, uint32_t reserved);

uint32_t FormatFs(uint32_t fsType, CMemoryManager* mm, CStrings* strings, CRWBlock* target,
                  CTime* time, IMessage* msg, bool quick, uint16_t option, uint32_t clusterSize,
                  uint32_t labelType, const void* label, const OptFormat* options,
                  const void* name);
// The note a check of an HFS+ volume gives when an interrupted resize
// left the volume marked: the next resize mends what the cut left (and
// refuses any other damage before it writes).
inline constexpr char kNoteInterruptedResize[] = "the volume was left by an interrupted resize";
// Whether the volume on the block is one an interrupted resize left
// marked; read only.
uint32_t IsResizeInterrupted(CRWBlock* block, bool* marked);
// What the next resize of such a volume does first, on its own: the
// check's repairs of what the cut left, and no more. An unmarked volume is
// left as it is; a marked one with other damage besides is refused
// (OMVL_E_BAD_STATE) before a byte is written.
uint32_t MendInterruptedResize(CRWBlock* block, IMessage* msg);

uint32_t CheckFs(uint32_t fsType, CMemoryManager* mm, CStrings* strings, CRWBlock* block,
                 CTime* time, IMessage* msg, const OptCheck* options, const char* label,
                 void* report);
uint32_t DefragFs(uint32_t fsType, CMemoryManager* mm, CRWBlock* block, CStrings* strings,
                  CTime* time, IMessage* msg, const OMVL_FS_DEFRAG* options,
                  OMVL_DEFRAG_REPORT* report, uint32_t reportSize, uint32_t* reportCount,
                  void* stats);
uint32_t GetFsMinSize(uint32_t fsType, uint16_t sectorSize, uint32_t clusterSize, uint32_t clusters,
                      uint32_t arg5, uint32_t arg6, uint64_t* sectors);
bool GetFsFormatParameters(uint32_t fsType, uint64_t sectors, uint16_t sectorSize,
                           const OptFormat* options, IMessage* msg, t_FormatParams* params);
void FormatSizeGb(uint64_t bytes, uint32_t* gigabytes, uint32_t* hundredths);
uint32_t GetVolumeMetaBitmap(uint32_t fsType, CMemoryManager* mm, CRWBlock* block, IMessage* msg,
                             uint8_t** bitmap, uint64_t* clusters, uint32_t* clusterShift,
                             uint32_t* reserved);
// The same bitmap, of the clusters that hold the file system's own
// structures only (never a file's data); OMVL_E_NOT_SUPPORTED when the
// driver cannot tell them apart.
uint32_t GetVolumeMetadataBitmap(uint32_t fsType, CMemoryManager* mm, CRWBlock* block,
                                 IMessage* msg, uint8_t** bitmap, uint64_t* clusters,
                                 uint32_t* clusterShift, uint32_t* reserved);
uint32_t GetFullName(CFsObject* object, void* buffer, uint32_t size);

uint32_t ITE_MoveFs(CRWBlock* block, CMemoryManager* mm, CStrings* strings, CTime* time,
                    int64_t shift, uint32_t flags, IMessage* msg, IRestartSaver* saver,
                    IUThread* thread);
// Moves the volume `shift` sectors (> 0) up the disk while it loses its
// tail: its end stays where it is, and it is `newSize` sectors long
// afterwards. The data of the tail is placed in the shorter volume so
// that as little as can be is written twice. It needs a restart saver
// (once begun it can only be finished, by ITE_RestartMoveFs); where the
// volume's kind, its state or the sizes do not allow it, it answers
// OMVL_E_NOT_SUPPORTED, having written nothing, and the caller shrinks the
// volume and moves it instead.
uint32_t ITE_MoveCutFs(CRWBlock* block, CMemoryManager* mm, CStrings* strings, CTime* time,
                       int64_t shift, uint64_t newSize, IMessage* msg, IRestartSaver* saver,
                       IUThread* thread);
uint32_t ITE_RestartMoveFs(CRWBlock* block, CMemoryManager* mm, CStrings* strings, CTime* time,
                           IMessage* msg, IRestartSaver* saver, IUThread* thread);
// Copies the volume on `source` onto `target`, leaving out what the
// exclusion list `masks` names (the lists of ITE_CopyFilesFs below; null:
// nothing), and, given an index file, appends to it the list of what the
// target holds (omvl_copyindex.h).
uint32_t ITE_CopyFs(CRWBlock* source, CMemoryManager* mm, CStrings* strings, CTime* time,
                    CRWBlock* target, CIndexFile* targetIndex, uint32_t flags, IMessage* msg,
                    IUThread* thread, char mode, const void* masks, CRWBlock* work);
// Copies the files of the volume on `source` (read only) into the volume
// on `target`, file by file, with the lists of ITE_CopyFilesFs below. A
// file already at a target's place is replaced with COPYFILES_OVERWRITE,
// else kept. Every file is written under a temporary name in its folder
// and takes its own only once whole, so a cut leaves whole files and at
// most one under the temporary name, which the copy run again replaces.
enum : uint32_t { COPYFILES_OVERWRITE = 0x100 };
uint32_t ITE_CopyFiles(CRWBlock* source, CMemoryManager* mm, CStrings* strings, CTime* time,
                       CRWBlock* target, CRWBlock* work, uint32_t flags, IMessage* msg,
                       IUThread* thread, char mode, const void* excludes, const void* sourceFolder,
                       const void* targetFolder, const void* fileMasks);
// Copies the files of the volume on `source` (read only) into the mounted
// file system `target`, file by file: the files below sourceFolder (null:
// the whole volume) go below targetFolder (null: its root), leaving out
// what the exclusion list names and, when a list of file masks is given,
// every file it does not name. Lists are multi-strings of the mode's type:
// a name pattern ('*', '?') matches names anywhere, a path pattern the path
// from the volume's root; a path pattern marked recursive ("\r:r" at its
// end) matches its last part as a name at any depth below the folder the
// rest names. Into a host folder (LIVEFS::CreateLiveFs) the copy writes as
// ITE_CopyFiles does: each file under a temporary name first, kept or
// replaced as COPYFILES_OVERWRITE says.
uint32_t ITE_CopyFilesFs(CRWBlock* source, CMemoryManager* mm, CStrings* strings, CTime* time,
                         CFileSystem* target, CRWBlock* work, uint32_t flags, IMessage* msg,
                         IUThread* thread, char mode, const void* excludes,
                         const void* sourceFolder, const void* targetFolder, const void* fileMasks);
// Copies the files of the mounted file system `source` (a host folder,
// LIVEFS::CreateLiveFs) into the volume on `target`, as ITE_CopyFiles
// does with a volume's: the same lists, each file whole under its name or
// not at all. The source is only read.
uint32_t ITE_CopyFilesFromFs(CFileSystem* source, CMemoryManager* mm, CStrings* strings,
                             CTime* time, CRWBlock* target, CRWBlock* work, uint32_t flags,
                             IMessage* msg, IUThread* thread, char mode, const void* sourceFolder,
                             const void* targetFolder, const void* masks, const void* excludes);
// Splits the volume on `block`: its file system shrinks to `firstLength`
// sectors, a new one of its kind (label "SPLITVOL"; another FAT width
// where the size asks for it) is made `distance` sectors from the start,
// `secondLength` long, and the files that firstMasks names, but for what
// secondMasks leaves out, move into the new volume's root (none without
// firstMasks). `steps` (SPLIT_*; 0: both in turn) lets a caller write its
// partition table between them, so that the new volume has its partition
// before any file moves into it. A file moves as in the merge: removed
// only once its copy is flushed and read back the same.
enum : uint32_t { SPLIT_MAKE_VOLUME = 1, SPLIT_MOVE_FILES = 2 };
uint32_t ITE_SplitFS(CRWBlock* block, CMemoryManager* mm, CStrings* strings, CTime* time,
                     uint64_t firstLength, uint64_t distance, uint64_t secondLength, uint32_t steps,
                     CRWBlock* temp, IMessage* msg, IRestartSaver* saver, IUThread* thread,
                     char mode, const void* firstMasks, const void* secondMasks);
// Merges the volume on `second` (its partition `distance` sectors behind
// the start of the first's) into the one on `first`: the second's files,
// but for what the masks leave out, move into `folder` of the first (null:
// its root), and the first file system grows to `length` sectors. `steps`
// (MERGE_*; 0: both in turn) lets a caller run them apart and write its
// partition table between them: the grow needs `first` to reach over
// `length` sectors. A file of the second volume is removed only once its
// copy is flushed and read back the same; a name the folder already holds
// stops the move before anything is written (a copy cut short by an
// earlier run is made again), and so does a folder without room.
enum : uint32_t { MERGE_MOVE_FILES = 1, MERGE_GROW = 2 };
uint32_t ITE_MergeFS(CRWBlock* first, CMemoryManager* mm, CStrings* strings, CTime* time,
                     CRWBlock* second, uint64_t distance, uint64_t length, uint32_t steps,
                     CRWBlock* temp, IMessage* msg, IRestartSaver* saver, IUThread* thread,
                     char mode, const void* folder, const void* masks);
uint32_t ITE_ConvertFS(CRWBlock* block, CMemoryManager* mm, CStrings* strings, CTime* time,
                       uint32_t newFsType, uint32_t clusterSize, uint32_t reserved1,
                       const void* reserved2, const OptFormat* options, uint32_t reserved3,
                       CRWBlock* temp, IMessage* msg, IRestartSaver* saver, IUThread* thread,
                       char mode, const void* masks);
// Brings the files of the volume on `source` below sourceFolder (null:
// the whole volume) up to date below targetFolder (null: the root) of the
// volume on `target`: a file the target lacks, or holds with another size
// or modify time, is copied as ITE_CopyFiles copies (whole under its name
// or not at all); then what the target folder holds that the source
// folder no longer does is removed. `masks` is an exclusion list: what it
// names is neither copied nor removed. `compareMasks` names files whose
// bytes are compared too before they count as unchanged; method
// FILESYNC_COMPARE_DATA compares every file's. `target2` is the target
// again (or null). Given a target index, the list of what the target
// volume holds is appended to it once the target is flushed. The source
// index is not needed: the target is the record of the last run.
enum : uint32_t { FILESYNC_COMPARE_DATA = 2 };
uint32_t ITE_FileSync(CRWBlock* source, CMemoryManager* mm, CStrings* strings, CTime* time,
                      CRWBlock* target, CIndexFile* sourceIndex, CRWBlock* target2,
                      CIndexFile* targetIndex, IMessage* msg, IUThread* thread, char mode,
                      const void* masks, CRWBlock* work, const void* sourceFolder,
                      const void* targetFolder, const void* compareMasks, uint32_t method);
// As ITE_FileSync, from the mounted file system `source` (a host folder
// or a volume the system holds mounted, LIVEFS::CreateLiveFs), only read.
uint32_t ITE_FileSyncFromFs(CFileSystem* source, CMemoryManager* mm, CStrings* strings, CTime* time,
                            CRWBlock* target, CIndexFile* sourceIndex, CRWBlock* target2,
                            CIndexFile* targetIndex, IMessage* msg, IUThread* thread, char mode,
                            const void* masks, CRWBlock* work, const void* sourceFolder,
                            const void* targetFolder, const void* compareMasks, uint32_t method);
// Brings the volume on `target` to the volume on `source` sector by
// sector: each used sector of the source whose bytes the target holds
// otherwise is written at its own offset (the target at least the
// source's size), then what `masks` names is removed and, given a target
// index, the list of what the target holds is appended (as ITE_CopyFs).
// A sector already the same is not written. `target2` is the target again
// (or null); the source index is not needed.
uint32_t ITE_SectorDiffFs(CRWBlock* source, CMemoryManager* mm, CStrings* strings, CTime* time,
                          CRWBlock* target, CIndexFile* sourceIndex, CRWBlock* target2,
                          CIndexFile* targetIndex, IMessage* msg, IUThread* thread, char mode,
                          const void* masks, CRWBlock* work, uint32_t method);
uint32_t ITE_ClearJournal(CRWBlock* block, CMemoryManager* mm, CStrings* strings, CTime* time);
uint32_t ITE_EstimateMinSize(CRWBlock* block, CMemoryManager* mm, CStrings* strings, CTime* time,
                             uint32_t targetFsType, uint32_t value1, uint32_t value2, char mode,
                             const void* masks, CRWBlock* temp, IMessage* msg, uint64_t* size);
uint32_t ITE_EstimateExcludes(CRWBlock* block, CMemoryManager* mm, CStrings* strings, CTime* time,
                              char mode, const void* masks, CRWBlock* temp, uint32_t exclude,
                              IMessage* msg, uint64_t* size);
uint32_t ITE_EstimateSplitSize(CRWBlock* block, CMemoryManager* mm, CStrings* strings, CTime* time,
                               CRWBlock* temp, IMessage* msg, char mode, const void* moving,
                               const void* leftOut, uint64_t* size1, uint64_t* size2);
IFileTree* ITE_GetFileTree(CMemoryManager* mm, CStrings* strings, CTime* time);
CIndexFile* ITE_GetIndexFile(CMemoryManager* mm, CRWBlock* block, uint32_t mode);
IInterface* ITE_CreateIInterface(CMemoryManager* mm);
CRWBlock* ITE_CreateProtectedRWBlock(CMemoryManager* mm, CRWBlock* volume, CRWBlock* scratch);
void ITE_FreeProtectedRWBlock(CMemoryManager* mm, CRWBlock* block);
uint32_t ITE_FBDedupVolume(CRWBlock* block, CIndexFile* index1, CIndexFile* index2,
                           CIndexFile* index, CRWBlock* archive, uint32_t reserved,
                           IInterface* services, char mode, const void* masks);
uint32_t ITE_FBDedupRestoreVolume(CRWBlock* block, CIndexFile* index1, CIndexFile* index2,
                                  CIndexFile* index3, CRWBlock* target, uint32_t reserved,
                                  IInterface* services, char mode, const void* masks);
using FBDedupBlockFn = uint32_t (*)(void* context, const BlockID* block);
uint32_t ITE_FBDedupQueryBlocks(CIndexFile* index, IInterface* services, char mode,
                                const void* context, uint64_t value, FBDedupBlockFn callback);

uint32_t QueryRestore(CRWBlock* volume, CMemoryManager* mm, uint64_t volumeStart,
                      ARCH_HDR** header);
uint32_t CreateArcRwBlock(CRWBlock* volume, CMemoryManager* mm, uint64_t volumeStart,
                          uint32_t fileIndex, ARCH_HDR* header, CRWBlock** fileBlock);
uint32_t DestroyArcRwBlock(CRWBlock* fileBlock);
uint32_t PrepareRestore(COMVL* volume, IMessage* msg, const uint8_t* bitmap, uint64_t clusters,
                        const char16_t* const* keep, uint32_t keepCount, uint64_t* offset);
uint32_t ApplyRestore(COMVL* volume, IMessage* msg, uint64_t offset);

}  // namespace OMVL

namespace LIVEFS {

// A file-system object for a folder of the running system, named by an
// absolute path of the string type `strType` (1 UTF-8, 2 UTF-16): the
// target of a copy by files into a host folder (ITE_CopyFilesFs), which
// writes only below that folder and never through a link. A relative
// path, one with a ".." part or a link on the way is refused
// (OMVL_E_INVALID_PATH), as is a path that names no folder; network
// folders (`security`) are not reached. Opened with LIVEFS_READ_ONLY the
// object only reads: the source of a copy by files (ITE_CopyFilesFromFs)
// out of a volume the system holds mounted there, listed without what
// other volumes mounted below it hold. FreeLiveFs ends the object.
enum : uint32_t {
  LIVEFS_ON_SYSTEM_VOLUME = 0x2,  // the folder lies on the running system's volume
  LIVEFS_READ_ONLY = 0x8,
  LIVEFS_WRITE = 0x10,
};
uint32_t CreateLiveFs(OMVL::CMemoryManager* mm, OMVL::CStrings* strings, OMVL::CTime* time,
                      OMVL::CLog* log, uint32_t strType, const void* path, uint32_t flags,
                      OMVL::CFileSystem** fs, const void* security, OMVL::IMessage* msg);
void FreeLiveFs(OMVL::CFileSystem* fs);

}  // namespace LIVEFS

// Reads a sector range and answers the bad ranges found, in memory of mm,
// or none.
uint32_t VerifySectors(uint64_t first, uint64_t count, OMVL::CRWBlock* block,
                       OMVL::CMemoryManager* mm, OMVL::IMessage* msg, uint32_t reserved,
                       OMVL::BadSectorRange** bad);
