// SPDX-License-Identifier: GPL-2.0-or-later
// The GPT type table against sgdisk: a disk with one partition of each
// type code written by sgdisk holds, entry by entry, the bytes the table
// gives the type.
#include "engine/api/gpttypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

struct Known {
  const char* code;  // sgdisk's type code
  const _GUID* type;
};

// Every type of the table that sgdisk knows; BackupKist is ours alone.
const Known kKnown[] = {
    {"ef00", &GptType::EfiSystem},   {"ef01", &GptType::MbrScheme},
    {"0700", &GptType::BasicData},   {"0c01", &GptType::MsReserved},
    {"2700", &GptType::WinRecovery}, {"4200", &GptType::LdmData},
    {"4201", &GptType::LdmMetadata}, {"af00", &GptType::HfsPlus},
    {"af05", &GptType::CoreStorage}, {"ab00", &GptType::AppleBoot},
    {"8300", &GptType::LinuxData},   {"fd00", &GptType::LinuxRaid},
    {"8200", &GptType::LinuxSwap},   {"8e00", &GptType::LinuxLvm},
};

TEST(GptTypes, EachTypeIsTheOneSgdiskWritesForItsCode) {
  VX_NEED_TOOLS("sgdisk");
  vxtest::TempDir dir;
  const std::string image = dir.file("disk.img");
  std::string args;
  int number = 1;
  for (const Known& k : kKnown) {
    args += " -n " + std::to_string(number) + ":0:+64K -t " + std::to_string(number) + ":" + k.code;
    ++number;
  }
  std::string said;
  ASSERT_EQ(vxtest::RunCommand("truncate -s 4M " + vxtest::ShellQuote(image) + " && sgdisk -o" +
                                   args + " " + vxtest::ShellQuote(image),
                               &said),
            0)
      << said;

  // The entries follow the header at sector 2, 128 bytes each, the type
  // GUID first.
  const std::vector<uint8_t> disk = vxtest::ReadFileBytes(image);
  ASSERT_GE(disk.size(), 1024u + sizeof kKnown / sizeof kKnown[0] * 128);
  for (size_t i = 0; i < sizeof kKnown / sizeof kKnown[0]; ++i)
    EXPECT_EQ(std::memcmp(disk.data() + 1024 + i * 128, kKnown[i].type, 16), 0)
        << "type code " << kKnown[i].code;
}

}  // namespace
