// SPDX-License-Identifier: GPL-2.0-or-later
// What the image builders' tests share: a fixed recording time, files of a
// pattern that differs with the seed, and the whole image a builder makes,
// written out block by block or read into memory, kept and looked into.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "obr/obrImage.h"

namespace obrtest {

inline _UDF_TIMESTAMP Stamp() {
  _UDF_TIMESTAMP t{};
  t.typeAndTimezone = 0x1000;
  t.year = 2024;
  t.month = 12;
  t.day = 14;
  t.hour = 23;
  t.minute = 30;
  return t;
}

inline void WriteFile(const std::string& path, size_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline void WriteImage(void* fileSystem, const std::string& path) {
  int blocks = 0;
  ASSERT_EQ(obrGetImageSizeInLBs(fileSystem, &blocks), 0);
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(OBR_LB_SIZE);
  for (int lba = 0; lba < blocks; ++lba) {
    ASSERT_EQ(obrGetImageData(fileSystem, static_cast<uint32_t>(lba), block.data()), 0) << lba;
    out.write(block.data(), OBR_LB_SIZE);
  }
}

// The whole image in memory.
inline std::vector<uint8_t> ReadImage(void* fileSystem) {
  int blocks = 0;
  EXPECT_EQ(obrGetImageSizeInLBs(fileSystem, &blocks), 0);
  std::vector<uint8_t> image(size_t(blocks) * OBR_LB_SIZE);
  for (int lba = 0; lba < blocks; ++lba)
    EXPECT_EQ(obrGetImageData(fileSystem, uint32_t(lba), image.data() + size_t(lba) * OBR_LB_SIZE),
              0)
        << lba;
  return image;
}

inline void Save(const std::vector<uint8_t>& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
}

// The first byte of logical block lba of an image in memory.
inline const uint8_t* Block(const std::vector<uint8_t>& image, uint32_t lba) {
  return image.data() + size_t(lba) * OBR_LB_SIZE;
}

}  // namespace obrtest
