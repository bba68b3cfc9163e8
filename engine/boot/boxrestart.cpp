// SPDX-License-Identifier: GPL-2.0-or-later
// CTwlBoxRestart: the applier of one TwlBoxRestart call.
//
// What must hold: a box volume's first block is written back only after
// every marked cluster of its difference file reached the volume; a
// cluster that cannot be read or written stops that volume with its
// header still in place, so the application can simply run again (every
// write is of bytes the file still holds). Headers and difference files
// come from disks: the header is checked against the volume and its own
// length before any field is used, bits past the cluster count are never
// applied, and no write lies outside the volume.
#include "engine/boot/boxrestart.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/fdisk/volumerwblock.h"
#include "engine/fdisk/items.h"

namespace {

constexpr uint32_t kBitmapChunk = 4096;
constexpr uint32_t kItemPartitionTypeAt = 28;
constexpr uint32_t kMessageYes = 6, kMessageYesNo = 4;

bool PowerOfTwo(uint32_t x) { return x && !(x & (x - 1)); }

// One volume of the tree.
struct Volume {
  FDISK::CVolumeRWBlock* block = nullptr;
  std::vector<uint8_t> header;  // a box volume's header in whole sectors
  OMVL::COMVL* fs = nullptr;    // mounted when it holds a difference file
  void* diffFile = nullptr;     // a box volume's open difference file
  OMVL::COMVL* diffOwner = nullptr;
  const BOX_HDR& Hdr() const { return *reinterpret_cast<const BOX_HDR*>(header.data()); }
};

// The header can be applied to a volume of that many bytes: sizes and
// offsets inside the header and the volume, names terminated.
bool ValidHeader(const std::vector<uint8_t>& h, uint64_t volumeBytes) {
  if (h.size() < sizeof(BOX_HDR)) return false;
  const BOX_HDR& b = *reinterpret_cast<const BOX_HDR*>(h.data());
  const uint32_t block = b.blockSize, cluster = b.clusterSize, size = b.headerSize;
  // The header took the place of the volume's first block.
  if (size < sizeof(BOX_HDR) || size > h.size() || size > block) return false;
  if (!PowerOfTwo(block) || !PowerOfTwo(cluster) || cluster < block || cluster > kBoxMaxCluster)
    return false;
  if (b.volumeOffset % block != 0 || block > volumeBytes) return false;
  const uint64_t end = uint64_t{b.volumeOffset} + uint64_t{b.clusterCount} * cluster;
  if (end > volumeBytes) return false;
  if (uint32_t{b.devNameOffset} + b.devNameLength > size ||
      uint32_t{b.labelOffset} + b.labelLength > size || b.diffNameOffset >= size)
    return false;
  for (uint32_t at = b.diffNameOffset; at + 1 < size; at += 2)
    if (h[at] == 0 && h[at + 1] == 0) return true;
  return false;
}

std::u16string Utf16At(const std::vector<uint8_t>& h, uint32_t offset, uint32_t bytes) {
  std::u16string s(bytes / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), h.data() + offset, s.size() * 2);
  return s;
}

class CTwlBoxRestart {
 public:
  CTwlBoxRestart(OMVL::CMemoryManager* mm, OMVL::CStrings* strings, OMVL::IMessage* message)
      : m_mm(mm), m_strings(strings), m_message(message) {}
  ~CTwlBoxRestart();
  CTwlBoxRestart(const CTwlBoxRestart&) = delete;
  CTwlBoxRestart& operator=(const CTwlBoxRestart&) = delete;

  uint32_t LoadTreeLevel(FDISK::IFDiskItem* item);
  uint32_t Do(OMVL::CTime* time);

 private:
  uint32_t ReadHeaders();
  uint32_t FindDiffFiles(OMVL::CTime* time, uint32_t* found);
  uint32_t Apply(bool countOnly);
  uint32_t ApplyVolume(Volume& v, bool countOnly);
  uint32_t ReadFile(const Volume& v, uint64_t offset, void* buffer, uint32_t length);
  std::string U2A(const std::u16string& text);

