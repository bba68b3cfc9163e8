// SPDX-License-Identifier: GPL-2.0-or-later
// On-disk records of HFS+ and HFSX: the volume header, fork data, B-tree
// nodes and their header record, catalog keys and records, extent keys,
// and the journal's info block and header.
#pragma once
#include <cstddef>
#include <cstdint>
#include "prim/byteorder.h"

namespace omvl::hfs {

inline constexpr uint16_t kSigHfsPlus = 0x482B;  // "H+"
inline constexpr uint16_t kSigHfsx = 0x4858;     // "HX"
inline constexpr uint16_t kSigHfs = 0x4244;      // "BD", the old format (wrapper)
inline constexpr uint16_t kVersionHfsPlus = 4;
inline constexpr uint16_t kVersionHfsx = 5;
inline constexpr uint32_t kVolumeHeaderOffset = 1024;

// Volume attributes.
inline constexpr uint32_t kAttrUnmounted = 1u << 8;
inline constexpr uint32_t kAttrSparedBlocks = 1u << 9;
inline constexpr uint32_t kAttrInconsistent = 1u << 11;
inline constexpr uint32_t kAttrIdsReused = 1u << 12;
inline constexpr uint32_t kAttrJournaled = 1u << 13;
inline constexpr uint32_t kAttrSoftwareLock = 1u << 15;

inline constexpr uint32_t kMountVersionPlain = 0x31302E30;    // "10.0"
inline constexpr uint32_t kMountVersionJournal = 0x4846534A;  // "HFSJ"
// Ours while a resize runs that a cut would leave half done: the next
// resize of the volume finishes it (hfsresize.cpp).
inline constexpr uint32_t kMountVersionResizing = 0x52535A2B;  // "RSZ+"

// Catalog node ids with a fixed meaning.
enum : uint32_t {
  kRootParentId = 1,
  kRootFolderId = 2,
  kExtentsFileId = 3,
  kCatalogFileId = 4,
  kBadBlocksFileId = 5,
  kAllocationFileId = 6,
  kStartupFileId = 7,
  kAttributesFileId = 8,
  kRepairCatalogFileId = 14,
  kBogusExtentFileId = 15,
  kFirstUserId = 16,
};

#pragma pack(push, 1)
struct ExtentDescriptor {
  be::U32 startBlock;
  be::U32 blockCount;
};
static_assert(sizeof(ExtentDescriptor) == 8);

struct ForkData {
  be::U64 logicalSize;
  be::U32 clumpSize;
  be::U32 totalBlocks;
  ExtentDescriptor extents[8];
};
static_assert(sizeof(ForkData) == 80 && offsetof(ForkData, extents) == 16);

struct VolumeHeader {
  be::U16 signature;
  be::U16 version;
  be::U32 attributes;
  be::U32 lastMountedVersion;
  be::U32 journalInfoBlock;
  be::U32 createDate;
  be::U32 modifyDate;
  be::U32 backupDate;
  be::U32 checkedDate;
  be::U32 fileCount;
  be::U32 folderCount;
  be::U32 blockSize;
  be::U32 totalBlocks;
  be::U32 freeBlocks;
  be::U32 nextAllocation;
  be::U32 rsrcClumpSize;
  be::U32 dataClumpSize;
  be::U32 nextCatalogID;
  be::U32 writeCount;
  be::U64 encodingsBitmap;
  be::U32 finderInfo[8];
  ForkData allocationFile;
  ForkData extentsFile;
  ForkData catalogFile;
  ForkData attributesFile;
  ForkData startupFile;
};
static_assert(sizeof(VolumeHeader) == 512);
static_assert(offsetof(VolumeHeader, blockSize) == 40 && offsetof(VolumeHeader, finderInfo) == 80);
static_assert(offsetof(VolumeHeader, allocationFile) == 112 &&
              offsetof(VolumeHeader, catalogFile) == 272 &&
              offsetof(VolumeHeader, startupFile) == 432);

// B-tree nodes.
inline constexpr int8_t kNodeLeaf = -1;
inline constexpr int8_t kNodeIndex = 0;
inline constexpr int8_t kNodeHeader = 1;
inline constexpr int8_t kNodeMap = 2;

struct NodeDescriptor {
  be::U32 fLink;
  be::U32 bLink;
  int8_t kind;
  uint8_t height;
  be::U16 numRecords;
  be::U16 reserved;
};
static_assert(sizeof(NodeDescriptor) == 14);

inline constexpr uint32_t kBTBadClose = 0x1;
inline constexpr uint32_t kBTBigKeys = 0x2;
inline constexpr uint32_t kBTVariableIndexKeys = 0x4;
inline constexpr uint8_t kCompareCaseFolding = 0xCF;
inline constexpr uint8_t kCompareBinary = 0xBC;

struct HeaderRec {
  be::U16 treeDepth;
  be::U32 rootNode;
  be::U32 leafRecords;
  be::U32 firstLeafNode;
  be::U32 lastLeafNode;
  be::U16 nodeSize;
  be::U16 maxKeyLength;
  be::U32 totalNodes;
  be::U32 freeNodes;
  be::U16 reserved1;
  be::U32 clumpSize;
  uint8_t btreeType;
  uint8_t keyCompareType;
  be::U32 attributes;
  be::U32 reserved3[16];
};
static_assert(sizeof(HeaderRec) == 106 && offsetof(HeaderRec, nodeSize) == 18 &&
              offsetof(HeaderRec, totalNodes) == 22 && offsetof(HeaderRec, btreeType) == 36);

inline constexpr uint16_t kCatalogMaxKeyLength = 516;
inline constexpr uint16_t kExtentsMaxKeyLength = 10;
inline constexpr uint16_t kAttributesMaxKeyLength = 266;

// Catalog records.
enum : int16_t {
  kRecFolder = 1,
  kRecFile = 2,
  kRecFolderThread = 3,
  kRecFileThread = 4,
};

// Catalog record flags.
inline constexpr uint16_t kFlagFileLocked = 0x0001;
inline constexpr uint16_t kFlagThreadExists = 0x0002;
inline constexpr uint16_t kFlagHasAttributes = 0x0004;
inline constexpr uint16_t kFlagHasFolderCount = 0x0010;
inline constexpr uint16_t kFlagHasLinkChain = 0x0020;
// BSD owner flag of files whose data is compressed into an attribute.
inline constexpr uint8_t kOwnerCompressed = 0x20;

struct BSDInfo {
  be::U32 ownerID;
  be::U32 groupID;
  uint8_t adminFlags;
  uint8_t ownerFlags;
  be::U16 fileMode;
  be::U32 special;  // link count, device or indirect node number
};
static_assert(sizeof(BSDInfo) == 16);

struct CatalogFolder {
  be::I16 recordType;
  be::U16 flags;
  be::U32 valence;
  be::U32 folderID;
  be::U32 createDate;
  be::U32 contentModDate;
  be::U32 attributeModDate;
  be::U32 accessDate;
  be::U32 backupDate;
  BSDInfo permissions;
  uint8_t userInfo[16];
  uint8_t finderInfo[16];
  be::U32 textEncoding;
  be::U32 folderCount;
};
static_assert(sizeof(CatalogFolder) == 88 && offsetof(CatalogFolder, permissions) == 32);

struct CatalogFile {
  be::I16 recordType;
  be::U16 flags;
  be::U32 reserved1;
  be::U32 fileID;
  be::U32 createDate;
  be::U32 contentModDate;
  be::U32 attributeModDate;
  be::U32 accessDate;
  be::U32 backupDate;
  BSDInfo permissions;
  // FileInfo: type, creator, finder flags, location, reserved.
  be::U32 fileType;
  be::U32 fileCreator;
  be::U16 finderFlags;
  uint8_t location[4];
  be::U16 reservedField;
  uint8_t finderInfo[16];
  be::U32 textEncoding;
  be::U32 reserved2;
  ForkData dataFork;
  ForkData resourceFork;
};
static_assert(sizeof(CatalogFile) == 248 && offsetof(CatalogFile, fileType) == 48 &&
              offsetof(CatalogFile, dataFork) == 88 && offsetof(CatalogFile, resourceFork) == 168);

// Offsets inside a folder's userInfo (FolderInfo) and a file's FileInfo.
inline constexpr size_t kFolderFinderFlagsOffset = 8;
inline constexpr uint16_t kFinderInvisible = 0x4000;
inline constexpr uint16_t kFinderNameLocked = 0x1000;

inline constexpr uint32_t kTypeHardLink = 0x686C6E6B;     // "hlnk"
inline constexpr uint32_t kCreatorHfsPlus = 0x6866732B;   // "hfs+"
inline constexpr uint32_t kTypeJournal = 0x6A726E6C;      // "jrnl"
inline constexpr uint32_t kTypeFolderAlias = 0x66647270;  // "fdrp"
inline constexpr uint32_t kCreatorMacs = 0x4D414353;      // "MACS"

// Thread record: type, reserved, parent id, then the name (HFSUniStr255).
inline constexpr size_t kThreadHeaderSize = 8;

// Extents overflow key: keyLength (10), fork type, pad, file id, start block.
inline constexpr uint8_t kForkData = 0x00;
inline constexpr uint8_t kForkResource = 0xFF;
struct ExtentKey {
  be::U16 keyLength;
  uint8_t forkType;
  uint8_t pad;
  be::U32 fileID;
  be::U32 startBlock;
};
static_assert(sizeof(ExtentKey) == 12);

// Attributes B-tree: keyLength, pad, file id, start block, name.
inline constexpr size_t kAttrKeyFixed = 14;  // with the name length
enum : uint32_t {
  kAttrRecInline = 0x10,
  kAttrRecFork = 0x20,
  kAttrRecExtents = 0x30,
};

// Journal.
inline constexpr uint32_t kJibInFs = 0x1;
inline constexpr uint32_t kJibOtherDevice = 0x2;
inline constexpr uint32_t kJibNeedInit = 0x4;
struct JournalInfoBlock {
  be::U32 flags;
  be::U32 deviceSignature[8];
  be::U64 offset;
  be::U64 size;
  be::U32 reserved[32];
};
static_assert(sizeof(JournalInfoBlock) == 180 && offsetof(JournalInfoBlock, offset) == 36);

inline constexpr uint32_t kJournalMagic = 0x4A4E4C78;  // "JNLx"
inline constexpr uint32_t kJournalEndian = 0x12345678;
// The header's checksum covers the fields up to the sequence number.
inline constexpr size_t kJournalHeaderChecksummed = 44;
// Field offsets of the journal header (its byte order is the writer's).
inline constexpr size_t kJhMagic = 0, kJhEndian = 4, kJhStart = 8, kJhEnd = 16, kJhSize = 24,
                        kJhBlhdrSize = 32, kJhChecksum = 36, kJhJhdrSize = 40;
#pragma pack(pop)

// Seconds between 1601-01-01 and 1904-01-01, the HFS+ epoch.
inline constexpr uint64_t kEpochDelta1601To1904 = 9561628800ull;

}  // namespace omvl::hfs
