// SPDX-License-Identifier: GPL-2.0-or-later
// The import of an existing ISO 9660 or Joliet track into a builder's
// tree: the wanted volume descriptor among the five blocks behind the
// system area, then its root directory, record by record, each record made
// a node by the file system's own ImportDirectoryEntry.
//
// The track is untrusted (an image downloaded or handed over by anyone):
// every record must lie whole inside its block and hold its identifier,
// every directory extent must lie inside the track and be met only once
// (so a directory that points back at an ancestor, or two that share an
// extent, is refused instead of walked for ever), a file read from the
// track must lie inside it, and the walk goes no deeper than
// kMaxImportDepth, so a hostile chain of directories cannot exhaust the
// stack. Every refusal ends the import with OBR_STATUS_INVALID; the nodes
// added so far stay in the tree, as with every other failure.
#include <cstring>

#include "obr/image/Cobr_BaseDataReader.h"
#include "obr/image/Cobr_BaseFileSystem.h"
#include "obr/image/Cobr_ImageFileReader.h"
#include "obr/os/Cobr_MemoryManager.h"
#include "obr/os/obri_Trace.h"
#include "prim/byteorder.h"

namespace {

// Deeper than any tree a reader of ISO 9660 or Joliet accepts (ISO 9660
// itself allows 8 levels, relaxed readers 255 path characters).
constexpr uint32_t kMaxImportDepth = 255;
// Fixed part of a directory record, before the identifier.
constexpr uint32_t kRecordHead = 33;
constexpr uint8_t kFlagDirectory = 0x02;
// More records of the same file follow (files of 4 GiB and more).
constexpr uint8_t kFlagMultiExtent = 0x80;
constexpr uint32_t kDescriptorBlocks = 5;
constexpr uint32_t kFirstDescriptor = 16;
constexpr uint32_t kVolumeIdOffset = 40;
constexpr uint32_t kVolumeIdBytes = 32;
constexpr uint32_t kJolietVolumeIdUnits = 15;
constexpr uint32_t kRootRecordOffset = 156;

uint64_t BlocksOf(uint32_t bytes) {
  return (static_cast<uint64_t>(bytes) + OBR_LB_SIZE - 1) / OBR_LB_SIZE;
}

bool IsVolumeDescriptor(const uint8_t* block, uint8_t type) {
  return block[0] == type && std::memcmp(block + 1, "CD001", 5) == 0;
}

// The 8-bit volume identifier of a supplementary descriptor: its 16-bit
// units narrowed, every character outside [0-9A-Za-z_.;] made '_'.
void NarrowJolietVolumeIdentifier(const uint8_t* block, uint16_t* wide, char* narrow) {
  uint32_t n = 0;
  for (; n < kJolietVolumeIdUnits; ++n) {
    const uint16_t unit = be::u16(block + kVolumeIdOffset + 2 * n);
    if (unit == 0) break;
    wide[n] = unit;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t c = wide[i];
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      c == '_' || c == '.' || c == ';';
    narrow[i] = keep ? static_cast<char>(c) : '_';
  }
  narrow[n] = 0;
}

}  // namespace

// What one import keeps while it walks: the source, the choices, the
// blocks a directory may take and which of them directories already took.
struct ObrImportWalk {
  Cobr_BaseDataReader* reader = nullptr;
  int importJoliet = 0;
  int importContent = 0;
  uint32_t first = 0;       // first block of the track
  uint32_t end = 0;         // block after its last
  uint8_t* seen = nullptr;  // one bit per block of the track
  uint32_t depth = 0;
};

