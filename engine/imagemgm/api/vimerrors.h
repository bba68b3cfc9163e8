// SPDX-License-Identifier: GPL-2.0-or-later
// Status codes of the image library. Every operation of the library returns
// one of them, 0 for success; callers above the library see them unchanged.
#pragma once
#include <cstdint>

namespace VIM {

enum : uint32_t {
  VIM_OK = 0,

  // Every code of the family has all of these bits set.
  VIM_E_FAMILY = 0xA0000E00,

  VIM_E_NO_MEMORY = 0xA0000E01,
  VIM_E_BAD_ARGUMENT = 0xA0000E02,    // null pointer, out of range, wrong state
  VIM_E_NOT_SUPPORTED = 0xA0000E03,   // operation not supported by this format
  VIM_E_INVALID_IMAGE = 0xA0000E04,   // an image of this format, but not a valid one
  VIM_E_CANNOT_OPEN = 0xA0000E05,     // a file cannot be opened or created
  VIM_E_NO_PARENT = 0xA0000E06,       // no parent path could be opened
  VIM_E_IO = 0xA0000E07,              // file read or write error; end of a stream region
  VIM_E_NAME_TOO_LONG = 0xA0000E08,   // a file name of 259 characters or more
  VIM_E_UNKNOWN_FORMAT = 0xA0000E09,  // not this format; also: no such control
  VIM_E_NO_COMPRESSION = 0xA0000E0A,  // compressed data without a usable service
  VIM_E_CANCELLED = 0xA0000E0C,       // stopped by the caller
  VIM_E_WRITE_REFUSED = 0xA0000E0D,
  VIM_E_OPEN_REFUSED = 0xA0000E0F,
  VIM_E_WRONG_KEY = 0xA0000E10,
  VIM_E_FORMAT_REFUSAL = 0xA0000E11,
  VIM_E_BUSY = 0xA0000E12,  // another read or write runs on the disk

  // Image files and their parts.
  VIM_E_PART_READ = 0xA0000E30,
  VIM_E_PART_WRITE = 0xA0000E31,
  VIM_E_PART_FLUSH = 0xA0000E32,
  VIM_E_PART_OPEN = 0xA0000E33,  // open, create or existence test
  VIM_E_PART_SIZE = 0xA0000E34,
  VIM_E_PART_SET_SIZE = 0xA0000E35,
  VIM_E_PART_TIMES = 0xA0000E36,
  VIM_E_PART_DELETE = 0xA0000E37,
  VIM_E_PART_CLOSE = 0xA0000E38,
};

// The normal end of reading a stream region has the code of an I/O error.
inline constexpr uint32_t VIM_E_END_OF_REGION = VIM_E_IO;

}  // namespace VIM
