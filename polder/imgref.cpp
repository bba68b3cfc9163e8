// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/imgref.h"

#include <cstring>

namespace polder {
namespace {

// The string at `*at` up to its NUL or the end; *at moves past the NUL.
std::string_view TakeString(const uint8_t* record, size_t size, size_t* at) {
  if (*at >= size) return {};
  const auto* start = reinterpret_cast<const char*>(record + *at);
  const void* nul = std::memchr(start, 0, size - *at);
  const size_t length =
      nul ? static_cast<size_t>(static_cast<const char*>(nul) - start) : size - *at;
  *at += length + 1;
  return {start, length};
}

}  // namespace

RefStrings GetRefStrings(const uint8_t* record, size_t size) {
  RefStrings s;
  size_t at = kRefFixedBytes;
  s.first = TakeString(record, size, &at);
  s.fileName = TakeString(record, size, &at);
  s.indexName = TakeString(record, size, &at);
  return s;
}

bool RefWalker::Next(const uint8_t** record, size_t* size) {
  if (left_ == 0 || damaged_) return false;
  if (size_ - offset_ < kRefFixedBytes) {
    damaged_ = true;
    return false;
  }
  const size_t length = le::u16(area_ + offset_);
  if (length < kRefFixedBytes || length > size_ - offset_) {
    damaged_ = true;
    return false;
  }
  *record = area_ + offset_;
  *size = length;
  offset_ += length;
  --left_;
  return true;
}

}  // namespace polder
