// SPDX-License-Identifier: GPL-2.0-or-later
// ImDiskVmdk: opening an image, closing it, the commit of stream-optimized
// extents and the queries of the disk base. Creation, the parent link and
// descriptor rewriting are in vmdkcreate.cpp.
#include "engine/imagemgm/src/vmdk/vmdkdisk.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/imfilestream.h"
#include "engine/imagemgm/src/base/impath.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/flat/flatdisk.h"
#include "engine/imagemgm/src/vmdk/vmdkextent.h"
#include "engine/imagemgm/src/vmdk/vmdkqueue.h"

namespace VIM {

namespace {

#define VIM_SOURCE "vmdk/vmdkdisk"
constexpr uint32_t kDiskStreamBuffer = 260;
// A text descriptor larger than this is no descriptor this library reads;
// an embedded area larger than this is damage.
constexpr uint64_t kMaxDescriptorBytes = 1u << 20;
// Sizes of extent lines, and the disk's, stay far from overflowing.
constexpr uint64_t kMaxLineSectors = 1ull << 48;

// A path text from the memory manager: rel resolved against base.
char* ResolvePath(OMVL::CMemoryManager* mm, const char* rel, const char* base) {
  const uint32_t n = relpath2full(rel, base, nullptr, 0, true, '\\');
  auto* text = static_cast<char*>(mm->Malloc(uint64_t{n} + 1));
  if (!text) return nullptr;
  relpath2full(rel, base, text, n, true, '\\');
  text[n] = 0;
  return text;
}

}  // namespace

ImDiskVmdk::ImDiskVmdk(VimParam* param)
    : ImDisk(param), m_parser(param->memoryManager, param->log) {}

ImDiskVmdk::~ImDiskVmdk() {
  FreeDescResult(m_mm, m_desc, m_descCount);
  if (m_grainBuffer) m_mm->Free(m_grainBuffer);
  if (m_compressedBuffer) m_mm->Free(m_compressedBuffer);
}

ImExtentVmdk* ImDiskVmdk::SparseExtent(uint32_t index) const {
  if (!m_desc || index >= m_descCount || index >= m_extentCount) return nullptr;
  if (m_desc->extents[index].type != VMDK_EXT_SPARSE) return nullptr;
  return static_cast<ImExtentVmdk*>(m_extents[index]);
}

uint32_t ImDiskVmdk::AllocateBuffers(uint64_t grain) {
  if (grain == 0) return 0;
  m_grainBuffer = m_mm->Malloc(grain * VIM_SECTOR_SIZE);
  m_compressedBuffer = m_mm->Malloc((2 * grain + 1) * VIM_SECTOR_SIZE);
  if (!m_grainBuffer || !m_compressedBuffer) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  return 0;
}

// ---- Opening ----

uint32_t ImDiskVmdk::OpenExtentLine(const VMDKDescExtent& line, const char* imagePath,
                                    uint32_t mode, uint64_t startSector, ImExtent** out,
                                    uint64_t* grain) {
  *out = nullptr;
  const bool flat = line.type == VMDK_EXT_FLAT || line.type == VMDK_EXT_VMFS;
  if (!flat && line.type != VMDK_EXT_SPARSE) return VIM_FAIL(Log(), VIM_E_NOT_SUPPORTED);
  // An extent is a file of the image's own folder, and a regular one.
  if (!IsConfinedName(line.fileName)) {
    VIM_TRACE(Log(), "Extent file outside the image folder refused: %s",
              line.fileName ? line.fileName : "");
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  }
  if (line.size > kMaxLineSectors || line.offset > kMaxLineSectors)
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  char* path = ResolvePath(m_mm, line.fileName, imagePath);
  if (!path) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  ImPathIdentity id;
  if (ProbePath(m_param.fileIo, path, &id) && id.exists && !id.regular) {
    VIM_TRACE(Log(), "Extent file is not a regular file: %s", path);
    m_mm->Free(path);
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  }
  ImFile* file = nullptr;
  uint32_t rc = OpenVimFileEx(m_mm, Log(), m_param.fileIo, path, mode, &file);
  m_mm->Free(path);
  if (rc != 0) return VIM_FAIL(Log(), rc);
  uint64_t fileSize = 0;
  rc = file->GetSize(&fileSize);
  ImExtent* extent = nullptr;
  if (rc == 0 && flat) {
    // The range must lie inside its file.
    if ((line.offset + line.size) * VIM_SECTOR_SIZE > fileSize) {
      rc = VIM_E_INVALID_IMAGE;
    } else {
      auto* e = new (m_mm) ImExtentFlat(Log(), m_mm, this);
      extent = e;
      rc = e ? e->Open(file, line.offset * VIM_SECTOR_SIZE, line.size * VIM_SECTOR_SIZE,
                       VIM_SECTOR_SIZE, false)
             : VIM_E_NO_MEMORY;
    }
  } else if (rc == 0) {
    auto* e = new (m_mm)
        ImExtentVmdk(Log(), m_mm, this, m_param.compressIo, &m_grainBuffer, &m_compressedBuffer);
    extent = e;
    rc = e ? e->Open(file, fileSize, startSector, nullptr) : VIM_E_NO_MEMORY;
    if (rc == 0) {
      if (line.size > e->GetCapacity()) rc = VIM_E_INVALID_IMAGE;  // more than its tables address
      if (e->GetBlockSize() > *grain) *grain = e->GetBlockSize();
    }
  }
  if (rc != 0) {
    if (extent) extent->Close(false);
    file->Close();
    return VIM_FAIL(Log(), rc);
  }
  *out = extent;
  return 0;
}

uint32_t ImDiskVmdk::AddVmdkParentPaths(const char* hint, const char* imagePath) {
  if (!hint || !imagePath) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // A hint that is an absolute path of this host is meant as it stands;
  // the resolution below would take it as relative to the image's folder.
  if (hint[0] == '/' && IsHostPath(imagePath)) {
    if (uint32_t rc = AddParentPath(hint)) return VIM_FAIL(Log(), rc);
  }
  char* full = ResolvePath(m_mm, hint, imagePath);
  if (!full) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  const uint32_t rc = AddParentPath(full);
  m_mm->Free(full);
  if (rc != 0) return VIM_FAIL(Log(), rc);
  return 0;
}

// An open under way: what its phases made so far, undone as a whole when
// one of them fails.
struct ImDiskVmdk::Opening {
  Opening(OMVL::CMemoryManager* mm, OMVL::CLog* log) : queue(mm, log) {}
  ImFile* file = nullptr;  // the caller's image file: it stays open whatever happens
  const char* imagePath = nullptr;
  uint64_t fileSize = 0;
  // The image file is a hosted sparse extent with the descriptor inside.
  bool embedded = false;
  // Where the descriptor text lies in the image file, and its line ends.
  uint64_t windowStart = 0;
  uint64_t windowLength = 0;
  uint32_t lineEnds = VMDK_DEFAULT_LINE_ENDS;
  VMDKDescParserResult* desc = nullptr;
  uint32_t count = 0;             // extent lines of desc
  uint64_t grain = 0;             // the largest grain of the sparse extents, in sectors
  ImExtentVmdk* first = nullptr;  // the embedded extent until it joins the queue
  VmdkExtentQueue queue;          // the extents opened, in descriptor order
  // The file is no VMDK image this library reads: the failure is an
  // answer to the probe, not an error to report.
  bool notOurs = false;
};

uint32_t ImDiskVmdk::OpenInternal(ImFile* file, uint32_t, const void*, uint32_t) {
  if (!file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  Opening open(m_mm, Log());
  open.file = file;
  open.imagePath = file->GetPartPath(0);
  if (!open.imagePath) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  if (uint32_t rc = file->GetSize(&open.fileSize)) return VIM_FAIL(Log(), rc);
  if (open.fileSize < 4) return VIM_E_UNKNOWN_FORMAT;
  uint8_t magic[4];
  if (uint32_t rc = file->ReadBytes(0, magic, 4)) return VIM_FAIL(Log(), rc);
  open.embedded = le::get<uint32_t>(magic) == VMDK_MAGIC;
  open.windowLength = open.fileSize;

  // Each phase leaves what it made in `open`. When one fails, all of it is
  // undone: nothing stays open or allocated but the caller's image file.
  uint32_t rc = FindDescriptor(&open);
  if (rc == 0) rc = ReadDescriptor(&open);
  if (rc == 0) rc = OpenExtents(&open);
  if (rc == 0) rc = TakeOpening(&open);
  if (rc == 0) return 0;
  UndoOpening(&open);
  return open.notOurs ? rc : VIM_FAIL(Log(), rc);
}

uint32_t ImDiskVmdk::FindDescriptor(Opening* open) {
  if (!open->embedded) {
    // A text descriptor: the whole file, within reason.
    if (open->fileSize <= kMaxDescriptorBytes) return 0;
    open->notOurs = true;
    return VIM_E_UNKNOWN_FORMAT;
  }
  open->first = new (m_mm)
      ImExtentVmdk(Log(), m_mm, this, m_param.compressIo, &m_grainBuffer, &m_compressedBuffer);
  if (!open->first) return VIM_E_NO_MEMORY;
  VMDKSparseHeader* header = nullptr;
  if (uint32_t rc = open->first->Open(open->file, open->fileSize, 0, &header)) return rc;
  const uint64_t offset = header->descriptorOffset, size = header->descriptorSize;
  if (offset == 0 || size == 0) return VIM_E_INVALID_IMAGE;
  // The area lies inside the file.
  const uint64_t fileSectors = open->fileSize / VIM_SECTOR_SIZE;
  if (size > kMaxDescriptorBytes / VIM_SECTOR_SIZE || offset > fileSectors ||
      size > fileSectors - offset)
    return VIM_E_INVALID_IMAGE;
  open->windowStart = offset * VIM_SECTOR_SIZE;
  open->windowLength = size * VIM_SECTOR_SIZE;
  open->lineEnds = HeaderLineEnds(*header);
  open->grain = open->first->GetBlockSize();
  return 0;
}

uint32_t ImDiskVmdk::ReadDescriptor(Opening* open) {
  auto* stream = new (m_mm) ImFileStream(m_mm, Log());
  if (!stream) return VIM_E_NO_MEMORY;
  uint32_t errors = 0;
  uint32_t rc = stream->Init(open->file, open->windowStart, open->windowLength, kDiskStreamBuffer);
  if (rc == 0)
    rc = m_parser.ReadDesc(stream, VMDK_READ_GIVE_UP_EARLY, 1, open->lineEnds, nullptr, &errors,
                           &open->count, &open->desc);
  delete stream;
  if (rc != 0) VIM_TRACE(Log(), "Descriptor not read: 0x%08x", rc);
  // A text file that reads as no descriptor is some other format; an
  // extent whose descriptor does not read is a damaged image.
  if (rc != 0 || !open->desc || open->count == 0) {
    if (open->embedded) return VIM_E_INVALID_IMAGE;
    open->notOurs = true;
    return VIM_E_UNKNOWN_FORMAT;
  }
  if (!(open->desc->info.flags & VMDK_DESC_PARENT_CID)) return VIM_E_INVALID_IMAGE;
  return 0;
}

uint32_t ImDiskVmdk::OpenExtents(Opening* open) {
  const VMDKDescParserResult* desc = open->desc;
  uint64_t start = 0;
  uint32_t from = 0;
  if (open->embedded) {
    // The image file is extent 0, whatever the first line names.
    if (desc->extents[0].size > open->first->GetCapacity()) return VIM_E_INVALID_IMAGE;
    if (uint32_t rc = open->queue.Push(open->first)) return rc;
    open->first = nullptr;
    start = desc->extents[0].size;
    from = 1;
  }
  for (uint32_t i = from; i < open->count; ++i) {
    ImExtent* extent = nullptr;
    if (uint32_t rc = OpenExtentLine(desc->extents[i], open->imagePath, open->file->GetMode(),
                                     start, &extent, &open->grain))
      return rc;
    if (uint32_t rc = open->queue.Push(extent)) {
      extent->Close(true);
      return rc;
    }
    start += desc->extents[i].size;
    if (start > kMaxLineSectors) return VIM_E_INVALID_IMAGE;
  }
  return 0;
}

uint32_t ImDiskVmdk::TakeOpening(Opening* open) {
  if (uint32_t rc = AllocateBuffers(open->grain)) return rc;
  if (open->desc->parentFileNameHint) {
    if (uint32_t rc = AddVmdkParentPaths(open->desc->parentFileNameHint, open->imagePath))
      return rc;
  }
  if (uint32_t rc = ReallocateExtents(open->count)) return rc;
  // Nothing fails from here: the disk owns the extents and the descriptor.
  for (uint32_t i = 0; i < open->count; ++i) m_extents[i] = open->queue.Pop();
  m_descriptorFile = open->embedded ? nullptr : open->file;
  m_desc = open->desc;
  m_descCount = open->count;
  return 0;
}

void ImDiskVmdk::UndoOpening(Opening* open) {
  if (m_grainBuffer) m_mm->Free(m_grainBuffer);
  if (m_compressedBuffer) m_mm->Free(m_compressedBuffer);
  m_grainBuffer = m_compressedBuffer = nullptr;
  FreeDescResult(m_mm, open->desc, open->count);
  open->desc = nullptr;
  // The embedded extent lies over the caller's image file: it closes
  // without its file, whether it joined the queue (as its first) or not.
  bool firstOne = true;
  while (ImExtent* e = open->queue.Pop()) {
    e->Close(!(firstOne && open->embedded));
    firstOne = false;
  }
  if (open->first) open->first->Close(false);
}

uint32_t ImDiskVmdk::CloseInternal(bool closeFiles) {
  if (closeFiles && m_descriptorFile) {
    const uint32_t rc = m_descriptorFile->Close();
    m_descriptorFile = nullptr;
    if (rc != 0) return VIM_FAIL(Log(), rc);
  }
  return 0;
}

// ---- Commit of stream-optimized extents ----

uint32_t ImDiskVmdk::InternalOpenForCommit() {
  for (uint32_t i = 0; m_desc && i < m_descCount; ++i) {
    if (ImExtentVmdk* e = SparseExtent(i)) {
      if (uint32_t rc = e->OpenForCommit()) return VIM_FAIL(Log(), rc);
    }
  }
  return 0;
}

uint32_t ImDiskVmdk::InternalCommit() {
  for (uint32_t i = 0; m_desc && i < m_descCount; ++i) {
    if (ImExtentVmdk* e = SparseExtent(i)) {
      if (uint32_t rc = e->Commit()) return VIM_FAIL(Log(), rc);
    }
  }
  return 0;
}

// ---- Queries ----

void ImDiskVmdk::RetrieveDescInfo(VMDKDescInfo* info) const {
  if (!info) return;
  const ImDiskVmdk* disk = this;
  // Along the chain of VMDK ancestors; a chain that loops is cut short.
  for (uint32_t depth = 0; disk && depth < kMaxParentDepth; ++depth) {
    if (const VMDKDescParserResult* desc = disk->m_desc) {
      const VMDKDescInfo& d = desc->info;
      struct Always {
        uint32_t flag;
        uint32_t VMDKDescInfo::*field;
      };
      static constexpr Always kAlways[] = {{VMDK_DESC_VERSION, &VMDKDescInfo::version},
                                           {VMDK_DESC_CID, &VMDKDescInfo::CID},
                                           {VMDK_DESC_PARENT_CID, &VMDKDescInfo::parentCID},
                                           {VMDK_DESC_CREATE_TYPE, &VMDKDescInfo::createType}};
      static constexpr Always kPresent[] = {{VMDK_DESC_ADAPTER, &VMDKDescInfo::adapterType},
                                            {VMDK_DESC_CYLINDERS, &VMDKDescInfo::cylinders},
                                            {VMDK_DESC_HEADS, &VMDKDescInfo::heads},
                                            {VMDK_DESC_SECTORS, &VMDKDescInfo::sectors},
                                            {VMDK_DESC_HW_VERSION, &VMDKDescInfo::virtualHWVersion},
                                            {VMDK_DESC_TOOLS_VERSION, &VMDKDescInfo::toolsVersion}};
      for (const Always& a : kAlways) {
        if (!(info->flags & a.flag)) {
          info->*a.field = d.*a.field;
          info->flags |= a.flag;
        }
      }
      for (const Always& a : kPresent) {
        if (!(info->flags & a.flag) && (d.flags & a.flag)) {
          info->*a.field = d.*a.field;
          info->flags |= a.flag;
        }
      }
    }
    auto* parent = static_cast<ImDisk*>(disk->m_parent);
    disk = parent && parent->GetVendor() == VIM_FORMAT_VMDK ? static_cast<ImDiskVmdk*>(parent)
                                                            : nullptr;
  }
}

void ImDiskVmdk::GetFormatInfo(FormatInfo* info, bool forChild) {
  if (!info) return;
  VmdkFormatInfo* f = AsVmdk(info);
  f->createType = 0;
  f->adapterType = 0;
  f->virtualHWVersion = 0;
  f->toolsVersion = 0;
  f->CID = 0;
  f->validFlags = 0;
  VMDKDescInfo d{};
  RetrieveDescInfo(&d);
  if (forChild) {
    f->createType = (d.createType == VMDK_CT_VMFS || d.createType == VMDK_CT_VMFS_SPARSE)
                        ? VMDK_CT_VMFS_SPARSE
                        : VMDK_CT_MONOLITHIC_SPARSE;
    f->validFlags = VMDK_DESC_CREATE_TYPE;
  } else {
    uint32_t valid = 0;
    if (d.flags & VMDK_DESC_CID) {
      f->CID = d.CID;
      valid |= VMDK_DESC_CID;
    }
    if (d.flags & VMDK_DESC_ADAPTER) {
      f->adapterType = d.adapterType;
      valid |= VMDK_DESC_ADAPTER;
    }
    if (d.flags & VMDK_DESC_CREATE_TYPE) {
      f->createType = d.createType;
      valid |= VMDK_DESC_CREATE_TYPE;
    }
    if (d.flags & VMDK_DESC_HW_VERSION) {
      f->virtualHWVersion = d.virtualHWVersion;
      valid |= VMDK_DESC_HW_VERSION;
    }
    if (d.flags & VMDK_DESC_TOOLS_VERSION) {
      f->toolsVersion = d.toolsVersion;
      valid |= VMDK_DESC_TOOLS_VERSION;
    }
    f->validFlags = valid;
    // The identifiers are this disk's own.
    const VMDKDescInfo* own = m_desc ? &m_desc->info : nullptr;
    f->uuidKind = own ? own->uuidKind : 0;
    if (own && own->uuidKind == 2) {
      std::memcpy(f->idArea, &own->esxUuid, sizeof(_GUID));
    } else if (own && own->uuidKind == 1) {
      le::put<uint32_t>(f->idArea, own->uuidMask);
      const _GUID* ids[4] = {&own->imageUuid, &own->parentUuid, &own->modificationUuid,
                             &own->parentModificationUuid};
      for (int i = 0; i < 4; ++i)
        if (own->uuidMask & (1u << i)) std::memcpy(f->idArea + 4 + 16 * i, ids[i], sizeof(_GUID));
    }
  }
  f->stateFlags = 0;
  if (m_desc && m_descCount == 1 && m_desc->extents[0].type == VMDK_EXT_SPARSE) {
    if (ImExtentVmdk* e = SparseExtent(0); e && e->IsFinalized())
      f->stateFlags = VMDK_STATE_FINALIZED_STREAM;
  }
}

void ImDiskVmdk::GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) {
  VMDKDescInfo d{};
  RetrieveDescInfo(&d);
  cylinders = 0;
  heads = sectors = 0;
  if (!(d.flags & VMDK_DESC_ADAPTER)) return;
  if (d.flags & VMDK_DESC_CYLINDERS) cylinders = d.cylinders;
  if (d.flags & VMDK_DESC_HEADS) heads = d.heads;
  if (d.flags & VMDK_DESC_SECTORS) sectors = d.sectors;
}

void ImDiskVmdk::GetUuid(_GUID* uuid) {
  if (!uuid) return;
  std::memset(uuid, 0, sizeof *uuid);
  if (!m_desc) return;
  // A kind 1 descriptor may carry the other identifiers without a valid
  // image one: what an invalid line left in the field is no identifier.
  if (m_desc->info.uuidKind == 1) {
    if (m_desc->info.uuidMask & VMDK_UUID_IMAGE) *uuid = m_desc->info.imageUuid;
  } else if (m_desc->info.uuidKind == 2) {
    *uuid = m_desc->info.esxUuid;
  }
}

uint64_t ImDiskVmdk::GetExtentSize(uint32_t index) {
  if (!m_desc || index >= m_descCount || index >= m_extentCount) return 0;
  return m_desc->extents[index].size;
}

uint32_t ImDiskVmdk::GetNumberOfFilesEx() { return m_extentCount + (m_descriptorFile ? 1 : 0); }

ImFile* ImDiskVmdk::GetFileEx(uint32_t index) {
  if (m_descriptorFile) {
    if (index == 0) return m_descriptorFile;
    --index;
  }
  if (index >= m_extentCount || !m_extents[index]) return nullptr;
  return m_extents[index]->GetFile();
}

bool ImDiskVmdk::IsWriteDenied() {
  for (uint32_t i = 0; m_desc && i < m_descCount; ++i) {
    ImExtentVmdk* e = SparseExtent(i);
    if (e && e->GetHeader() && (e->GetHeader()->flags & VMDK_FLAG_MARKERS)) return true;
  }
  return false;
}

bool ImDiskVmdk::IsStreamOptimized() {
  if (!m_desc) return false;
  for (uint32_t i = 0; i < m_descCount; ++i) {
    ImExtentVmdk* e = SparseExtent(i);
    if (!e || !e->IsFinalized()) return false;
  }
  return true;
}

void ImDiskVmdk::TraceFormatInfo() {
  if (!Log()) return;
  Log()->AddMessage("descriptor type:              %s", m_descriptorFile ? "textfile" : "embedded");
  if (m_desc) {
    VMDKDescParser parser(m_mm, Log());
    parser.TraceBaseInfo(&m_desc->info);
  }
}

void ImDiskVmdk::TraceFormatExtentInfo(uint32_t index) {
  if (!m_desc || index >= m_descCount) return;
  VMDKDescParser parser(m_mm, Log());
  parser.TraceExtentInfo(&m_desc->extents[index]);
}

}  // namespace VIM

#undef VIM_SOURCE
