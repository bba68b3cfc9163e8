// SPDX-License-Identifier: GPL-2.0-or-later
// Names of an archive's files, the container types a backup accepts, the
// size limit of each type with its log line, and the selector made from a
// file record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/base/logfile.h"
#include "engine/base/tests/logtest_env.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "mirel/errorcodes.h"

namespace vdarcnaming_test {

namespace {

using namespace VD_ArcSupp;

TEST(VDArcFormatPath, NamesFollowTheArchiveLayout) {
  const struct {
    const char* before;
    const char* name;
    bool nameOnly;
    uint32_t type;
    uint32_t disk, increment;
    const char* after;
  } cases[] = {
      {"", "N", false, kVDArcIndexFile, 0, 0, "N/N.qfi"},
      {"", "N", true, kVDArcIndexFile, 0, 0, "N"},
      {"/srv/backups", "Mon", false, kVDArcIndexFile, 0, 0, "/srv/backups/Mon/Mon.qfi"},
      {"/srv/backups/", "Mon", false, kVDArcIndexFile, 0, 0, "/srv/backups/Mon/Mon.qfi"},
      {"/srv/backups", "Mon", true, kVDArcIndexFile, 0, 0, "/srv/backups/Mon"},
      // The buffer's backslashes become slashes, the separator is not doubled.
      {"c:\\backups\\", "Mon", false, kVDArcIndexFile, 0, 0, "c:/backups/Mon/Mon.qfi"},
      {"\\srv\\b", nullptr, false, kVDArcIndexFile, 0, 0, "/srv/b"},
      // A network path keeps its two leading backslashes.
      {"\\\\server\\share", "Mon", false, kVDArcIndexFile, 0, 0, "\\\\server/share/Mon/Mon.qfi"},
      {"", nullptr, false, kVDArcIndexFile, 0, 0, ""},
      // Containers of a base archive.
      {"/srv/b/Mon", nullptr, false, VD_CONTAINER_VMDK, 0, 0, "/srv/b/Mon/hdd-0.vmdk"},
      {"/srv/b/Mon/", nullptr, false, VD_CONTAINER_VHD, 1, 0, "/srv/b/Mon/hdd-1.vhd"},
      {"/srv/b/Mon", nullptr, false, VD_CONTAINER_QVHD, 10, 0, "/srv/b/Mon/hdd-10.qvhd"},
      {"/srv/b", "Mon", false, VD_CONTAINER_VHDX, 3, 0, "/srv/b/Mon/hdd-3.vhdx"},
      {"", nullptr, false, VD_CONTAINER_VHD, 1, 0, "hdd-1.vhd"},
      // Containers of an increment: six digits at least.
      {"A", nullptr, false, VD_CONTAINER_VHDX, 2, 15, "A/hdd-2-000015.vhdx"},
      {"A", nullptr, false, VD_CONTAINER_VHDX, 2, 1234567, "A/hdd-2-1234567.vhdx"},
      {"/srv/b/Mon", "inc_1", false, VD_CONTAINER_VHD, 0, 1, "/srv/b/Mon/inc_1/hdd-0-000001.vhd"},
      {"A", nullptr, false, VD_CONTAINER_QVHD, 4294967295u, 4294967295u,
       "A/hdd-4294967295-4294967295.qvhd"},
      // A type backups do not make gets no extension.
      {"A", nullptr, false, VD_CONTAINER_HDD, 0, 0, "A/hdd-0"},
      {"A", nullptr, false, VD_CONTAINER_FLAT, 1, 2, "A/hdd-1-000002"},
      // A name may hold blanks and dots inside.
      {"/srv", "Virtual Machines", true, kVDArcIndexFile, 0, 0, "/srv/Virtual Machines"},
      {"/srv", "a.b..c", false, kVDArcIndexFile, 0, 0, "/srv/a.b..c/a.b..c.qfi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " + " + (c.name ? c.name : "(none)"));
    char path[kVDArcPathBytes] = {};
    std::strcpy(path, c.before);
    EXPECT_EQ(VD_ArcSupp_FormatPath(path, c.name, c.nameOnly, c.type, c.disk, c.increment), JRV_OK);
    EXPECT_STREQ(path, c.after);
  }
}

TEST(VDArcFormatPath, ANameThatLeavesItsFolderIsRefusedAndTheBufferKept) {
  const char* names[] = {"",   ".",   "..",  "a/b",  "a\\b", "../x", "x/..", "/abs",
                         "c:", "a*b", "a?b", "a\"b", "a<b",  "a>b",  "a|b"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    for (uint32_t type : {kVDArcIndexFile, static_cast<uint32_t>(VD_CONTAINER_VHD)}) {
      char path[kVDArcPathBytes] = "/srv\\b";
      EXPECT_EQ(VD_ArcSupp_FormatPath(path, name, false, type, 0, 0), JRV_E_BAD_PARAMETER);
      EXPECT_STREQ(path, "/srv\\b");
    }
  }
}

TEST(VDArcFormatPath, APathThatWouldNotFitIsRefusedWhole) {
  // 1,014 characters and "/N/N.qfi" (8) make 1,022: fits with its zero.
  std::string folder(1014, 'f');
  char path[kVDArcPathBytes] = {};
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  ASSERT_EQ(VD_ArcSupp_FormatPath(path, "N", false, kVDArcIndexFile, 0, 0), JRV_OK);
  EXPECT_EQ(std::strlen(path), 1022u);

  // 1,015 and 8 make 1,023 characters: the last that fits.
  folder.assign(1015, 'f');
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  ASSERT_EQ(VD_ArcSupp_FormatPath(path, "N", false, kVDArcIndexFile, 0, 0), JRV_OK);
  EXPECT_EQ(std::strlen(path), 1023u);

  // One more does not, and the buffer keeps what it held.
  folder.assign(1016, 'f');
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  EXPECT_EQ(VD_ArcSupp_FormatPath(path, "N", false, kVDArcIndexFile, 0, 0), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(std::string(path), folder);
  folder.assign(1010, 'f');
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  EXPECT_EQ(VD_ArcSupp_FormatPath(path, nullptr, false, VD_CONTAINER_VHDX, 0, 1),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(std::string(path), folder);

  // A buffer without its zero is not read past its end.
  std::memset(path, 'x', sizeof path);
  EXPECT_EQ(VD_ArcSupp_FormatPath(path, "N", false, kVDArcIndexFile, 0, 0), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(VD_ArcSupp_FormatPath(nullptr, "N", false, kVDArcIndexFile, 0, 0), JRV_E_BAD_PARAMETER);
}

TEST(VDArcCheckVendor, OnlyTheFourContainerTypesPass) {
  const struct {
    uint32_t type;
    bool defaultAllowed;
    JRV_STATUS result;
    uint32_t after;
  } cases[] = {
      {0, false, JRV_E_VD_VENDOR_INVALID, 0},
      {0, true, JRV_OK, VD_CONTAINER_QVHD},
      {VD_CONTAINER_VMDK, false, JRV_OK, VD_CONTAINER_VMDK},
      {VD_CONTAINER_VHD, true, JRV_OK, VD_CONTAINER_VHD},
      {VD_CONTAINER_QVHD, false, JRV_OK, VD_CONTAINER_QVHD},
      {VD_CONTAINER_VHDX, true, JRV_OK, VD_CONTAINER_VHDX},
      {1, true, JRV_E_VD_VENDOR_INVALID, 1},
      {VD_CONTAINER_FLAT, true, JRV_E_VD_VENDOR_INVALID, VD_CONTAINER_FLAT},
      {VD_CONTAINER_HDD, true, JRV_E_VD_VENDOR_INVALID, VD_CONTAINER_HDD},
      {VD_CONTAINER_VDI, false, JRV_E_VD_VENDOR_INVALID, VD_CONTAINER_VDI},
      {9, true, JRV_E_VD_VENDOR_INVALID, 9},
      {VD_CONTAINER_QBF, true, JRV_E_VD_VENDOR_INVALID, VD_CONTAINER_QBF},
      {0xFFFFFFFFu, true, JRV_E_VD_VENDOR_INVALID, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " default " << c.defaultAllowed);
    uint32_t type = c.type;
    EXPECT_EQ(VD_ArcSupp_CheckVendor(&type, c.defaultAllowed), c.result);
    EXPECT_EQ(type, c.after);
  }
  EXPECT_EQ(VD_ArcSupp_CheckVendor(nullptr, true), JRV_E_BAD_PARAMETER);
}

using vxtest::CaptureLog;

class VDArcLimits : public logtest::LogEnv {};

constexpr uint64_t kTiB = 1ull << 40, kGiB = 1ull << 30;
// The largest VMDK and VHD image: 4,194,304,000 sectors of 512 bytes.
constexpr uint64_t kVhdLimit = 2147483648000ull;

TEST_F(VDArcLimits, ADiskAboveItsTypesLimitFailsWithTheSizesInTb) {
  const struct {
    uint32_t type;
    uint32_t number;
    const char* name;
    uint64_t size, sectorSize;
    JRV_STATUS result;
    const char* line;  // "" for none
  } cases[] = {
      {VD_CONTAINER_VHD, 0, nullptr, kVhdLimit, 512, JRV_OK, ""},
      {VD_CONTAINER_VHD, 0, nullptr, kVhdLimit + 512, 512, JRV_E_VD_SIZE_LIMIT,
       "!!!Error: Size of the disk 0 is not supported by selected container (1.95 TB vs 1.95 "
       "TB)\n"},
      {VD_CONTAINER_VMDK, 7, nullptr, kVhdLimit + 1, 512, JRV_E_VD_SIZE_LIMIT,
       "!!!Error: Size of the disk 7 is not supported by selected container (1.95 TB vs 1.95 "
       "TB)\n"},
      // Hundredths of one digit are padded with a blank.
      {VD_CONTAINER_VMDK, 1, "Disk 2 (sdb)", 3 * kTiB, 512, JRV_E_VD_SIZE_LIMIT,
       "!!!Error: Size of the disk Disk 2 (sdb) is not supported by selected container (3. 0 TB "
       "vs 1.95 TB)\n"},
      {VD_CONTAINER_VMDK, 1, nullptr, 2 * kTiB + 100 * kGiB, 512, JRV_E_VD_SIZE_LIMIT,
       "!!!Error: Size of the disk 1 is not supported by selected container (2. 9 TB vs 1.95 "
       "TB)\n"},
      // Only whole GiB count: 1,023 MiB more than 2 TiB is still 2.00.
      {VD_CONTAINER_VHD, 4, nullptr, 2 * kTiB + 1023 * (1ull << 20), 512, JRV_E_VD_SIZE_LIMIT,
       "!!!Error: Size of the disk 4 is not supported by selected container (2. 0 TB vs 1.95 "
       "TB)\n"},
      // VHDX: 2^37 sectors of 512 bytes, 64 TiB.
      {VD_CONTAINER_VHDX, 0, nullptr, 64 * kTiB, 512, JRV_OK, ""},
      {VD_CONTAINER_VHDX, 2, nullptr, 64 * kTiB + 512, 512, JRV_E_VD_SIZE_LIMIT,
       "!!!Error: Size of the disk 2 is not supported by selected container (64. 0 TB vs 64. 0 "
       "TB)\n"},
      // QVHD: 2^44 sectors of the disk's own sector size.
      {VD_CONTAINER_QVHD, 0, nullptr, 1ull << 53, 512, JRV_OK, ""},
      {VD_CONTAINER_QVHD, 0, nullptr, (1ull << 53) + 1, 512, JRV_E_VD_SIZE_LIMIT,
       "!!!Error: Size of the disk 0 is not supported by selected container (8192. 0 TB vs "
       "8192. 0 TB)\n"},
      {VD_CONTAINER_QVHD, 0, nullptr, (1ull << 53) + 1, 4096, JRV_OK, ""},
      // Types without an entry, or without a limit, pass.
      {VD_CONTAINER_UNKNOWN, 0, nullptr, ~0ull, 512, JRV_OK, ""},
      {9, 0, nullptr, ~0ull, 512, JRV_OK, ""},
      {VD_CONTAINER_QBF, 0, nullptr, ~0ull, 512, JRV_OK, ""},
      // A limit beyond 64 bits is one that no disk reaches.
      {VD_CONTAINER_QVHD, 0, nullptr, ~0ull, 1ull << 20, JRV_OK, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
    CaptureLog log;
    EXPECT_EQ(VD_ArcSupp_CheckContainerLimits(c.type, c.number, c.name, c.size, c.sectorSize, &log),
              c.result);
    EXPECT_EQ(log.text_, c.line);
    EXPECT_EQ(
        VD_ArcSupp_CheckContainerLimits(c.type, c.number, c.name, c.size, c.sectorSize, nullptr),
        c.result);
  }
}

TEST_F(VDArcLimits, TheDiskNameIsCutAt1023Characters) {
  const std::string name(1500, 'n');
  CaptureLog log;
  ASSERT_EQ(VD_ArcSupp_CheckContainerLimits(VD_CONTAINER_VHD, 0, name.c_str(), 3 * kTiB, 512, &log),
            JRV_E_VD_SIZE_LIMIT);
  EXPECT_EQ(log.text_, "!!!Error: Size of the disk " + std::string(1023, 'n') +
                           " is not supported by selected container (3. 0 TB vs 1.95 TB)\n");
}

TEST(VDArcSelector, ASelectorNamesTheArchiveByItsFileAndPassword) {
  _STUB_FILE_INFO file{};
  file.kind = SFI_VOLUME_PATH;
  file.partHandle = 0x1234;
  std::strcpy(file.path, "/b/Mon/Mon.qfi");
  file.credentials.kind = NETCRED_SHARE;
  std::strcpy(file.credentials.share.userName, "backup");

  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR sel;
  std::memset(&sel, 0xAB, sizeof sel);
  VD_ArcSupp_CreateArcSelector(&sel, &file, "secret");
  EXPECT_EQ(static_cast<uint64_t>(sel.arcGuid), 0u);
  EXPECT_EQ(std::memcmp(&sel.file, &file, sizeof file), 0);
  EXPECT_STREQ(sel.password, "secret");
  for (size_t i = std::strlen("secret"); i < sizeof sel.password; ++i)
    ASSERT_EQ(sel.password[i], 0);

  // Without a file or a password those parts stay zero.
  std::memset(&sel, 0xAB, sizeof sel);
  VD_ArcSupp_CreateArcSelector(&sel, nullptr, nullptr);
  const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR zero{};
  EXPECT_EQ(std::memcmp(&sel, &zero, sizeof sel), 0);

  // A longer password keeps its first 256 characters and the last byte 0.
  const std::string longer(300, 'p');
  std::memset(&sel, 0xAB, sizeof sel);
  VD_ArcSupp_CreateArcSelector(&sel, &file, longer.c_str());
  EXPECT_EQ(std::string(sel.password), std::string(256, 'p'));
  EXPECT_EQ(sel.password[256], 0);

  // A file record whose path lacks its zero gets one in the selector.
  std::memset(file.path, 'q', sizeof file.path);
  VD_ArcSupp_CreateArcSelector(&sel, &file, nullptr);
  EXPECT_EQ(std::strlen(sel.file.path), sizeof sel.file.path - 1);
  VD_ArcSupp_CreateArcSelector(nullptr, &file, "x");  // nothing to fill, nothing happens
}

}  // namespace

}  // namespace vdarcnaming_test