int Cobr_BaseFileSystem::ImportTrack(Cobr_BaseDataReader* reader, uint32_t track, int importJoliet,
                                     int importContent) {
  Cobr_MemoryManager buffer(OBR_LB_SIZE);
  Cobr_MemoryManager wideVolumeId(512);
  Cobr_MemoryManager narrowVolumeId(256);
  if (!buffer.GetData() || !wideVolumeId.GetData() || !narrowVolumeId.GetData()) {
    m_InitStatus = OBR_STATUS_NO_MEMORY;
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportTrack(): EXITing with failure, \nl__PUCHAR__Buffer = "
        "%p\nl__PUSHORT__VolID = %p\nl__PCHAR__VolID = %p\nstatus %ld ( 0x%X )\n",
        buffer.GetData(), wideVolumeId.GetData(), narrowVolumeId.GetData(),
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportTrack(): EXITing with failure, was not initialized properly, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  if (!reader) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportTrack(): EXITing with failure, status = %d ( 0x%X ) \n",
        OBR_CODE_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  uint32_t count = 0;
  int status = reader->GetTrackCount(&count);
  if (status) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportTrack(): EXITing with failure, GetTrackCount failed with "
        "status = %d ( 0x%X ) \n",
        OBR_CODE_ARGS(status));
    return status;
  }
  if (track == 0 || track > count) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportTrack(): EXITing with failure, p__ULONG__TrackNumber = %d, but "
        "l__ULONG__TrackCount = %d, status = %d ( 0x%X ) \n",
        static_cast<int>(track), static_cast<int>(count), OBR_CODE_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  const uint32_t start = reader->GetTrackFirstLBA(track);
  const uint8_t wanted = importJoliet ? 2 : 1;
  uint8_t* block = buffer.GetPUCHARData();
  bool found = false;
  for (uint32_t i = 0; i < kDescriptorBlocks && !found; ++i) {
    status = reader->GetData(start + kFirstDescriptor + i, block, nullptr);
    if (status) {
      obri_TraceLine(
          "Cobr_BaseFileSystem::ImportTrack(): EXITing with failure, GetData failed with status = "
          "%d ( 0x%X )\n",
          OBR_CODE_ARGS(status));
      return status;
    }
    found = IsVolumeDescriptor(block, wanted);
  }
  if (!found) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportTrack(): EXITing with failure, Appropriate volume descriptor "
        "not found, status = %d ( 0x%X ) \n",
        OBR_CODE_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }

  // The 32-byte field alone: a label whose padding is not zero ends at the
  // field, never in the bytes behind it.
  char* narrow = narrowVolumeId.GetPCHARData();
  if (importJoliet)
    NarrowJolietVolumeIdentifier(block, wideVolumeId.GetPUSHORTData(), narrow);
  else
    std::memcpy(narrow, block + kVolumeIdOffset, kVolumeIdBytes);
  PutVolumeIdentifier(narrow);

  const uint8_t* root = block + kRootRecordOffset;
  const uint32_t extent = le::u32(root + 2);
  const uint32_t length = le::u32(root + 10);
  const uint64_t end = static_cast<uint64_t>(start) + reader->GetTrackSizeInLBs(track);
  Cobr_MemoryManager seen(static_cast<uint32_t>((end - start + 7) / 8));
  if (!seen.GetData()) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportTrack(): EXITing with failure, \nl__PUCHAR__Buffer = "
        "%p\nl__PUSHORT__VolID = %p\nl__PCHAR__VolID = %p\nstatus %ld ( 0x%X )\n",
        seen.GetData(), wideVolumeId.GetData(), narrowVolumeId.GetData(),
        OBR_STATUS_ARGS(OBR_STATUS_NO_MEMORY));
    return OBR_STATUS_NO_MEMORY;
  }
  ObrImportWalk walk;
  walk.reader = reader;
  walk.importJoliet = importJoliet;
  walk.importContent = importContent;
  walk.first = start;
  walk.end = end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
  walk.seen = seen.GetPUCHARData();
  status = ImportExtent(&walk, extent, length, m_Root);
  if (status)
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportTrack(): EXITing with failure, ImportDirectory() failed with "
        "status = %d ( 0x%X ) \n",
        OBR_CODE_ARGS(status));
  return status;
}

