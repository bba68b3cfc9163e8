// SPDX-License-Identifier: GPL-2.0-or-later
// The bounded reader of the engine's request for a virtual machine's
// configuration (`_VIRTUAL_MACHINE_CREATE_CONFIG`, with the machine block,
// the device array and the text area behind it). The record comes across
// the engine API from the application, so every range is asked of the
// reader before a byte of it is read, in 64-bit arithmetic so that no
// offset plus size wraps. The library reads the whole request with it, and
// the engine the parts it looks at before the library is called.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace VM {

// The smallest request accepted: the fixed head up to the folder text and
// at least one byte of that text.
inline constexpr size_t kMinRequestLength = 186;

class RequestReader {
 public:
  RequestReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

  const uint8_t* Data() const { return data_; }
  size_t Length() const { return length_; }

  // Whether `size` bytes at `offset` lie inside the request.
  bool Holds(uint64_t offset, uint64_t size) const {
    return offset <= length_ && size <= length_ - offset;
  }
  // Little-endian words at `offset`: the caller asked Holds for them first.
  uint32_t U32(uint64_t offset) const;
  uint64_t U64(uint64_t offset) const;

  // The NUL-terminated text at `offset`; false when no terminator lies
  // inside the request.
  bool Text(uint64_t offset, std::string* text) const;

  // Entry `index` of the text area at `area`: each entry a u32 size (text
  // and terminator) and the bytes. The entries are walked, so the index is
  // bounded by the bytes there. False when the walk leaves the request, an
  // entry is empty, or the entry is not terminated or holds an inner
  // terminator.
  bool TextEntry(uint64_t area, uint32_t index, std::string* text) const;

 private:
  const uint8_t* data_;
  size_t length_;
};

}  // namespace VM
