// SPDX-License-Identifier: GPL-2.0-or-later
// The disk identifier of VMDK images: every image the library creates
// names itself in its descriptor ("ddb.uuid.image", a random version-4
// GUID of its own that Python reads back), qemu-img still takes the image,
// and the library answers that identifier; a descriptor's identifier lines
// give the answer only when the image's own line is valid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/imagemgm/tests/vmdk_test_support.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"

namespace {

using namespace vimtest;
using namespace VIM;

// The image's own identifier as the descriptor (a text file or the one
// embedded in a sparse file's first MiB) states it: "-" when there is no
// such line, "v3" and so on when the GUID is not a random (version 4) one.
std::string PythonImageUuid(const std::string& path) {
  static const char kReader[] =
      "import re, sys, uuid\n"
      "d = open(sys.argv[1], 'rb').read(1 << 20)\n"
      "m = re.findall(rb'^ddb\\.uuid\\.image = \"([0-9a-f-]{36})\"$', d, re.M)\n"
      "u = uuid.UUID(m[0].decode()) if len(m) == 1 else None\n"
      "print('-' if u is None else u if u.version == 4 else 'v%d' % u.version)\n";
  int rc = -1;
  std::string out = vxtest::RunShell("python3 -c " + Quote(kReader) + " " + Quote(path), &rc);
  EXPECT_EQ(rc, 0) << path;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class VmdkDiskId : public VmdkTest {
 public:
  void SetUp() override {
    VmdkTest::SetUp();
    VX_NEED_TOOLS("qemu-img", "python3");
  }
  std::string Answered(const std::string& name) {
    VimDisk* disk = Open(name);
    if (!disk) return "not opened";
    VimInfo info{};
    disk->GetInfo(&info);
    EXPECT_EQ(disk->Close(), 0u);
    return GuidAsText(info.uuid);
  }
};

// Each create type: the descriptor names the image by a random identifier
// of its own, which the library answers after a reopen; qemu-img's info
// and check still take the image.
TEST_F(VmdkDiskId, EveryNewImageNamesItselfByARandomIdentifier) {
  struct Case {
    const char* name;
    uint32_t createType, stateFlags;
    bool checkable;  // qemu-img checks sparse extents only
  };
  const Case cases[] = {
      {"ms.vmdk", VMDK_CT_MONOLITHIC_SPARSE, 0, true},
      {"ts.vmdk", VMDK_CT_TWOGB_SPARSE, 0, true},
      {"mf.vmdk", VMDK_CT_MONOLITHIC_FLAT, 0, false},
      {"so.vmdk", VMDK_CT_STREAM_OPTIMIZED, VMDK_STATE_FINALIZED_STREAM, true},
  };
  std::vector<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VimDisk* disk = Create(c.name, 8192, c.createType, c.stateFlags);
    ASSERT_NE(disk, nullptr);
    VimInfo made{};
    disk->GetInfo(&made);
    ASSERT_EQ(disk->Close(), 0u);
    const std::string held = PythonImageUuid(Path(c.name));
    EXPECT_NE(held, "-");
    EXPECT_NE(held.front(), 'v') << held;
    EXPECT_EQ(GuidAsText(made.uuid), held);
    EXPECT_EQ(Answered(c.name), held);
    int rc = -1;
    const std::string info = QemuImg("info --output=json " + Quote(Path(c.name)), &rc);
    EXPECT_EQ(rc, 0) << info;
    EXPECT_NE(info.find("\"virtual-size\": " + std::to_string(8192 * 512)), std::string::npos)
        << info;
    if (c.checkable) ExpectCheckClean(c.name);
    seen.push_back(held);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

// The identifier lines of a text descriptor, put in place of the image's
// own: the answer is the image line's GUID when that line is valid, the
// 16 bytes of an ESX-style line when that kind came first, else zero.
TEST_F(VmdkDiskId, TheAnswerComesFromAValidImageLineOnly) {
  VimDisk* disk = Create("t.vmdk", 4096, VMDK_CT_MONOLITHIC_FLAT);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->Close(), 0u);
  std::string base = Text("t.vmdk");
  const size_t line = base.find("ddb.uuid.image");
  ASSERT_NE(line, std::string::npos) << base;
  base.erase(line, base.find('\n', line) + 1 - line);
  struct Case {
    const char* what;
    const char* lines;
    const char* answer;
  };
  const Case cases[] = {
      {"an image line", "ddb.uuid.image = \"01234567-89ab-4def-8123-456789abcdef\"\n",
       "01234567-89ab-4def-8123-456789abcdef"},
      {"an image line in capitals", "ddb.uuid.image = \"01234567-89AB-4DEF-8123-456789ABCDEF\"\n",
       "01234567-89ab-4def-8123-456789abcdef"},
      {"no identifier lines", "", kZeroGuidText},
      {"an image line one character short beside a valid parent line",
       "ddb.uuid.image = \"01234567-89ab-4def-8123-456789abcde\"\n"
       "ddb.uuid.parent = \"11111111-2222-4333-8444-555555555555\"\n",
       kZeroGuidText},
      {"an image line of bad digits beside a valid parent line",
       "ddb.uuid.parent = \"11111111-2222-4333-8444-555555555555\"\n"
       "ddb.uuid.image = \"0123xx67-89ab-4def-8123-456789abcdef\"\n",
       kZeroGuidText},
      {"an image line without its closing quote",
       "ddb.uuid.image = \"01234567-89ab-4def-8123-456789abcdef\n", kZeroGuidText},
      {"an ESX-style line", "ddb.uuid = \"00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\"\n",
       "33221100-5544-7766-8899-aabbccddeeff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(vxtest::WriteFileBytes(Path("t.vmdk"), base + c.lines));
    EXPECT_EQ(Answered("t.vmdk"), c.answer);
  }
}

}  // namespace
