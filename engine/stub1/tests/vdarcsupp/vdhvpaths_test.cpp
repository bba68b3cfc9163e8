// SPDX-License-Identifier: GPL-2.0-or-later
// The paths of a machine's disk files: share paths split at the share, the
// machine data a stored action keeps (made and read back, cut short), and
// the file records of the paths with the reasons a path cannot be read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/vdarcsupp/hvhost_double.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvadddata.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

namespace vdhvpaths_test {
namespace {

using VD_ArcSuppHv::VD_ArcSuppHv_GetFileNameFromSmbPath;

TEST(HvSmbPath, TheFileNameStartsAtTheSeparatorAfterTheShare) {
  struct Case {
    const char* path;
    int at;  // offset of the answer; -1: none
  };
  // clang-format off
  const Case cases[] = {
      {"\\\\server\\share\\file.vhdx",      14},
      {"\\\\server\\share\\dir\\f.vhdx",    14},
      {"\\\\server/share/dir/f.vhdx",       14},
      {"\\\\s\\sh\\",                       6},
      {"\\\\server\\share",                 -1},  // no file after the share
      {"\\\\server",                        -1},
      {"\\\\server\\",                      -1},
      {"\\\\server\\\\file.vhdx",           -1},  // an empty share name
      {"\\\\\\server\\share\\f",            -1},
      {"\\\\",                              -1},
      {"\\server\\share\\f",                -1},
      {"//server/share/f",                  -1},
      {"C:\\vms\\f.vhdx",                   -1},
      {"",                                  -1},
  };
  // clang-format on
  for (const Case& c : cases) {
    const char* got = VD_ArcSuppHv_GetFileNameFromSmbPath(c.path);
    if (c.at < 0) {
      EXPECT_EQ(got, nullptr) << c.path;
    } else {
      // Compares addresses, not text, so a copy of the file name would fail here.
      EXPECT_EQ(got, c.path + c.at) << c.path;
    }
  }
  EXPECT_EQ(VD_ArcSuppHv_GetFileNameFromSmbPath(nullptr), nullptr);
}

TEST(HvAddData, WhatIsMadeIsReadBackAndACutCopyIsRefused) {
  // With their terminating zeros these take 10 and 17 bytes, so the whole record is 16 + 1 + 4 +
  // 10 + 17 + 1 = 49 bytes.
  const std::vector<std::string> paths = {"C:\\a.vhdx", "\\\\nas\\vms\\b.vhdx"};
  const std::vector<uint8_t> data =
      VD_ArcSuppHv::VD_ArcSuppHv_MakeHvAddData(hvtest::Id(3), true, 0x12345678, paths);
  // GUID, flag byte, state, the paths and the empty one that ends them.
  ASSERT_EQ(data.size(), 21u + 10 + 17 + 1);
  // Equality rather than a bit test: no other flag may be set in this byte.
  EXPECT_EQ(data[16], VD_ArcSuppHv::VDHV_ADD_SNAPSHOT);
  // The state follows the flag byte at the odd offset 17, so it is read bytewise as little-endian.
  EXPECT_EQ(le::u32(&data[17]), 0x12345678u);
  VD_ArcSuppHv::HvAddDataView view;
  ASSERT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_ParseHvAddData(data.data(), data.size(), &view), JRV_OK);
  EXPECT_EQ(view.paths, paths);
  EXPECT_TRUE(view.snapshot);
  // Tries each length from 0 to 48. A cut at 31 ends exactly after the first path, and one at 48
  // lacks only the closing empty path; both must be refused, so the end of the data never stands
  // in for the terminator.
  for (size_t cut = 0; cut < data.size(); ++cut)
    EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_ParseHvAddData(data.data(), cut, &view),
              JRV_E_PARAM_TOO_SMALL)
        << cut;
}

TEST(HvAddData, EachPathGetsItsFileRecordOrTheReasonItHasNone) {
  struct Case {
    std::vector<std::string> paths;
    bool snapshot;
    JRV_STATUS want;
    const char* logged;  // a piece of the log line; null: none
  };
  // The last row pairs a good path with a relative one: a single bad path fails the whole call.
  const Case cases[] = {
      {{}, false, JRV_E_HV_MACHINE_INFO, "List of virtual container drives is empty"},
      {{"C:\\vms\\a.vhdx"},
       false,
       JRV_E_INCOMPATIBLE_DATA,
       "Can't get physical partition of container 'C:\\vms\\a.vhdx'"},
      {{"\\\\nas\\vms\\a.vhdx"}, false, JRV_E_VSS_UNAVAILABLE, nullptr},
      {{"\\\\nas\\vms"},
       false,
       JRV_E_VD_NAME_CHARS,
       "Can't get file share filename of container '\\\\nas\\vms'"},
      {{"/vms/a.vhdx"}, true, JRV_E_HV_DISK_PATH, nullptr},
      {{"C:\\vms\\a.avhdx", "D:\\b.avhdx"}, true, JRV_OK, nullptr},
      {{"C:\\a.avhdx", "relative.vhdx"}, true, JRV_E_HV_DISK_PATH, nullptr},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data =
        VD_ArcSuppHv::VD_ArcSuppHv_MakeHvAddData(hvtest::Id(1), c.snapshot, 2, c.paths);
    // A fresh log for each row, so that a message from an earlier row can't satisfy this one.
    vxtest::CaptureLog log;
    std::vector<std::string> paths;
    PtrsList<_STUB_FILE_INFO> files;
    EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetDrivePathsFromHvAddData(
                  nullptr, data.data(), data.size(), &paths, &files, &log),
              c.want)
        << (c.paths.empty() ? "" : c.paths[0]);
    // Checked before the status is looked at: the path list is filled even when the call returns
    // an error.
    EXPECT_EQ(paths, c.paths);
    if (c.logged) {
      EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    }
    if (c.want != JRV_OK) continue;
    // Must stop the test on a mismatch, since the loop below indexes c.paths by the record's
    // position.
    ASSERT_EQ(files.getCount(), c.paths.size());
    uint32_t i = 0;
    for (auto it = files.begin(); it.isValid(); it++, ++i) {
      EXPECT_EQ(it->kind, SFI_HOST_PATH);
      // A host path record carries no partition handle; the path alone names the file.
      EXPECT_EQ(static_cast<uint64_t>(it->partHandle), 0u);
      EXPECT_EQ(std::string(it->path), c.paths[i]);
    }
  }
  // Only the paths, without file records.
  const std::vector<uint8_t> data =
      VD_ArcSuppHv::VD_ArcSuppHv_MakeHvAddData(hvtest::Id(1), false, 2, {"/x/y.vhdx"});
  std::vector<std::string> paths;
  // With a null file list the call succeeds for a path without a drive letter or share, a form the
  // table refuses in a snapshot row when records are asked for. The log may be null here too.
  EXPECT_EQ(VD_ArcSuppHv::VD_ArcSuppHv_GetDrivePathsFromHvAddData(nullptr, data.data(), data.size(),
                                                                  &paths, nullptr, nullptr),
            JRV_OK);
  EXPECT_EQ(paths, std::vector<std::string>{"/x/y.vhdx"});
}

}  // namespace
}  // namespace vdhvpaths_test
