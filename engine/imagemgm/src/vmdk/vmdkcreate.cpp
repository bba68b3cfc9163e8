// SPDX-License-Identifier: GPL-2.0-or-later
// ImDiskVmdk: creating images, re-linking a child to its parent, and
// rewriting the descriptor.
//
// A failed creation leaves no file behind: every file made is marked for
// deletion before it is closed. A descriptor is rewritten so that a cut
// leaves at worst a longer old text after the new one, never an empty
// area: the new text first, then the rest of the area cleared.
#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/imfilestream.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/flat/flatdisk.h"
#include "engine/imagemgm/src/vmdk/vmdkdisk.h"
#include "engine/imagemgm/src/vmdk/vmdkextent.h"
#include "engine/imagemgm/src/vmdk/vmdkqueue.h"
#include "prim/guid.h"

namespace VIM {

namespace {

#define VIM_SOURCE "vmdk/vmdkdisk"
constexpr uint64_t kTwoGbFlatSectors = 4193792;    // 2047.75 MiB
constexpr uint64_t kTwoGbSparseSectors = 4192256;  // 2047 MiB
constexpr uint32_t kMaxExtentLines = 1000;
constexpr uint32_t kMaxBaseName = 258;
constexpr uint64_t kGrain = 128;
constexpr uint32_t kGTEs = 512;
constexpr uint64_t kMaxHostedDirectorySectors = 512;
constexpr uint64_t kWorkSectors = 512;  // 256 KiB
constexpr uint32_t kStreamBuffer = 260;

uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b ? 1 : 0); }
uint64_t RoundUp(uint64_t a, uint64_t b) { return CeilDiv(a, b) * b; }

bool Embedded(uint32_t createType) {
  return createType == VMDK_CT_MONOLITHIC_SPARSE || createType == VMDK_CT_STREAM_OPTIMIZED;
}

// A header for a new sparse extent, with the creators' line ends.
void FillHeader(VMDKSparseHeader* h) {
  std::memset(h, 0, sizeof *h);
  h->magicNumber = VMDK_MAGIC;
  h->grainSize = kGrain;
  h->numGTEsPerGT = kGTEs;
  h->singleEndLineChar = 0x0A;
  h->nonEndLineChar = 0x20;
  h->doubleEndLineChar1 = 0x0D;
  h->doubleEndLineChar2 = 0x0A;
}

// Zeros over [from, to) sectors, at most kWorkSectors at a time.
uint32_t WriteZeros(ImFile* file, uint8_t* work, uint64_t from, uint64_t to) {
  std::memset(work, 0, kWorkSectors * VIM_SECTOR_SIZE);
  while (from < to) {
    const uint64_t n = std::min(to - from, kWorkSectors);
    if (uint32_t rc = file->WriteBytes(from * VIM_SECTOR_SIZE, work,
                                       static_cast<uint32_t>(n * VIM_SECTOR_SIZE)))
      return rc;
    from += n;
  }
  return 0;
}