  OMVL::CMemoryManager* m_mm;
  OMVL::CStrings* m_strings;
  OMVL::IMessage* m_message;
  std::vector<Volume> m_volumes;
  std::vector<uint8_t> m_data;
  std::vector<uint8_t> m_bitmap;
  uint64_t m_totalBytes = 0;
};

CTwlBoxRestart::~CTwlBoxRestart() {
  for (Volume& v : m_volumes) {
    if (v.diffFile && v.diffOwner) v.diffOwner->Close(v.diffFile);
  }
  for (Volume& v : m_volumes) delete v.fs;
  for (Volume& v : m_volumes)
    if (v.block) v.block->Destroy();
}

uint32_t CTwlBoxRestart::LoadTreeLevel(FDISK::IFDiskItem* item) {
  for (; item; item = item->GetNext()) {
    FDISK::FDISK_ITEM info;
    std::memset(&info, 0, sizeof info);
    if (const uint32_t rc =
            item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr))
      return rc;
    const uint32_t kind = info.Type;
    const uint8_t type = reinterpret_cast<const uint8_t*>(&info)[kItemPartitionTypeAt];
    const bool volume =
        kind == FDISK::FDISK_ITEM_LDM_VOLUME || kind == FDISK::FDISK_ITEM_GPT_PARTITION ||
        kind == FDISK::FDISK_ITEM_APT_PARTITION || kind == FDISK::FDISK_ITEM_LVM_VOLUME ||
        ((kind == FDISK::FDISK_ITEM_MBR_PRIMARY || kind == FDISK::FDISK_ITEM_MBR_LOGICAL) &&
         type != 0);
    if (volume) {
      m_volumes.emplace_back();
      FDISK::CVolumeRWBlock* block = nullptr;
      if (const uint32_t rc = item->CreateRWBlock(&block, false)) {
        m_volumes.pop_back();
        return rc;
      }
      m_volumes.back().block = block;
    }
    if (FDISK::IFDiskItem* child = item->GetChild())
      if (const uint32_t rc = LoadTreeLevel(child)) return rc;
  }
  return 0;
}

uint32_t CTwlBoxRestart::ReadHeaders() {
  uint32_t boxes = 0;
  for (Volume& v : m_volumes) {
    const uint32_t sector = v.block->GetSectorSize();
    if (sector == 0) continue;
    v.block->SetBlockSize(sector);
    std::vector<uint8_t> first(sector);
    if (v.block->ReadBlocks(0, first.data(), 1) != 0 || sector < sizeof(BOX_HDR) ||
        std::memcmp(first.data(), kBoxMagic, sizeof kBoxMagic) != 0)
      continue;
    const uint32_t size = reinterpret_cast<const BOX_HDR*>(first.data())->headerSize;
    const uint32_t sectors = (size + sector - 1) / sector;
    std::vector<uint8_t> header(static_cast<size_t>(sectors ? sectors : 1) * sector);
    if (sectors <= 1) {
      std::memcpy(header.data(), first.data(), sector);
    } else if (v.block->ReadBlocks(0, header.data(), sectors) != 0) {
      continue;
    }
    const uint64_t bytes = v.block->GetNumberOfBlocks() * sector;
    if (!ValidHeader(header, bytes)) continue;
    v.header = std::move(header);
    ++boxes;
  }
  return boxes;
}