// A directory on its own: the bounds are those of the whole recording,
// every track's end taken.
int Cobr_BaseFileSystem::ImportDirectory(Cobr_BaseDataReader* reader, uint32_t extent,
                                         uint32_t length, int importJoliet, int importContent,
                                         Cobr_BaseTreeNode* parent) {
  if (!reader || !parent) return OBR_STATUS_INVALID;
  uint32_t count = 0;
  const int status = reader->GetTrackCount(&count);
  if (status) return status;
  uint64_t end = 0;
  for (uint32_t track = 1; track <= count; ++track) {
    const uint64_t trackEnd =
        static_cast<uint64_t>(reader->GetTrackFirstLBA(track)) + reader->GetTrackSizeInLBs(track);
    if (trackEnd > end) end = trackEnd;
  }
  if (end > UINT32_MAX) end = UINT32_MAX;
  Cobr_MemoryManager seen(static_cast<uint32_t>((end + 7) / 8));
  if (!seen.GetData()) return OBR_STATUS_NO_MEMORY;
  ObrImportWalk walk;
  walk.reader = reader;
  walk.importJoliet = importJoliet;
  walk.importContent = importContent;
  walk.end = static_cast<uint32_t>(end);
  walk.seen = seen.GetPUCHARData();
  return ImportExtent(&walk, extent, length, parent);
}

int Cobr_BaseFileSystem::ImportExtent(ObrImportWalk* walk, uint32_t extent, uint32_t length,
                                      Cobr_BaseTreeNode* parent) {
  const uint64_t blocks = BlocksOf(length);
  if (walk->depth >= kMaxImportDepth || extent < walk->first || extent + blocks > walk->end) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportDirectory(): EXITing with failure, directory at %lu of %lu "
        "bytes at depth %lu lies outside the track (%lu-%lu) or too deep, status %ld ( 0x%X )\n",
        static_cast<unsigned long>(extent), static_cast<unsigned long>(length),
        static_cast<unsigned long>(walk->depth), static_cast<unsigned long>(walk->first),
        static_cast<unsigned long>(walk->end), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint64_t bit = extent - walk->first + i;
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (walk->seen[bit / 8] & mask) {
      obri_TraceLine(
          "Cobr_BaseFileSystem::ImportDirectory(): EXITing with failure, the directory at %lu "
          "meets another one at block %lu (a loop), status %ld ( 0x%X )\n",
          static_cast<unsigned long>(extent), static_cast<unsigned long>(extent + i),
          OBR_STATUS_ARGS(OBR_STATUS_INVALID));
      return OBR_STATUS_INVALID;
    }
    walk->seen[bit / 8] = static_cast<uint8_t>(walk->seen[bit / 8] | mask);
  }

  Cobr_MemoryManager buffer(OBR_LB_SIZE);
  uint8_t* block = buffer.GetPUCHARData();
  if (!block) {
    m_InitStatus = OBR_STATUS_NO_MEMORY;
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportTrack(): EXITing with failure, l__PUCHAR__Buffer = %p, status "
        "%ld ( 0x%X )\n",
        buffer.GetData(), OBR_STATUS_ARGS(m_InitStatus));
    return m_InitStatus;
  }
  uint32_t remaining = length;
  uint32_t lba = extent;
  bool firstBlock = true;
  while (remaining != 0) {
    const uint32_t n = remaining < OBR_LB_SIZE ? remaining : OBR_LB_SIZE;
    int status = walk->reader->GetData(lba, block, nullptr);
    if (status) {
      obri_TraceLine(
          "Cobr_BaseFileSystem::ImportDirectory() : GetData(%d) failed.EXITing with failure, "
          "status = %d  ( 0x%X )\n",
          static_cast<int>(lba), OBR_CODE_ARGS(status));
      return status;
    }
    ++lba;
    uint32_t position = 0;
    if (firstBlock) {
      // "." and ".." are passed over; each is at most 255 bytes, so the
      // second length byte lies inside the block.
      position = block[0];
      position += block[position];
      firstBlock = false;
    }
    while (position < n) {
      const uint32_t recordLength = block[position];
      if (recordLength == 0) {  // the zero bytes that end a block
        ++position;
        continue;
      }
      const uint32_t identifierLength =
          position + kRecordHead <= n ? block[position + kRecordHead - 1] : 0;
      if (recordLength <= kRecordHead || position + recordLength > n ||
          kRecordHead + identifierLength > recordLength || identifierLength == 0) {
        obri_TraceLine(
            "Cobr_BaseFileSystem::ImportDirectory(): EXITing with failure, record at %lu:%lu of "
            "%lu bytes with an identifier of %lu bytes does not fit its block, status %ld ( 0x%X "
            ")\n",
            static_cast<unsigned long>(lba - 1), static_cast<unsigned long>(position),
            static_cast<unsigned long>(recordLength), static_cast<unsigned long>(identifierLength),
            OBR_STATUS_ARGS(OBR_STATUS_INVALID));
        return OBR_STATUS_INVALID;
      }
      _OBR_ISO9660_DIRECTORY_ENTRY record;
      std::memset(&record, 0, sizeof record);
      std::memcpy(&record, block + position, recordLength);
      status = ImportRecord(walk, &record, parent);
      if (status) return status;
      position += recordLength;
    }
    remaining -= n;
  }
  return 0;
}

