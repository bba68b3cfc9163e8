// SPDX-License-Identifier: GPL-2.0-or-later
// ImDiskVmdk: VMDK images. A text descriptor (header values, one line per
// extent, the disk database) and the extents that hold the data: flat
// extents (FLAT, VMFS lines) and sparse extents (SPARSE lines). The
// descriptor is the image file itself, or embedded in the first extent, a
// hosted sparse extent.
//
// Descriptors are outside data: an extent line may name only a file in the
// image's own folder (no absolute path, no ".."), and only a regular file;
// its size must fit the extent; the parent hint is followed by the disk
// base only to an existing regular file outside the chain being opened.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/vmdk/vmdkdesc.h"
#include "engine/imagemgm/src/vmdk/vmdkformat.h"

namespace VIM {

class ImExtentVmdk;

class ImDiskVmdk final : public ImDisk {
 public:
  explicit ImDiskVmdk(VimParam* param);
  ~ImDiskVmdk() override;

  uint32_t SetParentLink(const char* parentPath, VimDisk* parent) override;
  uint64_t GetExtentSize(uint32_t index) override;
  uint32_t GetVendor() override { return VIM_FORMAT_VMDK; }
  void GetFormatInfo(FormatInfo* info, bool forChild) override;
  void GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) override;
  uint32_t GetSectorSize() override { return VIM_SECTOR_SIZE; }
  void GetUuid(_GUID* uuid) override;
  bool IsStreamOptimized() override;
  // The tables of every sparse extent (vmdkcheck.cpp).
  uint32_t CheckLayout(VimLayoutCheck* check) override;

  // Completes the header values that `info` lacks from this disk and its
  // VMDK ancestors (adapter, geometry and versions only where present).
  void RetrieveDescInfo(VMDKDescInfo* info) const;
  // Rewrites the descriptor in force to its place.
  uint32_t UpdateDescriptor(const char* path);

  const VMDKDescParserResult* Descriptor() const { return m_desc; }

  // The new descriptor of an image; *count gets its extent lines.
  uint32_t BuildDescriptorInfo(const char* path, ImDisk* parent, const char* parentPath,
                               VimCreationInfo* info, uint32_t* countOut,
                               VMDKDescParserResult** out);
  // Empty extents written into a new file; *fileSize gets its length.
  uint32_t CreateEmptySparseHostedExtent(ImFile* file, uint64_t descSectors, uint64_t capacity,
                                         uint32_t flags, uint64_t* fileSize);
  uint32_t CreateEmptySparseStreamOptimizedExtent(ImFile* file, uint64_t descSectors,
                                                  uint64_t capacity, uint64_t* fileSize);

 protected:
  uint32_t CloseInternal(bool closeFiles) override;
  uint32_t OpenInternal(ImFile* file, uint32_t flags, const void* key, uint32_t keyLength) override;
  uint32_t CreateInternal(const char* path, uint32_t flags, const void* key, uint32_t keyLength,
                          ImDisk* parent, const char* parentPath, VimCreationInfo* info) override;
  bool IsWriteDenied() override;
  uint32_t InternalOpenForCommit() override;
  uint32_t InternalCommit() override;
  uint32_t GetNumberOfFilesEx() override;
  ImFile* GetFileEx(uint32_t index) override;
  void TraceFormatInfo() override;
  void TraceFormatExtentInfo(uint32_t index) override;

 private:
  // An image being created, and its steps (vmdkcreate.cpp).
  struct NewImage;
  uint32_t CreateExtent(NewImage& image, uint32_t index, uint64_t startSector);
  uint32_t WriteNewDescriptor(NewImage& image);
  uint32_t AddVmdkParentPaths(const char* hint, const char* imagePath);
  // Opens the file of one extent line and the extent over it.
  uint32_t OpenExtentLine(const VMDKDescExtent& line, const char* imagePath, uint32_t mode,
                          uint64_t startSector, ImExtent** out, uint64_t* grain);
  uint32_t AllocateBuffers(uint64_t grain);
  // An open under way, and its phases in order (vmdkdisk.cpp): where the
  // descriptor lies, reading it, opening the extents its lines name, and
  // the disk taking them; the first failure has everything undone.
  struct Opening;
  uint32_t FindDescriptor(Opening* open);
  uint32_t ReadDescriptor(Opening* open);
  uint32_t OpenExtents(Opening* open);
  uint32_t TakeOpening(Opening* open);
  void UndoOpening(Opening* open);
  // Where the descriptor lives: its file, byte offset, room (0: the text
  // file, sized to fit) and line ends.
  uint32_t DescriptorPlace(ImFile** file, uint64_t* offset, uint64_t* room, uint32_t* lineEnds);
  uint32_t WriteDescriptorAt(const VMDKDescParserResult* desc, uint32_t bufferSize);
  ImExtentVmdk* SparseExtent(uint32_t index) const;

  ImFile* m_descriptorFile = nullptr;  // null when embedded
  VMDKDescParser m_parser;
  VMDKDescParserResult* m_desc = nullptr;
  uint32_t m_descCount = 0;  // extent records of m_desc
  void* m_grainBuffer = nullptr;
  void* m_compressedBuffer = nullptr;
};

}  // namespace VIM