uint32_t CTwlBoxRestart::FindDiffFiles(OMVL::CTime* time, uint32_t* found) {
  const size_t boxes = [&] {
    size_t n = 0;
    for (const Volume& v : m_volumes) n += v.header.empty() ? 0 : 1;
    return n;
  }();
  for (Volume& holder : m_volumes) {
    if (!holder.header.empty()) continue;
    auto* fs = new (m_mm) OMVL::COMVL(m_mm);
    if (!fs) return OMVL::OMVL_E_NO_MEMORY;
    holder.block->SetReadWriteMode(true);
    if (fs->Init(m_strings, holder.block, 2, time, nullptr, OMVL::MOUNT_DEFAULT, nullptr) != 0) {
      delete fs;
      continue;
    }
    uint32_t here = 0;
    for (Volume& box : m_volumes) {
      if (box.header.empty() || box.diffFile) continue;
      const BOX_HDR& h = box.Hdr();
      const uint32_t size = h.headerSize;
      std::u16string name;
      for (uint32_t at = h.diffNameOffset; at + 1 < size; at += 2) {
        const char16_t c = static_cast<char16_t>(box.header[at] | box.header[at + 1] << 8);
        if (!c) break;
        name.push_back(c);
      }
      void* file = nullptr;
      if (name.empty() || fs->Open(&file, 2, name.c_str(), 0) != 0 || !file) continue;
      std::vector<uint8_t> copy(size);
      uint32_t done = 0;
      const bool read = fs->Read(&done, copy.data(), size, file) == 0 && done == size;
      // The copy word may differ; every other byte must not.
      bool same = read;
      for (uint32_t i = 0; same && i < size; ++i)
        same = i == offsetof(BOX_HDR, copyWord) || i == offsetof(BOX_HDR, copyWord) + 1 ||
               copy[i] == box.header[i];
      if (!same) {
        fs->Close(file);
        continue;
      }
      box.diffFile = file;
      box.diffOwner = fs;
      ++here;
      ++*found;
    }
    if (here) {
      holder.fs = fs;
      if (*found == boxes) return 0;
    } else {
      delete fs;
    }
  }
  return 0;
}

std::string CTwlBoxRestart::U2A(const std::u16string& text) {
  char out[4096] = {};
  uint32_t count = 0;
  const auto chars = static_cast<int32_t>(text.size() < 1024 ? text.size() : 1024);
  std::u16string zeroed(text.substr(0, static_cast<size_t>(chars)));
  zeroed.push_back(u'\0');
  m_strings->Convert(2, zeroed.c_str(), chars, out, sizeof out - 1, &count);
  out[count < sizeof out ? count : sizeof out - 1] = 0;
  return out;
}

uint32_t CTwlBoxRestart::ReadFile(const Volume& v, uint64_t offset, void* buffer, uint32_t length) {
  uint32_t done = 0;
  if (const uint32_t rc = v.diffOwner->Seek(v.diffFile, offset, OMVL::OMVL_SEEK_START)) return rc;
  if (const uint32_t rc = v.diffOwner->Read(&done, buffer, length, v.diffFile)) return rc;
  return done == length ? 0 : OMVL::OMVL_E_READ_DATA;
}

uint32_t CTwlBoxRestart::ApplyVolume(Volume& v, bool countOnly) {
  const BOX_HDR& h = v.Hdr();
  const uint32_t blockSize = h.blockSize, cluster = h.clusterSize, count = h.clusterCount;
  const uint32_t runLimit = kBoxMaxCluster / cluster;
  v.block->SetBlockSize(blockSize);
  if (!countOnly && m_message) {
    const std::string label = U2A(Utf16At(v.header, h.labelOffset, h.labelLength));
    const std::string shown = label.size() < 126 ? "\"" + label + "\"" : label.substr(0, 127);
    m_message->PutMessage(OMVL::MSG_TEXT, "Continue apply for volume %s %s",
                          U2A(Utf16At(v.header, h.devNameOffset, h.devNameLength)).c_str(),
                          shown.c_str());
  }
  const uint64_t bitmapBytes = (uint64_t{count} + 7) / 8;
  for (uint64_t chunkAt = 0; chunkAt < bitmapBytes; chunkAt += kBitmapChunk) {
    const auto n = static_cast<uint32_t>(
        bitmapBytes - chunkAt < kBitmapChunk ? bitmapBytes - chunkAt : kBitmapChunk);
    if (const uint32_t rc = ReadFile(v, uint64_t{h.bitmapOffset} + chunkAt, m_bitmap.data(), n)) {
      if (countOnly) continue;
      return rc;  // the header stays: the volume can be applied again
    }
    const uint64_t firstBit = chunkAt * 8;
    const uint64_t bits = std::min<uint64_t>(uint64_t{n} * 8, count - firstBit);
    auto set = [&](uint64_t i) { return (m_bitmap[i / 8] >> (i % 8)) & 1; };
    for (uint64_t i = 0; i < bits;) {
      if (!set(i)) {
        ++i;
        continue;
      }
      uint64_t run = 1;
      while (i + run < bits && set(i + run)) ++run;
      if (countOnly) m_totalBytes += run * cluster;
      for (uint64_t done = 0; !countOnly && done < run;) {
        const uint64_t m = std::min<uint64_t>(run - done, runLimit);
        const uint64_t c = firstBit + i + done;
        const auto bytes = static_cast<uint32_t>(m * cluster);
        if (m_message) m_message->StepIt(uint64_t{bytes});
        if (const uint32_t rc =
                ReadFile(v, uint64_t{h.dataOffset} + c * cluster, m_data.data(), bytes))
          return rc;
        // Block 0 holds the header until the very end: a piece that covers
        // it is written from block 1 on, and the former first block goes
        // there last, so a cut run can simply run again.
        const uint64_t at = (uint64_t{h.volumeOffset} + c * cluster) / blockSize;
        const uint32_t skip = at == 0 ? 1 : 0;
        if (bytes / blockSize > skip)
          if (const uint32_t rc = v.block->WriteBlocks(at + skip, m_data.data() + skip * blockSize,
                                                       bytes / blockSize - skip))
            return rc;
        done += m;
      }
      i += run;
    }
  }
  if (countOnly) {
    m_totalBytes += blockSize;
    return 0;
  }
  // Last: the former first block, which ends the box.
  if (m_message) m_message->StepIt(uint64_t{blockSize});
  if (const uint32_t rc = ReadFile(v, h.headerSize, m_data.data(), blockSize)) return rc;
  return v.block->WriteBlocks(0, m_data.data(), 1);
}