int Cobr_BaseFileSystem::ImportRecord(ObrImportWalk* walk, _OBR_ISO9660_DIRECTORY_ENTRY* record,
                                      Cobr_BaseTreeNode* parent) {
  const bool isDirectory = (record->flags & kFlagDirectory) != 0;
  const uint32_t extent = record->locationLE;
  const uint32_t size = record->dataLengthLE;
  // One node per record would split such a file into pieces of the same
  // name: refused rather than rebuilt wrong.
  if (record->flags & kFlagMultiExtent) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportDirectory(): EXITing with failure, a file of several extents "
        "at %lu is not imported, status %ld ( 0x%X )\n",
        static_cast<unsigned long>(extent), OBR_STATUS_ARGS(OBR_STATUS_NOT_OFFERED));
    return OBR_STATUS_NOT_OFFERED;
  }
  Cobr_ContentReader* reader = nullptr;
  if (!isDirectory && walk->importContent == 1) {
    if (size != 0 && static_cast<uint64_t>(extent) + BlocksOf(size) > walk->end) {
      obri_TraceLine(
          "Cobr_BaseFileSystem::ImportDirectory(): EXITing with failure, file at %lu of %lu bytes "
          "runs past the track's end %lu, status %ld ( 0x%X )\n",
          static_cast<unsigned long>(extent), static_cast<unsigned long>(size),
          static_cast<unsigned long>(walk->end), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
      return OBR_STATUS_INVALID;
    }
    reader = new Cobr_ImageFileReader(walk->reader, extent, size);
    if (!reader) {
      obri_TraceLine(
          "Cobr_BaseFileSystem::ImportDirectory() : new Cobr_ImageFileReader(...) failed. EXITing "
          "with failure, status = %d  ( 0x%X )\n",
          OBR_CODE_ARGS(OBR_STATUS_NO_MEMORY));
      return OBR_STATUS_NO_MEMORY;
    }
  }
  Cobr_BaseTreeNode* node = nullptr;
  int status = ImportDirectoryEntry(record, walk->importJoliet, reader, &node);
  if (status || !node) {
    if (!status) status = OBR_STATUS_NO_MEMORY;
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportDirectory() : ImportDirectoryEntry() failed. EXITing with "
        "failure, status = %d  ( 0x%X )\n",
        OBR_CODE_ARGS(status));
    return status;
  }
  status = parent->AddChildNode(node);
  if (status) {
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportDirectory(): EXITing with failure, AddChildNode( %p ) failed, "
        "status %ld ( 0x%X )\n",
        static_cast<void*>(node), OBR_STATUS_ARGS(status));
    delete node;
    return status;
  }
  if (!node->IsDirectory()) return 0;
  ++walk->depth;
  status = ImportExtent(walk, extent, size, node);
  --walk->depth;
  if (status)
    obri_TraceLine(
        "Cobr_BaseFileSystem::ImportDirectory() : ImportDirectory() failed. EXITing with failure, "
        "status = %d  ( 0x%X )\n",
        OBR_CODE_ARGS(status));
  return status;
}
