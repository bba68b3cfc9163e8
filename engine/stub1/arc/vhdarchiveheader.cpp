// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/vhdarchiveheader.h"

#include <cstring>

namespace vhdarc {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ull;
constexpr uint64_t kEpochDistanceSeconds = 11644473600ull;
constexpr char kBlockSignature[2] = {'B', 'V'};

}  // namespace

uint64_t CreationSeconds(uint64_t timeMark) {
  const uint64_t seconds = timeMark / kTicksPerSecond;
  return seconds > kEpochDistanceSeconds ? seconds - kEpochDistanceSeconds : 0;
}

std::vector<uint8_t> BuildHeader(const HeaderFields& fields) {
  const uint64_t areas = uint64_t{fields.handleAreas} * kHandleAreaBytes;
  const uint64_t total =
      polder::kHeaderFixedBytes + areas + uint64_t{fields.spareAreas} * kHandleAreaBytes;
  if (total > UINT32_MAX) return {};
  std::vector<uint8_t> bytes(total, 0);
  auto* h = reinterpret_cast<polder::IMGHDR*>(bytes.data());
  h->version = kHeaderVersion;
  h->header_size = static_cast<uint32_t>(total);
  le::put<uint64_t>(h->caller_time, CreationSeconds(fields.timeMark));
  h->buf_sectors = kBufferSectors;
  h->arc_kind = fields.arcKind;
  h->ref_count = 0;
  h->flags = polder::kHdrIsIncrement;
  h->state = 0;
  h->hdl_size = static_cast<uint32_t>(areas);
  h->guid_low = static_cast<uint32_t>(fields.guid);
  h->guid_high = static_cast<uint32_t>(fields.guid >> 32);
  h->base_guid_low = static_cast<uint32_t>(fields.baseGuid);
  h->base_guid_high = static_cast<uint32_t>(fields.baseGuid >> 32);
  h->options = 0;
  h->sector_shift = kSectorShift;
  return bytes;
}

void InitBlockTemplate(polder::imgblk_* block, uint32_t clusterShift) {
  std::memset(block, 0, sizeof *block);
  std::memcpy(block->signature, kBlockSignature, sizeof kBlockSignature);
  block->cluster_sectors = uint32_t{1} << clusterShift;
}

BlockSpan NextBlock(uint64_t length, uint32_t clusterShift) {
  const uint64_t sectors = length < kBufferSectors ? length : kBufferSectors;
  const auto clusters = static_cast<uint32_t>(sectors >> clusterShift);
  if (clusters == 0) return {static_cast<uint32_t>(sectors), 1};
  return {clusters, uint32_t{1} << clusterShift};
}

}  // namespace vhdarc

namespace vhdarc {

namespace {
constexpr uint32_t kPrimary = 3, kExtended = 4, kLogical = 5;
}  // namespace

ItemChoice ChooseNumberedItem(const std::vector<LevelItem>& level, int32_t wanted) {
  ItemChoice choice;
  int32_t number = 0;
  for (size_t top = 0; top < level.size() && !choice.found; ++top) {
    const LevelItem& item = level[top];
    if (item.kind == kExtended) {
      choice.met.push_back({kExtended, number++});
      for (size_t c = 0; c < item.children.size() && !choice.found; ++c) {
        const int32_t own = number++;
        if (item.children[c] != kLogical) continue;
        choice.met.push_back({kLogical, own});
        if (own == wanted) choice = {true, top, static_cast<int32_t>(c), std::move(choice.met)};
      }
    } else if (item.kind == kPrimary) {
      choice.met.push_back({kPrimary, number});
      if (number == wanted) choice = {true, top, -1, std::move(choice.met)};
      ++number;
    }
  }
  return choice;
}

int32_t NumberOfItem(const std::vector<LevelItem>& level, size_t top, int32_t child) {
  int32_t number = 0;
  for (size_t at = 0; at < level.size() && at <= top; ++at) {
    const LevelItem& item = level[at];
    if (item.kind == kExtended) {
      ++number;
      for (size_t c = 0; c < item.children.size(); ++c, ++number)
        if (at == top && static_cast<int32_t>(c) == child)
          return item.children[c] == kLogical ? number : -1;
    } else if (item.kind == kPrimary) {
      if (at == top) return child < 0 ? number : -1;
      ++number;
    }
  }
  return -1;
}

}  // namespace vhdarc
