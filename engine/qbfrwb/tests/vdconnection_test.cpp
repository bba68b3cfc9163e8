// SPDX-License-Identifier: GPL-2.0-or-later
// Connection strings made from file records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/qbfrwb/src/vdconnection.h"
#include "mirel/errorcodes.h"

namespace {

std::string Connect(const _STUB_FILE_INFO& file) {
  char* text = nullptr;
  EXPECT_EQ(VDRIVE::CreateConnectionString(&file, &text), 0u);
  std::string out = text ? text : "";
  VDRIVE::ReleaseConnectionString(text);
  return out;
}

TEST(VdConnection, HostPathsPartitionsAndShares) {
  _STUB_FILE_INFO file{};
  std::strcpy(file.path, "/srv/backups/disk.vhd");
  EXPECT_EQ(Connect(file), "/srv/backups/disk.vhd");

  // A share with credentials carries them; without, it stays a path.
  std::strcpy(file.path, "\\\\srv\\share\\disk.vhd");
  EXPECT_EQ(Connect(file), "\\\\srv/share/disk.vhd");
  file.credentials.kind = NETCRED_SHARE;
  std::strcpy(file.credentials.share.userName, "ann");
  std::strcpy(file.credentials.share.password, "s3cret");
  EXPECT_EQ(Connect(file), "smb://ann:s3cret@\\\\srv/share/disk.vhd");

  // A file inside a partition named by the record's own identifier.
  _STUB_FILE_INFO inPart{};
  inPart.kind = SFI_VOLUME_PATH;
  inPart.partId.diskNumber = 2;
  inPart.partId.partNumber = 1;
  inPart.partId.partFlags = OBJID_PRIMARY;
  std::strcpy(inPart.path, "/images/disk.vhd");
  EXPECT_EQ(Connect(inPart).rfind("omvl://hard2/primary1", 0), 0u) << Connect(inPart);
}

TEST(VdConnection, RefusalsLeaveNoText) {
  char* text = nullptr;
  EXPECT_EQ(VDRIVE::CreateConnectionString(nullptr, &text), JRV_E_BAD_PARAMETER);
  _STUB_FILE_INFO file{};
  EXPECT_EQ(VDRIVE::CreateConnectionString(&file, nullptr), JRV_E_BAD_PARAMETER);
  // A partition handle without an engine to look it up in.
  file.kind = SFI_VOLUME_PATH;
  file.partHandle = 77;
  EXPECT_NE(VDRIVE::CreateConnectionString(&file, &text), 0u);
  EXPECT_EQ(text, nullptr);
  VDRIVE::ReleaseConnectionString(nullptr);
}

}  // namespace
