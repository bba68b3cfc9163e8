// SPDX-License-Identifier: GPL-2.0-or-later
// A main file with a block index and a parts-info record, and a data file
// in parts, read by an independent walker (tests/qvhd_walk.py: zlib.crc32
// on every record, the layout sizes, the part names and sizes): it finds
// exactly the entries and parts that were written, and refuses a damaged
// record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/imagemgm/src/qvhd/extentfile.h"
#include "engine/imagemgm/src/qvhd/imalloctableindex.h"
#include "engine/imagemgm/tests/vim_test_support.h"
#include "testsupport/command.h"
#include "testsupport/treepaths.h"

namespace {

using namespace vimtest;
using namespace VIM;

class QvhdWalk : public VimTest {
 protected:
  std::string Walk(int* rc) {
    const std::string script = vxtest::SourceDir() + "/engine/imagemgm/tests/qvhd_walk.py";
    return vxtest::RunShell("python3 " + Quote(script) + " " + Quote(Path("m.qvhd")) +
                                " --table 4096 --blocks 5000 --parts-info " +
                                std::to_string(partsInfo) + " --data " + Quote(Path("d.qbe")) +
                                " --extent 2 2>&1",
                            rc);
  }
  uint64_t partsInfo = 0;
};

TEST_F(QvhdWalk, FindsWhatWasWrittenAndRefusesADamagedRecord) {
  VX_NEED_TOOLS("python3");
  OMVL::IFile* main = nullptr;
  ASSERT_EQ(PosixFiles()->OpenCreate(Path("m.qvhd").c_str(), 3, OMVL::FILEIO_CREATE, &main), 0u);
  uint64_t end = 65536;
  {
    std::unique_ptr<ImAllocTableIndex> index(new (HeapMemory())
                                                 ImAllocTableIndex(HeapMemory(), &log));
    ASSERT_EQ(index->Init(main, 4096, 5000, 2, 1024, &end), 0u);
    ASSERT_EQ(index->ZeroInit(), 0u);
    for (uint64_t b : {4999u, 0u, 2050u}) {
      QVHD_BlockAddress e{};
      std::memset(&e, 0xFF, sizeof e);
      e.Position = b * 8192;
      e.UsedSize = 8192;
      ASSERT_EQ(index->Write(b, &e), 0u);
    }
  }
  ImFile* data = nullptr;
  ASSERT_EQ(CreateExtentFile(HeapMemory(), &log, PosixFiles(), Path("d.qbe").c_str(), 0, &data),
            0u);
  data->SetMaxPartSize(16384);
  std::vector<uint8_t> bytes(12288, 0x5A);
  for (int i = 0; i < 3; ++i) {
    uint64_t size = 0;
    data->GetSize(&size);
    ASSERT_EQ(data->WriteBytes(size, bytes.data(), 12288), 0u);
  }
  partsInfo = end;
  ASSERT_EQ(static_cast<ExtentFile*>(data)->WritePartsInfo(main, 2, &end), 0u);
  data->Close();
  main->Close();

  int rc = -1;
  const std::string out = Walk(&rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out,
            "block 0 at 0 used 8192\nblock 2050 at 16793600 used 8192\n"
            "block 4999 at 40951808 used 8192\n"
            "part 0 " +
                Path("d.qbe") + " 12288\npart 1 " + Path("d.q01") + " 12288\n" + "part 2 " +
                Path("d.q02") + " 12288\n");

  // One entry byte changed behind the checksum's back.
  std::vector<uint8_t> file = vxtest::ReadFileBytes(Path("m.qvhd"));
  file[65536 + 52 + 24 * (4999 - 4096)] ^= 1;
  ASSERT_TRUE(vxtest::WriteFileBytes(Path("m.qvhd"), file));
  const std::string damaged = Walk(&rc);
  EXPECT_EQ(rc, 1) << damaged;
  EXPECT_NE(damaged.find("data checksum"), std::string::npos) << damaged;
}

}  // namespace