uint32_t CTwlBoxRestart::Apply(bool countOnly) {
  uint32_t first = 0;
  for (Volume& v : m_volumes) {
    if (v.header.empty() || !v.diffFile) continue;
    const uint32_t rc = ApplyVolume(v, countOnly);
    if (rc && !first) first = rc;
  }
  return first;
}

uint32_t CTwlBoxRestart::Do(OMVL::CTime* time) {
  if (m_volumes.empty()) {
    if (m_message) m_message->PutMessage(OMVL::MSG_TEXT, "Can't find any volume");
    return 0;
  }
  m_data.assign(kBoxMaxCluster + 4096, 0);
  m_bitmap.assign(kBitmapChunk, 0);
  const uint32_t boxes = ReadHeaders();
  if (boxes == 0) {
    if (m_message) m_message->PutMessage(OMVL::MSG_TEXT, "No volumes to continue apply");
    return OMVL::OMVL_E_NO_MORE_ENTRIES;
  }
  uint32_t found = 0;
  if (const uint32_t rc = FindDiffFiles(time, &found)) return rc;
  if (found < boxes) {
    if (!m_message) return OMVL::OMVL_E_NO_MORE_ENTRIES;
    if (found == 0) {
      m_message->PutMessage(OMVL::MSG_TEXT, "Found no diff files for %u volume(s)", boxes);
      return OMVL::OMVL_E_NO_MORE_ENTRIES;
    }
    if (m_message->MessageBox(kMessageYesNo,
                              "Found %u volumes to apply but %u diff files. Do you want to apply "
                              "as many as possible?",
                              boxes, found) != kMessageYes)
      return OMVL::OMVL_E_NO_MORE_ENTRIES;
  }
  if (m_message) {
    if (const uint32_t rc = Apply(true)) return rc;
    m_message->NewProgress(OMVL::PROGRESS_MAIN, m_totalBytes, "Applying %u files...", found);
  }
  return Apply(false);
}

}  // namespace

uint32_t TwlBoxRestart(FDISK::IFDiskManager* manager, OMVL::CMemoryManager* mm,
                       OMVL::CStrings* strings, OMVL::CTime* time, OMVL::IMessage* message) {
  if (!manager || !mm || !strings) return OMVL::OMVL_E_BAD_PARAMETER;
  try {
    CTwlBoxRestart applier(mm, strings, message);
    uint32_t rc = applier.LoadTreeLevel(manager->GetRootItem());
    if (rc == 0) rc = applier.Do(time);
    return rc;
  } catch (const std::bad_alloc&) {
    return OMVL::OMVL_E_NO_MEMORY;
  } catch (...) {
    return OMVL::OMVL_E_BAD_STATE;
  }
}