char* CopyText(OMVL::CMemoryManager* mm, const char* text, uint32_t length) {
  auto* copy = static_cast<char*>(mm->Malloc(uint64_t{length} + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// `full` relative to the folder of `base`, from the memory manager. The
// hint is written with the host's separator: a chain made here is then
// followed by the host's other tools as well (our reader takes either).
char* RelativePath(OMVL::CMemoryManager* mm, const char* full, const char* base) {
  const uint32_t n = fullpath2rel(full, base, nullptr, 0, true, '/');
  auto* text = static_cast<char*>(mm->Malloc(uint64_t{n} + 1));
  if (!text) return nullptr;
  fullpath2rel(full, base, text, n, true, '/');
  text[n] = 0;
  return text;
}

// A copy of a descriptor sharing the extent names of the original.
VMDKDescParserResult* ShallowCopy(OMVL::CMemoryManager* mm, const VMDKDescParserResult* desc,
                                  uint32_t count) {
  VMDKDescParserResult* copy = AllocDescResult(mm, count);
  if (!copy) return nullptr;
  copy->info = desc->info;
  copy->parentFileNameHint = nullptr;
  for (uint32_t i = 0; i < count; ++i) copy->extents[i] = desc->extents[i];
  return copy;
}

// Frees the block and its hint, not the shared names.
void FreeShallow(OMVL::CMemoryManager* mm, VMDKDescParserResult* desc) {
  if (!desc) return;
  if (desc->parentFileNameHint) mm->Free(desc->parentFileNameHint);
  mm->Free(desc);
}

// How the extents of a new image are made: their kind in the descriptor,
// and how their file names follow the descriptor's ("-flat.vmdk", or "-s"
// or "-f" with a number).
struct ExtentKind {
  uint32_t type = 0;
  const char* suffix = nullptr;
  bool numbered = false;
};

bool KindOf(uint32_t createType, ExtentKind* k) {
  switch (createType) {
    case VMDK_CT_MONOLITHIC_SPARSE:
    case VMDK_CT_STREAM_OPTIMIZED:
      *k = {VMDK_EXT_SPARSE, nullptr, false};
      return true;
    case VMDK_CT_VMFS_SPARSE:
      *k = {VMDK_EXT_VMFSSPARSE, "-delta.vmdk", false};
      return true;
    case VMDK_CT_MONOLITHIC_FLAT:
      *k = {VMDK_EXT_FLAT, "-flat.vmdk", false};
      return true;
    case VMDK_CT_VMFS:
      *k = {VMDK_EXT_VMFS, "-flat.vmdk", false};
      return true;
    case VMDK_CT_TWOGB_SPARSE:
      *k = {VMDK_EXT_SPARSE, "-s", true};
      return true;
    case VMDK_CT_TWOGB_FLAT:
      *k = {VMDK_EXT_FLAT, "-f", true};
      return true;
    default:
      return false;
  }
}

// The descriptor's header fields: version, content ids, type, adapter and
// the geometry it implies, hardware and tools versions.
void FillDescInfo(const VmdkFormatInfo& fi, ImDisk* parent, uint64_t size, VMDKDescInfo* d) {
  d->flags = fi.validFlags | VMDK_DESC_VERSION | VMDK_DESC_CID | VMDK_DESC_PARENT_CID;
  if (Embedded(fi.createType)) d->flags |= VMDK_DESC_EMBEDDED;
  d->version = 1;
  d->CID = 0;
  d->parentCID = 0xFFFFFFFF;
  if (parent && parent->GetVendor() == VIM_FORMAT_VMDK) {
    const VMDKDescParserResult* pd = static_cast<ImDiskVmdk*>(parent)->Descriptor();
    d->parentCID = pd ? pd->info.CID : 0;
  }
  d->createType = fi.createType;
  if (fi.validFlags & VMDK_DESC_ADAPTER) {
    d->adapterType = fi.adapterType;
    CalculateVMDKGeometry(static_cast<VMDKAdapterType>(d->adapterType), size, d->cylinders,
                          d->heads, d->sectors);
    d->flags |= VMDK_DESC_CYLINDERS | VMDK_DESC_HEADS | VMDK_DESC_SECTORS;
  }
  if (fi.validFlags & VMDK_DESC_HW_VERSION) d->virtualHWVersion = fi.virtualHWVersion;
  if (fi.validFlags & VMDK_DESC_TOOLS_VERSION) d->toolsVersion = fi.toolsVersion;
}

// Each extent's file name: the image's own for an embedded descriptor,
// else the descriptor's base name with the kind's suffix.
uint32_t NameExtents(OMVL::CMemoryManager* mm, const char* path, uint32_t createType,
                     bool hostedStream, const ExtentKind& kind, uint64_t count,
                     VMDKDescParserResult* desc) {
  const char* name = nullptr;
  const char* extension = nullptr;
  parse_path(path, &name, &extension);
  const bool hasDot = extension > name && extension[-1] == '.';
  const uint32_t baseLength = static_cast<uint32_t>((hasDot ? extension - 1 : extension) - name);
  if (baseLength > kMaxBaseName) return VIM_E_NAME_TOO_LONG;
  for (uint64_t i = 0; i < count; ++i) {
    char text[kMaxBaseName + 32];
    uint32_t n = 0;
    if (Embedded(createType)) {
      const char* own =
          createType == VMDK_CT_STREAM_OPTIMIZED && !hostedStream ? "generated-stream.vmdk" : name;
      desc->extents[i].fileName = CopyText(mm, own, safe_strlen(own));
    } else {
      std::memcpy(text, name, baseLength);
      n = baseLength;
      const uint32_t sl = safe_strlen(kind.suffix);
      std::memcpy(text + n, kind.suffix, sl);
      n += sl;
      if (kind.numbered) {
        // Three digits; a 1000th extent gets four.
        n += num2str(i + 1, text + n, 8, 3, 10, false);
        std::memcpy(text + n, ".vmdk", 5);
        n += 5;
      }
      desc->extents[i].fileName = CopyText(mm, text, n);
    }
    if (!desc->extents[i].fileName) return VIM_E_NO_MEMORY;
  }
  return 0;
}

}  // namespace

// ---- The new descriptor ----

uint32_t ImDiskVmdk::BuildDescriptorInfo(const char* path, ImDisk* parent, const char* parentPath,
                                         VimCreationInfo* info, uint32_t* countOut,
                                         VMDKDescParserResult** out) {
  if (!path || !info || !countOut || !out) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const VmdkFormatInfo& fi = *AsVmdk(&info->formatInfo);
  const uint32_t createType = fi.createType;
  const bool hostedStream = (fi.stateFlags & VMDK_STATE_FINALIZED_STREAM) != 0;
  const uint64_t size = info->size;

  // Split images cut the size into extents of at most 2 GiB.
  uint64_t largest = createType == VMDK_CT_TWOGB_FLAT     ? kTwoGbFlatSectors
                     : createType == VMDK_CT_TWOGB_SPARSE ? kTwoGbSparseSectors
                                                          : size;
  uint64_t count = largest == 0 ? 0 : CeilDiv(size, largest);
  if (count > kMaxExtentLines) {
    count = 1;
    largest = size;
  }
  VMDKDescParserResult* desc = AllocDescResult(m_mm, static_cast<uint32_t>(count));
  if (!desc) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  auto fail = [&](uint32_t rc) {
    FreeDescResult(m_mm, desc, static_cast<uint32_t>(count));
    return VIM_FAIL(Log(), rc);
  };

  FillDescInfo(fi, parent, size, &desc->info);
  // Every new image has an identifier of its own: the hypervisors that key
  // their disks by identifier (and the machine configurations written for
  // them) find a disk by it, and one without would be named by zeros.
  if (!prim::NewRandomGuid(&desc->info.imageUuid)) return fail(VIM_E_IO);
  desc->info.uuidKind = 1;
  desc->info.uuidMask = VMDK_UUID_IMAGE;
  ExtentKind kind;
  if (!KindOf(createType, &kind)) return fail(VIM_E_NOT_SUPPORTED);
  const uint32_t access =
      createType == VMDK_CT_STREAM_OPTIMIZED && !hostedStream ? VMDK_ACCESS_RDONLY : VMDK_ACCESS_RW;
  uint64_t left = size;
  for (uint64_t i = 0; i < count; ++i) {
    VMDKDescExtent& e = desc->extents[i];
    e.size = std::min(largest, left);
    left -= e.size;
    e.access = access;
    e.type = kind.type;
    e.offset = 0;
  }
  if (uint32_t rc = NameExtents(m_mm, path, createType, hostedStream, kind, count, desc))
    return fail(rc);

  if (parent) {
    if (!parentPath) parentPath = parent->GetFilePath(0);
    if (!parentPath) return fail(VIM_E_BAD_ARGUMENT);
    desc->parentFileNameHint = RelativePath(m_mm, parentPath, path);
    if (!desc->parentFileNameHint) return fail(VIM_E_NO_MEMORY);
  }
  *countOut = static_cast<uint32_t>(count);
  *out = desc;
  return 0;
}

// ---- Empty sparse extents ----

uint32_t ImDiskVmdk::CreateEmptySparseHostedExtent(ImFile* file, uint64_t descSectors,
                                                   uint64_t capacity, uint32_t flags,
                                                   uint64_t* fileSize) {
  if (!file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const uint64_t grains = CeilDiv(capacity, kGrain);
  const uint64_t tables = CeilDiv(grains, kGTEs);
  const uint64_t d = CeilDiv(tables * 4, VIM_SECTOR_SIZE);
  if (d > kMaxHostedDirectorySectors) return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  const uint64_t m = d + 4 * tables;
  const uint64_t e = descSectors == 0 ? 0 : std::max<uint64_t>(descSectors, 20);
  const uint64_t overHead = RoundUp(1 + e + 2 * m, kGrain);
  if (uint32_t rc = file->SetSize(overHead * VIM_SECTOR_SIZE)) return VIM_FAIL(Log(), rc);
  if (fileSize) *fileSize = overHead * VIM_SECTOR_SIZE;

  auto* work = static_cast<uint8_t*>(m_mm->Malloc(kWorkSectors * VIM_SECTOR_SIZE));
  if (!work) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  auto finish = [&](uint32_t rc) {
    m_mm->Free(work);
    return rc ? VIM_FAIL(Log(), rc) : 0;
  };

  auto* h = reinterpret_cast<VMDKSparseHeader*>(work);
  FillHeader(h);
  h->version = 1;
  h->flags = flags | VMDK_FLAG_VALID_NEWLINE | VMDK_FLAG_REDUNDANT_GD;
  h->capacity = grains * kGrain;
  h->descriptorOffset = descSectors ? 1 : 0;
  h->descriptorSize = e;
  h->rgdOffset = e + 1;
  h->gdOffset = e + 1 + m;
  h->overHead = overHead;
  h->compressAlgorithm =
      (flags & VMDK_FLAG_COMPRESSED) ? VMDK_COMPRESS_DEFLATE : VMDK_COMPRESS_NONE;
  if (uint32_t rc = file->WriteBytes(0, work, VIM_SECTOR_SIZE)) return finish(rc);
  if (uint32_t rc = WriteZeros(file, work, 1, 1 + e)) return finish(rc);

  // The redundant copy, then the primary one: a directory, then its tables.
  for (uint64_t start : {e + 1, e + 1 + m}) {
    for (uint64_t s = 0; s < d; s += kWorkSectors) {
      const uint64_t n = std::min(d - s, kWorkSectors);
      std::memset(work, 0, n * VIM_SECTOR_SIZE);
      for (uint64_t j = s * 128; j < tables && j < (s + n) * 128; ++j)
        le::put<uint32_t>(work + (j - s * 128) * 4, static_cast<uint32_t>(start + d + 4 * j));
      if (uint32_t rc = file->WriteBytes((start + s) * VIM_SECTOR_SIZE, work,
                                         static_cast<uint32_t>(n * VIM_SECTOR_SIZE)))
        return finish(rc);
    }
    if (uint32_t rc = WriteZeros(file, work, start + d, start + m)) return finish(rc);
  }
  return finish(WriteZeros(file, work, 1 + e + 2 * m, overHead));
}

uint32_t ImDiskVmdk::CreateEmptySparseStreamOptimizedExtent(ImFile* file, uint64_t descSectors,
                                                            uint64_t capacity, uint64_t* fileSize) {
  if (!file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const uint64_t grains = CeilDiv(capacity, kGrain);
  const uint64_t tables = CeilDiv(grains, kGTEs);
  const uint64_t d = CeilDiv(tables * 4, VIM_SECTOR_SIZE);
  const uint64_t e = descSectors == 0 ? 0 : std::max<uint64_t>(descSectors, 20);
  const uint64_t overHead = RoundUp(1 + e, kGrain);
  const uint64_t total = overHead + d + 4;
  if (uint32_t rc = file->SetSize(total * VIM_SECTOR_SIZE)) return VIM_FAIL(Log(), rc);
  if (fileSize) *fileSize = total * VIM_SECTOR_SIZE;

  auto* work = static_cast<uint8_t*>(m_mm->Malloc((kWorkSectors + 1) * VIM_SECTOR_SIZE));
  if (!work) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  auto finish = [&](uint32_t rc) {
    m_mm->Free(work);
    return rc ? VIM_FAIL(Log(), rc) : 0;
  };
  VMDKSparseHeader header;
  FillHeader(&header);
  header.version = 3;
  header.flags = VMDK_FLAG_VALID_NEWLINE | VMDK_FLAG_COMPRESSED | VMDK_FLAG_MARKERS;
  header.capacity = grains * kGrain;
  header.descriptorOffset = descSectors ? 1 : 0;
  header.descriptorSize = e;
  header.rgdOffset = 0;
  header.gdOffset = VMDK_GD_AT_END;
  header.overHead = overHead;
  header.compressAlgorithm = VMDK_COMPRESS_DEFLATE;
  if (uint32_t rc = file->WriteBytes(0, &header, VIM_SECTOR_SIZE)) return finish(rc);
  if (uint32_t rc = WriteZeros(file, work, 1, overHead)) return finish(rc);
  // The directory block: marker, then an empty directory.
  std::memset(work, 0, VIM_SECTOR_SIZE);
  auto* marker = reinterpret_cast<VMDKMarker*>(work);
  marker->val = d;
  marker->type = VMDK_MARKER_GD;
  if (uint32_t rc = file->WriteBytes(overHead * VIM_SECTOR_SIZE, work, VIM_SECTOR_SIZE))
    return finish(rc);
  if (uint32_t rc = WriteZeros(file, work, overHead + 1, overHead + 1 + d)) return finish(rc);
  // The tail: footer marker, footer, end of stream.
  std::memset(work, 0, 3 * VIM_SECTOR_SIZE);
  marker->val = 1;
  marker->type = VMDK_MARKER_FOOTER;
  header.gdOffset = overHead + 1;
  std::memcpy(work + VIM_SECTOR_SIZE, &header, VIM_SECTOR_SIZE);
  return finish(file->WriteBytes((overHead + d + 1) * VIM_SECTOR_SIZE, work, 3 * VIM_SECTOR_SIZE));
}

// ---- Creating an image ----

struct ImDiskVmdk::NewImage {
  NewImage(OMVL::CMemoryManager* mm, OMVL::CLog* log, const char* imagePath)
      : path(imagePath), queue(mm, log) {}
  const char* path;
  const VmdkFormatInfo* fi = nullptr;
  uint32_t count = 0;
  VMDKDescParserResult* desc = nullptr;
  uint32_t descLength = 0;
  bool embedded = false;
  bool streaming = false;            // a stream-optimized image not yet finished
  VmdkExtentQueue queue;             // the extents made so far, in order
  ImFile* descriptorFile = nullptr;  // the text file, or the first sparse file
  bool textFile = false;
  uint64_t grain = 0;  // the largest grain of the sparse extents
};

// Every extent's file is made and opened, then the descriptor is written
// into its place; only then does the disk take them over. A failure
// deletes every file made.
uint32_t ImDiskVmdk::CreateInternal(const char* path, uint32_t, const void*, uint32_t,
                                    ImDisk* parent, const char* parentPath, VimCreationInfo* info) {
  if (!path || !info || info->size == 0) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  NewImage image(m_mm, Log(), path);
  if (uint32_t rc = BuildDescriptorInfo(path, parent, parentPath, info, &image.count, &image.desc))
    return VIM_FAIL(Log(), rc);
  image.descLength = m_parser.CalcSize(VMDK_DEFAULT_LINE_ENDS, image.count, image.desc);
  image.fi = AsVmdk(&info->formatInfo);
  image.embedded = (image.desc->info.flags & VMDK_DESC_EMBEDDED) != 0;
  image.streaming = image.fi->createType == VMDK_CT_STREAM_OPTIMIZED &&
                    !(image.fi->stateFlags & VMDK_STATE_FINALIZED_STREAM);
  auto fail = [&](uint32_t rc) {
    while (ImExtent* e = image.queue.Pop()) {
      if (ImFile* f = e->GetFile()) f->SetDeleteOnExit(true);
      e->Close(true);
    }
    if (image.textFile && image.descriptorFile) {
      image.descriptorFile->SetDeleteOnExit(true);
      image.descriptorFile->Close();
    }
    if (m_grainBuffer) m_mm->Free(m_grainBuffer);
    if (m_compressedBuffer) m_mm->Free(m_compressedBuffer);
    m_grainBuffer = m_compressedBuffer = nullptr;
    FreeDescResult(m_mm, image.desc, image.count);
    return VIM_FAIL(Log(), rc);
  };

  uint64_t start = 0;
  for (uint32_t i = 0; i < image.count; ++i) {
    if (uint32_t rc = CreateExtent(image, i, start)) return fail(rc);
    start += image.desc->extents[i].size;
  }
  if (uint32_t rc = WriteNewDescriptor(image)) return fail(rc);
  if (uint32_t rc = AllocateBuffers(image.grain)) return fail(rc);
  if (uint32_t rc = ReallocateExtents(image.count)) return fail(rc);
  for (uint32_t i = 0; i < image.count; ++i) m_extents[i] = image.queue.Pop();
  m_descriptorFile = image.textFile ? image.descriptorFile : nullptr;
  m_desc = image.desc;
  m_descCount = image.count;
  return 0;
}

// The file of extent line `index` (the image's own file for the first
// extent under an embedded descriptor), made empty at its size, and the
// extent over it queued. A file made here is deleted again on failure.
uint32_t ImDiskVmdk::CreateExtent(NewImage& image, uint32_t index, uint64_t startSector) {
  const VMDKDescExtent& line = image.desc->extents[index];
  const bool own = index == 0 && image.embedded;
  char* linePath = nullptr;
  const char* filePath = image.path;
  if (!own) {
    const uint32_t n = relpath2full(line.fileName, image.path, nullptr, 0, true, '\\');
    linePath = static_cast<char*>(m_mm->Malloc(uint64_t{n} + 1));
    if (!linePath) return VIM_E_NO_MEMORY;
    relpath2full(line.fileName, image.path, linePath, n, true, '\\');
    linePath[n] = 0;
    filePath = linePath;
  }
  ImFile* file = nullptr;
  uint32_t rc = CreateVimFileEx(m_mm, Log(), m_param.fileIo, filePath, 0, &file);
  if (linePath) m_mm->Free(linePath);
  if (rc != 0) return rc;
  if (index == 0) {
    // The content id starts as the image's creation time.
    uint64_t created = 0;
    rc = file->GetTimes(&created, nullptr, nullptr);
    image.desc->info.CID = static_cast<uint32_t>(created);
  }
  ImExtent* extent = nullptr;
  if (rc == 0 && (line.type == VMDK_EXT_FLAT || line.type == VMDK_EXT_VMFS)) {
    rc = file->SetSize(line.size * VIM_SECTOR_SIZE);
    if (rc == 0) {
      auto* e = new (m_mm) ImExtentFlat(Log(), m_mm, this);
      extent = e;
      rc = e ? e->Open(file, 0, line.size * VIM_SECTOR_SIZE, VIM_SECTOR_SIZE, true)
             : VIM_E_NO_MEMORY;
    }
  } else if (rc == 0 && line.type == VMDK_EXT_SPARSE) {
    uint64_t descSectors = 0;
    if (own) {
      descSectors = (image.descLength + VIM_SECTOR_SIZE - 1) / VIM_SECTOR_SIZE;
      image.descriptorFile = file;
    }
    uint64_t fileSize = 0;
    if (image.streaming) {
      rc = CreateEmptySparseStreamOptimizedExtent(file, descSectors, line.size, &fileSize);
    } else {
      const uint32_t extra = image.fi->createType == VMDK_CT_STREAM_OPTIMIZED
                                 ? VMDK_FLAG_COMPRESSED | VMDK_FLAG_MARKERS
                                 : 0;
      rc = CreateEmptySparseHostedExtent(file, descSectors, line.size, extra, &fileSize);
    }
    if (rc == 0) {
      auto* e = new (m_mm)
          ImExtentVmdk(Log(), m_mm, this, m_param.compressIo, &m_grainBuffer, &m_compressedBuffer);
      extent = e;
      rc = e ? e->Open(file, fileSize, startSector, nullptr) : VIM_E_NO_MEMORY;
      if (rc == 0 && e->GetBlockSize() > image.grain) image.grain = e->GetBlockSize();
    }
  } else if (rc == 0) {
    rc = VIM_E_NOT_SUPPORTED;  // VMFSSPARSE
  }
  if (rc == 0) rc = image.queue.Push(extent);
  if (rc != 0) {
    if (extent) extent->Close(false);
    file->SetDeleteOnExit(true);
    file->Close();
    if (image.descriptorFile == file) image.descriptorFile = nullptr;
  }
  return rc;
}

// The descriptor: in a text file of its own, or embedded in the first
// sparse extent just past its header.
uint32_t ImDiskVmdk::WriteNewDescriptor(NewImage& image) {
  uint64_t descOffset = 0;
  if (!image.embedded) {
    if (uint32_t rc =
            CreateVimFileEx(m_mm, Log(), m_param.fileIo, image.path, 0, &image.descriptorFile))
      return rc;
    image.textFile = true;
    if (uint32_t rc = image.descriptorFile->SetSize(image.descLength)) return rc;
  } else {
    descOffset = VIM_SECTOR_SIZE;
  }
  if (!image.descriptorFile) return VIM_E_INVALID_IMAGE;
  auto* stream = new (m_mm) ImFileStream(m_mm, Log());
  if (!stream) return VIM_E_NO_MEMORY;
  uint32_t rc = stream->Init(image.descriptorFile, descOffset, image.descLength, kStreamBuffer);
  if (rc == 0) rc = m_parser.WriteDesc(stream, VMDK_DEFAULT_LINE_ENDS, image.count, image.desc);
  delete stream;
  return rc;
}

// ---- The descriptor in place ----

uint32_t ImDiskVmdk::DescriptorPlace(ImFile** file, uint64_t* offset, uint64_t* room,
                                     uint32_t* lineEnds) {
  if (m_descriptorFile) {
    *file = m_descriptorFile;
    *offset = 0;
    *room = 0;
    *lineEnds = VMDK_DEFAULT_LINE_ENDS;
    return 0;
  }
  ImExtentVmdk* first = SparseExtent(0);
  if (!first || !first->GetHeader()) return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  const VMDKSparseHeader& h = *first->GetHeader();
  *file = first->GetFile();
  *offset = uint64_t{h.descriptorOffset} * VIM_SECTOR_SIZE;
  *room = uint64_t{h.descriptorSize} * VIM_SECTOR_SIZE;
  *lineEnds = HeaderLineEnds(h);
  if (!*file || *room == 0) return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  return 0;
}

uint32_t ImDiskVmdk::WriteDescriptorAt(const VMDKDescParserResult* desc, uint32_t bufferSize) {
  ImFile* file = nullptr;
  uint64_t offset = 0, room = 0;
  uint32_t lineEnds = 0;
  if (uint32_t rc = DescriptorPlace(&file, &offset, &room, &lineEnds)) return VIM_FAIL(Log(), rc);
  const uint64_t length = m_parser.CalcSize(lineEnds, m_descCount, desc);
  uint64_t oldSize = 0;
  if (room != 0) {
    if (length > room) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);  // the area is too small
  } else {
    if (uint32_t rc = file->GetSize(&oldSize)) return VIM_FAIL(Log(), rc);
    if (length > oldSize) {
      if (uint32_t rc = file->SetSize(length)) return VIM_FAIL(Log(), rc);
    }
  }
  auto* stream = new (m_mm) ImFileStream(m_mm, Log());
  if (!stream) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  uint32_t rc = stream->Init(file, offset, length, bufferSize);
  if (rc == 0) rc = m_parser.WriteDesc(stream, lineEnds, m_descCount, desc);
  delete stream;
  if (rc != 0) return VIM_FAIL(Log(), rc);
  if (room != 0 && room > length) {
    void* zeros = AllocZeroed(m_mm, room - length);
    if (!zeros) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
    rc = file->WriteBytes(offset + length, zeros, static_cast<uint32_t>(room - length));
    m_mm->Free(zeros);
    if (rc != 0) return VIM_FAIL(Log(), rc);
  } else if (room == 0 && length < oldSize) {
    if (uint32_t r = file->SetSize(length)) return VIM_FAIL(Log(), r);
  }
  return 0;
}

uint32_t ImDiskVmdk::SetParentLink(const char* parentPath, VimDisk* parentDisk) {
  if (!m_desc) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  {
    ImFile* file = nullptr;
    uint64_t offset = 0, room = 0;
    uint32_t lineEnds = 0;
    if (uint32_t rc = DescriptorPlace(&file, &offset, &room, &lineEnds)) return VIM_FAIL(Log(), rc);
  }
  VMDKDescParserResult* copy = ShallowCopy(m_mm, m_desc, m_descCount);
  if (!copy) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  VMDKDescInfo& d = copy->info;
  if (!parentPath) {
    // Detached: the values inherited along the chain become the disk's own.
    VimInfo vi;
    GetInfo(&vi);
    const VmdkFormatInfo& fi = *AsVmdk(&vi.formatInfo);
    d.parentCID = 0xFFFFFFFF;
    if (!(d.flags & VMDK_DESC_ADAPTER)) {
      d.adapterType =
          (fi.validFlags & VMDK_DESC_ADAPTER) ? uint32_t{fi.adapterType} : VMDK_ADAPTER_IDE;
      d.flags |= VMDK_DESC_ADAPTER;
    }
    const uint32_t geometry = VMDK_DESC_CYLINDERS | VMDK_DESC_HEADS | VMDK_DESC_SECTORS;
    if ((d.flags & geometry) != geometry) {
      CalculateVMDKGeometry(static_cast<VMDKAdapterType>(d.adapterType), vi.size, d.cylinders,
                            d.heads, d.sectors);
      d.flags |= geometry;
    }
  } else {
    const char* imagePath = GetFilePath(0);
    copy->parentFileNameHint = RelativePath(m_mm, parentPath, imagePath ? imagePath : "");
    if (!copy->parentFileNameHint) {
      FreeShallow(m_mm, copy);
      return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
    }
    auto* parent = static_cast<ImDisk*>(parentDisk);
    if (parent && parent->GetVendor() == VIM_FORMAT_VMDK) {
      // Adapter and geometry are inherited from the parent from now on.
      VimInfo pi;
      parent->GetInfo(&pi);
      d.parentCID = AsVmdk(&pi.formatInfo)->CID;
      d.flags &= ~(VMDK_DESC_ADAPTER | VMDK_DESC_CYLINDERS | VMDK_DESC_HEADS | VMDK_DESC_SECTORS);
    }
  }
  if (uint32_t rc = WriteDescriptorAt(copy, 512)) {
    FreeShallow(m_mm, copy);
    return VIM_FAIL(Log(), rc);
  }
  FreeShallow(m_mm, m_desc);
  m_desc = copy;
  return 0;
}

uint32_t ImDiskVmdk::UpdateDescriptor(const char*) {
  // The path argument is not needed: the descriptor goes where it is.
  if (!m_desc) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  if (!m_descriptorFile) m_desc->info.flags |= VMDK_DESC_EMBEDDED;
  if (uint32_t rc = WriteDescriptorAt(m_desc, kStreamBuffer)) return VIM_FAIL(Log(), rc);
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
