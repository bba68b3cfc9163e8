// SPDX-License-Identifier: GPL-2.0-or-later
// An existing image, as untrusted as any downloaded one, imported into a
// builder: the volume descriptors, every directory record and the walk's
// bounds. Whatever the import answers, the tree it left must build, every
// block of the new image must read (imported files straight from the old
// image), and once the builder is gone nothing may still hold the old
// image.
//
// The probes of the image's descriptors and its volume identifier read
// the same image first.
//
// Options byte of the input (testsupport/fuzz/fuzzimage.h): bit 0 imports
// the Joliet tree, bit 1 imports into a Joliet builder (else ISO 9660),
// bit 2 keeps the files where they are (no content import), bit 3 builds
// at ISO 9660 level 2.
#include <cstddef>
#include <cstdint>

#include "obr/image/Cobr_BaseDataReader.h"
#include "obr/image/ObrVolumeProbe.h"
#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/joliet/Cobr_JolietFileSystem.h"
#include "obr/obr.h"
#include "testsupport/fuzz/fuzzimage.h"

namespace {

// Images up to 64 MiB: room for every seed, and for directories far
// apart, without reading for long.
constexpr uint64_t kMaxSectors = (64u << 20) / vxfuzz::kImageSector;
constexpr uint32_t kSectorsPerBlock = OBR_LB_SIZE / vxfuzz::kImageSector;
// The new image is read no further than this.
constexpr uint32_t kMaxReadBlocks = 2048;

// The image in memory as a disc of one data track.
class SparseTrack : public Cobr_BaseDataReader {
 public:
  SparseTrack(const vxfuzz::SparseImage* image, bool* destroyed)
      : m_Image(image), m_Destroyed(destroyed) {}
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO*) override {
    if (lba >= Blocks()) return OBR_STATUS_INVALID;
    m_Image->Read(uint64_t{lba} * kSectorsPerBlock, kSectorsPerBlock, static_cast<uint8_t*>(data));
    return 0;
  }
  uint32_t GetTrackSizeInLBs(uint32_t track) override { return track == 1 ? Blocks() : 0; }
  uint32_t GetTrackFirstLBA(uint32_t) override { return 0; }
  int IsDataTrack(uint32_t) override { return 1; }
  int GetTrackCount(uint32_t* count) override {
    if (!count) return OBR_STATUS_INVALID;
    *count = 1;
    return 0;
  }

 protected:
  ~SparseTrack() override { *m_Destroyed = true; }

 private:
  uint32_t Blocks() const { return static_cast<uint32_t>(m_Image->sectors() / kSectorsPerBlock); }
  const vxfuzz::SparseImage* m_Image;
  bool* m_Destroyed;
};

Cobr_BaseFileSystem* NewBuilder(uint8_t options) {
  static const _OBR_ISO9660_DATE_TIME date{124, 12, 14, 23, 30, 0, 0};
  const int level2 = (options & 8) ? 1 : 0;
  if (options & 2) return new Cobr_JolietFileSystem(level2, &date, nullptr);
  return new Cobr_ISO9660FileSystem(level2, &date, 1, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = obrInit(16, 0, nullptr) == 0;
  if (!started) __builtin_trap();
  const vxfuzz::SparseImage image(data, size, kMaxSectors);
  const uint8_t options = image.options();
  bool destroyed = false;
  auto* track = new SparseTrack(&image, &destroyed);
  Cobr_BaseFileSystem* builder = NewBuilder(options);
  if (!builder || builder->GetInitStatus()) __builtin_trap();
  // The probes read the same untrusted descriptors first; the identifier
  // is asked for whole and cut short.
  ObrProbeFlags flags;
  ObrProbeDescriptors("fuzz", track, 0, &flags);
  char16_t volume[65];
  ObrReadVolumeIdentifier("fuzz", track, 0, volume, 64);
  ObrReadVolumeIdentifier("fuzz", track, 0, volume, 1);
  builder->ImportTrack(track, 1, options & 1, (options & 4) ? 0 : 1);
  track->Release();

  if (builder->GetInitStatus() == 0 && builder->Precalculate() == 0 && builder->Prepare() == 0) {
    uint8_t block[OBR_LB_SIZE];
    const uint32_t blocks = builder->GetSizeInLBs();
    for (uint32_t lba = 0; lba < blocks && lba < kMaxReadBlocks; ++lba)
      builder->GetData(lba, block, nullptr);
  }
  delete builder;
  // Every content reader of an imported file held the track; the tree's
  // end must have let every one of them go.
  if (!destroyed) __builtin_trap();
  return 0;
}
