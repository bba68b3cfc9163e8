// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/tests/hfsplus_testutil.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "prim/byteorder.h"

namespace hfstest {

using namespace omvl;

// Builds, mounts and fills HFS+ test volumes kept in host files. FormatImage and MountImage both
// look the driver up by name and hand it a block device laid over the file; a mounted Image then
// goes to ReadAll and WriteNew, which work through its volume. Functions returning uint32_t give 0
// for success and an error code otherwise.
const FsDriver* HfsDriver() {
  for (const FsDriver* d : Drivers())
    if (std::strcmp(d->name, "HFS+") == 0) return d;
  return nullptr;
}

// Block 0 must start with "ER" and gives the block size; map entries follow one per block from
// block 1. With 2048-byte blocks, entry 1 is read at byte 2048, and a start block of 16 becomes
// offset 32768.
bool FindApmPartition(const std::string& path, const std::string& type, uint64_t* offset,
                      uint64_t* length) {
  std::vector<uint8_t> head;
  if (!omvltest::ReadFileRange(path, 0, 512, &head) || head[0] != 'E' || head[1] != 'R')
    return false;
  const uint32_t bs = be::u16(&head[2]);
  if (bs < 512) return false;
  for (uint32_t i = 1; i < 64; ++i) {
    std::vector<uint8_t> e;
    if (!omvltest::ReadFileRange(path, uint64_t(i) * bs, 512, &e) || e[0] != 'P' || e[1] != 'M')
      return false;
    // The type field is 32 bytes and has no terminator when full, so the length is bounded.
    const std::string t(reinterpret_cast<const char*>(&e[48]),
                        strnlen(reinterpret_cast<const char*>(&e[48]), 32));
    if (t == type) {
      *offset = uint64_t(be::u32(&e[8])) * bs;
      *length = uint64_t(be::u32(&e[12])) * bs;
      return true;
    }
    // Each entry repeats the number of entries in the map, so the search ends at the last one.
    if (i >= be::u32(&e[4])) return false;
  }
  return false;
}

uint32_t FormatImage(const std::string& path, uint64_t bytes, bool journaled, FsKind kind,
                     uint32_t clusterSize, const std::string& label) {
  if (!omvltest::MakeSparseFile(path, bytes)) return OMVL::OMVL_E_WRITE;
  omvltest::FileBlock block(path);
  BlockDev dev(&block);
  FormatOptions o;
  o.kind = kind;
  o.journaled = journaled;
  o.clusterSize = clusterSize;
  o.label = label;
  o.serial = 0x0123456789ABCDEFull;
  return HfsDriver()->Format(dev, o);
}

uint32_t MountImage(const std::string& path, bool write, Image* img, uint64_t offset,
                    uint64_t length) {
  // A reused Image must drop its old volume before the device and file under it are replaced.
  img->Close();
  img->block = std::make_unique<omvltest::FileBlock>(path, offset, length, 512, !write);
  if (!img->block->ok()) return OMVL::OMVL_E_NO_DEVICE;
  img->dev = std::make_unique<BlockDev>(img->block.get());
  return HfsDriver()->Mount(*img->dev, write, &img->vol);
}

uint32_t ReadAll(FsVolume* vol, const std::string& path, std::string* data) {
  std::unique_ptr<FsFile> f;
  uint32_t rc = vol->Open(path, false, &f);
  if (rc) return rc;
  data->assign(f->Size(), '\0');
  uint32_t done = 0;
  rc = f->Read(0, data->data(), static_cast<uint32_t>(data->size()), &done);
  // A short read counts as an error, so callers never compare partial data.
  if (!rc && done != data->size()) rc = OMVL::OMVL_E_READ_DATA;
  return rc;
}

uint32_t WriteNew(FsVolume* vol, const std::string& path, const std::string& data) {
  std::unique_ptr<FsFile> f;
  uint32_t rc = vol->Create(path, &f);
  if (rc) return rc;
  uint32_t done = 0;
  // Empty data skips the write, but the new file is still flushed.
  if (!data.empty() && (rc = f->Write(0, data.data(), static_cast<uint32_t>(data.size()), &done)))
    return rc;
  return f->Flush();
}

std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    // Each step depends on the last, so equal seeds give equal bytes. The + 1 starts seed 0 from
    // 1, since these shifts would keep a zero state at zero forever.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

std::string Out(const std::string& command, int* status) {
  std::string out;
  int rc = omvltest::Run(command, &out);
  if (status) *status = rc;
  return out;
}

}  // namespace hfstest
