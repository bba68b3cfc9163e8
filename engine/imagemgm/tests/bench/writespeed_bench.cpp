// SPDX-License-Identifier: GPL-2.0-or-later
// The speed of filling a new dynamic image with real data against
// qemu-img convert of the same data into the same format, in the same run:
// ours writes the data in 1 MiB pieces through the library and closes the
// image (which makes it durable); qemu-img converts the raw file. The two
// run in turns (A B B A, four rounds) so that a change of the machine's
// load falls on both; the ratio of the least times must stay within the
// limit. VX_WRITE_SPEED_MIB sets the amount of data (256 MiB unless said).
// Run by tools/bench_image_write.sh on a quiet machine, not by the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/imagemgm/src/vdi/vdiformat.h"
#include "engine/imagemgm/src/vhdx/vhdxdisk.h"
#include "vhd_test_support.h"

namespace {

using namespace vimtest;
using namespace VIM;

constexpr double kLimit = 1.5;
constexpr uint32_t kPieceSectors = 2048;  // 1 MiB

struct Format {
  const char* name;
  uint32_t vendor;
  const char* qemu;  // qemu-img's format and options
  const char* extension;
};

const Format kFormats[] = {
    {"VHD", VIM_FORMAT_VHD, "vpc -o subformat=dynamic", "vhd"},
    {"VDI", VIM_FORMAT_VDI, "vdi -o static=off", "vdi"},
    {"VHDX", VIM_FORMAT_VHDX, "vhdx -o subformat=dynamic", "vhdx"},
};

class WriteSpeed : public VhdTest {
 protected:
  void SetUp() override {
    VhdTest::SetUp();
    REQUIRE_QEMU_IMG();
    const char* mib = std::getenv("VX_WRITE_SPEED_MIB");
    sectors = uint64_t{mib ? std::strtoul(mib, nullptr, 10) : 256} * 2048;
    // Data no format can take for zeros, in the page cache for both.
    std::FILE* f = std::fopen(Path("src.raw").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (uint64_t s = 0; s < sectors; s += kPieceSectors) {
      const std::vector<uint8_t> piece = Pattern(s, kPieceSectors, 9);
      ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), f), piece.size());
    }
    std::fclose(f);
  }

  VimCreationInfo Info(const Format& format) const {
    if (format.vendor == VIM_FORMAT_VHD) return VhdInfo(sectors, 1);
    VimCreationInfo info{};
    info.size = sectors;
    if (format.vendor == VIM_FORMAT_VDI) {
      const VdiFormatInfo f{1, 0};
      std::memcpy(info.formatInfo.bytes, &f, sizeof f);
    } else {
      VhdxFormatInfo f{};
      f.kind = 2;
      std::memcpy(info.formatInfo.bytes, &f, sizeof f);
    }
    return info;
  }

  // Seconds to fill a new image through the library (1e9 on failure).
  double Ours(const Format& format) {
    const std::string image = Path(std::string("ours.") + format.extension);
    std::remove(image.c_str());
    const auto start = std::chrono::steady_clock::now();
    VimCreationInfo info = Info(format);
    VimDisk* disk = nullptr;
    if (CreateVimDisk(&param, image.c_str(), nullptr, 0, format.vendor, 0, &info, nullptr, &disk) !=
        0)
      return 1e9;
    std::FILE* f = std::fopen(Path("src.raw").c_str(), "rb");
    std::vector<uint8_t> piece(kPieceSectors * 512);
    bool ok = f != nullptr;
    for (uint64_t s = 0; ok && s < sectors; s += kPieceSectors)
      ok = std::fread(piece.data(), 1, piece.size(), f) == piece.size() &&
           disk->Write(s, kPieceSectors, piece.data()) == 0;
    if (f) std::fclose(f);
    ok = disk->Close() == 0 && ok;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return ok ? took.count() : 1e9;
  }

  // Seconds qemu-img takes to convert the same data (1e9 on failure).
  double Qemu(const Format& format) {
    const std::string image = Path(std::string("qemu.") + format.extension);
    std::remove(image.c_str());
    const auto start = std::chrono::steady_clock::now();
    int rc = -1;
    QemuImg("convert -f raw -O " + std::string(format.qemu) + " " + Quote(Path("src.raw")) + " " +
                Quote(image),
            &rc);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return rc == 0 ? took.count() : 1e9;
  }

  uint64_t sectors = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

TEST_F(WriteSpeed, DynamicImagesFillWithinOneAndAHalfTimesQemuConvert) {
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    std::vector<double> ours, qemu;
    for (int round = 0; round < 4; ++round) {
      if (round % 2 == 0) {
        ours.push_back(Ours(format));
        qemu.push_back(Qemu(format));
      } else {
        qemu.push_back(Qemu(format));
        ours.push_back(Ours(format));
      }
    }
    const double oursMin = *std::min_element(ours.begin(), ours.end());
    const double qemuMin = *std::min_element(qemu.begin(), qemu.end());
    ASSERT_LT(oursMin, 1e9) << "the library's writes failed";
    ASSERT_LT(qemuMin, 1e9) << "qemu-img convert failed";
    std::printf(
        "%s, %llu MiB: ours min %.3f s, median %.3f s; qemu-img min %.3f s, "
        "median %.3f s; ratio of the least %.2f (limit %.2f)\n",
        format.name, static_cast<unsigned long long>(sectors / 2048), oursMin, Median(ours),
        qemuMin, Median(qemu), oursMin / qemuMin, kLimit);
    RecordProperty(std::string(format.name) + "_ratio", std::to_string(oursMin / qemuMin));
    EXPECT_LE(oursMin / qemuMin, kLimit);
  }
}

}  // namespace
