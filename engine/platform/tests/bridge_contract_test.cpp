// SPDX-License-Identifier: GPL-2.0-or-later
// What the bridge hands the driver library and what it makes of the
// answers: names converted to UTF-16, times corrected by the time-zone
// bias, a closed file flushed to the disk, and a file's place on its volume
// as the outside readers (sleuthkit) see it. The recording volume shows the
// calls; the images come from mkfs.fat, mtools, mkntfs and ntfscp.
#include <sstream>
#include <string>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/omvlfileapi.h"
#include "engine/platform/tests/omvlbridge_fixture.h"
#include "engine/platform/tests/recording_volume.h"
#include "testsupport/needs.h"

namespace bridge_contract_test {

using namespace bridgetest;

namespace {

using BridgeContract = FatImage;

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// A volume held open the way the partition objects hold theirs. Declared
// after its block, it lets go of the block before the block goes away, also
// when an assertion ends the test early with files still open.
class HeldVolume {
 public:
  explicit HeldVolume(OMVL::CRWBlock* block) : m_block(block) {
    rc = OMVLOpenVolume(block, &volume, 0, 1);
  }
  ~HeldVolume() {
    if (volume) OMVLCloseVolume(volume);
    OMVLInformRWBlockDestroy(m_block);
  }
  HeldVolume(const HeldVolume&) = delete;
  HeldVolume& operator=(const HeldVolume&) = delete;
  // Releases now; what the release answered.
  int32_t Release() {
    const int32_t left = OMVLCloseVolume(volume);
    volume = nullptr;
    return left;
  }

  OMVL::COMVL* volume = nullptr;
  uint32_t rc = 0;

 private:
  OMVL::CRWBlock* m_block;
};

// A non-ASCII name in both encodings, and a second one for the rename.
const char kName8[] = "/Ünï çø 日本.txt";
const char16_t kName16[] = u"/Ünï çø 日本.txt";
const char kOther8[] = "/Rénamed ü.txt";
const char16_t kOther16[] = u"/Rénamed ü.txt";
const char kDir8[] = "/Dössier";
const char16_t kDir16[] = u"/Dössier";

// Every by-name call that converts names, once each, on a file and a
// folder with non-ASCII names. All of them must succeed.
void EveryConvertingCall(OMVL::CRWBlock* block) {
  COMVLFile* f = OMVLOpenFile(block, OMVL_NAME_UTF8, kName8, "wb");
  ASSERT_NE(f, nullptr) << std::hex << OMVLGetLastError();
  ASSERT_EQ(OMVLCloseFile(f), 0u);
  uint32_t a = 0, b = 0;
  uint64_t t1 = 0, t2 = 0, t3 = 0;
  EXPECT_EQ(OMVLSetFileAttributes(block, OMVL_NAME_UTF8, kName8, 0x20), 0u);
  EXPECT_EQ(OMVLGetFileAttributes(block, OMVL_NAME_UTF8, kName8, &a, &b), 0u);
  EXPECT_EQ(OMVLSetTimes(block, OMVL_NAME_UTF8, kName8, 1, 2, 3), 0u);
  EXPECT_EQ(OMVLGetTimes(block, OMVL_NAME_UTF8, kName8, &t1, &t2, &t3), 0u);
  EXPECT_EQ(OMVLRenameFile(block, OMVL_NAME_UTF8, kName8, kOther8), 0u);
  EXPECT_EQ(OMVLDeleteFile(block, OMVL_NAME_UTF8, kOther8), 0u);
  EXPECT_EQ(OMVLCreateDir(block, OMVL_NAME_UTF8, kDir8), 0u);
  EXPECT_EQ(OMVLChangeDir(block, OMVL_NAME_UTF8, kDir8), 0u);
  EXPECT_EQ(OMVLChangeDir(block, OMVL_NAME_UTF8, "/"), 0u);
  EXPECT_EQ(OMVLDeleteDir(block, OMVL_NAME_UTF8, kDir8), 0u);
}

struct ExpectedName {
  const char* what;
  const char* name8;
  const char16_t* name16;
};

const ExpectedName kExpected[] = {
    {"Open", kName8, kName16},     {"SetAttr", kName8, kName16},  {"GetAttr", kName8, kName16},
    {"SetTimes", kName8, kName16}, {"GetTimes", kName8, kName16}, {"Rename", kName8, kName16},
    {"Unlink", kOther8, kOther16}, {"MkDir", kDir8, kDir16},      {"ChDir", kDir8, kDir16},
    {"RmDir", kDir8, kDir16},
};

TEST_F(BridgeContract, Utf8NamesReachTheLibraryAsUtf16ExceptOnUtf8FileSystems) {
  ImageBlock block(img_);
  // 0: the volume's own kind (FAT16, 0x4); the others are shown to the
  // bridge in its place. Only kinds 0x40 and 0x100 keep UTF-8 names.
  const struct {
    uint32_t fsType;
    bool utf16;
  } kinds[] = {{0, true}, {0x2, true}, {0x8, true}, {0x20, true}, {0x40, false}, {0x100, false}};
  for (const auto& k : kinds) {
    SCOPED_TRACE("kind " + std::to_string(k.fsType));
    recvol::Armed rec(k.fsType);
    EveryConvertingCall(&block);
    for (const ExpectedName& e : kExpected) {
      SCOPED_TRACE(e.what);
      const std::vector<recvol::Call> calls = recvol::recorder.Of(e.what);
      ASSERT_FALSE(calls.empty());
      const recvol::Call& c = calls.front();
      if (k.utf16) {
        EXPECT_EQ(c.type, OMVL_NAME_UTF16);
        EXPECT_TRUE(c.utf16 == e.name16);
      } else {
        EXPECT_EQ(c.type, OMVL_NAME_UTF8);
        EXPECT_EQ(c.bytes, e.name8);
      }
    }
    const recvol::Call rename = recvol::recorder.Of("Rename").front();
    if (k.utf16)
      EXPECT_TRUE(rename.utf16b == kOther16);
    else
      EXPECT_EQ(rename.bytes2, kOther8);
  }
  EXPECT_EQ(Sh("fsck.fat -n " + img_ + " >/dev/null"), 0);
}

TEST_F(BridgeContract, Utf16NamesPassAsTheyAreAndUnknownNameTypesAsZero) {
  Put("PLAIN.TXT", "p");
  ImageBlock block(img_);
  recvol::Armed rec;
  uint32_t a = 0, b = 0;
  EXPECT_EQ(OMVLGetFileAttributes(&block, OMVL_NAME_UTF16, u"/PLAIN.TXT", &a, &b), 0u);
  EXPECT_NE(OMVLGetFileAttributes(&block, 7, "/PLAIN.TXT", &a, &b), 0u);
  const std::vector<recvol::Call> calls = recvol::recorder.Of("GetAttr");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].type, OMVL_NAME_UTF16);
  EXPECT_TRUE(calls[0].utf16 == u"/PLAIN.TXT");
  EXPECT_EQ(calls[1].type, 0u);
}

TEST_F(BridgeContract, ANameThatIsNotUtf8IsRefusedBeforeTheLibrary) {
  Put("KEEP.TXT", "k");
  ImageBlock block(img_);
  const char bad[] = "/bad\xff\xfe.txt";
  const char cut[] = "/cut \xc3";  // a lead byte without its continuation
  recvol::Armed rec;
  for (const char* name : {bad, cut}) {
    uint32_t a = 1, b = 1;
    EXPECT_EQ(OMVLGetFileAttributes(&block, OMVL_NAME_UTF8, name, &a, &b),
              OMVL::OMVL_E_BAD_PARAMETER);
    EXPECT_EQ(OMVLOpenFile(&block, OMVL_NAME_UTF8, name, "wb"), nullptr);
    EXPECT_EQ(OMVLGetLastError(), OMVL::OMVL_E_BAD_PARAMETER);
    EXPECT_EQ(OMVLRenameFile(&block, OMVL_NAME_UTF8, "/KEEP.TXT", name),
              OMVL::OMVL_E_BAD_PARAMETER);
  }
  for (const char* what : {"GetAttr", "Open", "Rename"})
    EXPECT_TRUE(recvol::recorder.Of(what).empty()) << what << " reached the library";
  EXPECT_EQ(Get("KEEP.TXT"), "k");
}

// A time service whose bias the test chooses.
class BiasTime : public OMVL::CTime {
 public:
  explicit BiasTime(int32_t bias) : m_bias(bias) {}
  uint64_t Time() override { return OMVL_GetTimeService()->Time(); }
  int32_t GetBias() override { return m_bias; }

 private:
  int32_t m_bias;
};

TEST_F(BridgeContract, TimesAreCorrectedByTheBiasOfTheBridgesTimeService) {
  Put("T.TXT", "t");
  // Minutes west of UTC: UTC+2, UTC, UTC-5:30 and UTC-13.
  for (int32_t bias : {-120, 0, 330, 780}) {
    SCOPED_TRACE("bias " + std::to_string(bias));
    while (omvlbridge_testing::InitCount() > 0) OMVLDone();
    BiasTime time(bias);
    ASSERT_EQ(OMVLInit(nullptr, nullptr, nullptr, &time, nullptr), 0u);
    ImageBlock block(img_);
    HeldVolume held(&block);
    ASSERT_EQ(held.rc, 0u);
    OMVL::COMVL* volume = held.volume;
    // The library's own answer, then the bridge's.
    uint64_t lib[3] = {}, got[3] = {};
    ASSERT_EQ(volume->GetTimes(OMVL_NAME_UTF8, "/T.TXT", &lib[0], &lib[1], &lib[2]), 0u);
    ASSERT_EQ(OMVLGetTimes(&block, OMVL_NAME_UTF8, "/T.TXT", &got[0], &got[1], &got[2]), 0u);
    const int64_t shift = int64_t{bias} * 60 * 10000000;
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(lib[i], 0u) << i;
      EXPECT_EQ(static_cast<int64_t>(got[i] - lib[i]), shift) << "time " << i;
    }
    // Setting takes the times as given.
    ASSERT_EQ(OMVLSetTimes(&block, OMVL_NAME_UTF8, "/T.TXT", lib[0], lib[1], lib[2]), 0u);
    uint64_t again[3] = {};
    ASSERT_EQ(volume->GetTimes(OMVL_NAME_UTF8, "/T.TXT", &again[0], &again[1], &again[2]), 0u);
    EXPECT_EQ(again[1], lib[1]);
    EXPECT_EQ(held.Release(), 0);
  }
}

TEST_F(BridgeContract, ClosingAFileFlushesItWhileTheVolumeStaysMounted) {
  ImageBlock block(img_);
  // The partition objects hold their volume for as long as they work on
  // it: nothing unmounts it after the close.
  HeldVolume held(&block);
  ASSERT_EQ(held.rc, 0u);
  const std::string data = Pattern(50000, 3);
  COMVLFile* f = OMVLOpenFile(&block, OMVL_NAME_UTF8, "/CLOSED.BIN", "wb");
  ASSERT_NE(f, nullptr);
  uint32_t done = 0;
  ASSERT_EQ(OMVLWriteFile(f, data.data(), static_cast<uint32_t>(data.size()), &done), 0u);
  void* handle = f->Handle();
  {
    recvol::Armed rec;
    ASSERT_EQ(OMVLCloseFile(f), 0u);
    // The file's own flush, its close, then the whole volume.
    const std::vector<std::string> expect = {"Flush", "Close", "FlushAll"};
    ASSERT_EQ(recvol::recorder.Sequence(), expect);
    EXPECT_EQ(recvol::recorder.Of("Flush").front().handle, handle);
    EXPECT_EQ(recvol::recorder.Of("Close").front().handle, handle);
  }
  EXPECT_TRUE(Get("CLOSED.BIN") == data) << "mtools does not see the closed file's data";
  EXPECT_EQ(Sh("fsck.fat -n " + img_ + " >/dev/null"), 0);
  EXPECT_EQ(held.Release(), 0);
}

// The first number on the line after `marker` in sleuthkit's istat: for
// NTFS's "Type: $DATA" the file's first cluster.
uint64_t FirstUnitAfter(const std::string& istat, const std::string& marker) {
  const size_t at = istat.find(marker);
  if (at == std::string::npos) return UINT64_MAX;
  std::istringstream in(istat.substr(istat.find('\n', at) + 1));
  uint64_t first = UINT64_MAX;
  in >> first;
  return first;
}

uint64_t FsstatNumber(const std::string& fsstat, const std::string& label) {
  const size_t at = fsstat.find(label);
  if (at == std::string::npos) return 0;
  return std::stoull(fsstat.substr(at + label.size()));
}

// The file's data offset in the volume through the bridge, and that the
// bytes there are the file's first bytes.
uint64_t BridgeOffset(OMVL::CRWBlock* block, const char* name, const std::string& img,
                      const std::string& content) {
  COMVLFile* f = OMVLOpenFile(block, OMVL_NAME_UTF8, name, "rb");
  EXPECT_NE(f, nullptr) << std::hex << OMVLGetLastError();
  if (!f) return UINT64_MAX;
  uint64_t offset = UINT64_MAX;
  EXPECT_EQ(OMVLGetFileVolumeOffset(f, &offset), 0u);
  EXPECT_EQ(OMVLCloseFile(f), 0u);
  std::string atOffset;
  Sh("dd if=" + img + " bs=1 skip=" + std::to_string(offset) + " count=64 status=none", &atOffset);
  EXPECT_TRUE(atOffset == content.substr(0, 64)) << "the bytes at the offset are not the file's";
  return offset;
}

TEST_F(BridgeContract, FileOffsetOnAFatVolumeIsWhereItsDataLies) {
  const std::string content = Pattern(5000, 2);
  Put("DATA.BIN", content);
  Put("EMPTY.BIN", "");
  ImageBlock block(img_, true);
  const uint64_t offset = BridgeOffset(&block, "/DATA.BIN", img_, content);
  EXPECT_NE(offset, UINT64_MAX);
  // A file without clusters has no place; the answer is left alone.
  COMVLFile* f = OMVLOpenFile(&block, OMVL_NAME_UTF8, "/EMPTY.BIN", "rb");
  ASSERT_NE(f, nullptr);
  uint64_t none = 77;
  EXPECT_EQ(OMVLGetFileVolumeOffset(f, &none), OMVL::OMVL_E_NOT_FOUND);
  EXPECT_EQ(none, 77u);
  EXPECT_EQ(OMVLGetFileVolumeOffset(f, nullptr), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(OMVLCloseFile(f), 0u);
}

TEST_F(BridgeContract, FileOffsetOnAnNtfsVolumeIsWhereSleuthkitFindsItsData) {
  for (const char* tool : {"mkntfs", "ntfscp", "istat", "ifind", "fsstat"})
    if (!vxtest::HaveTool(tool)) VX_MISSING() << tool << " missing";
  const std::string img = dir_ + "/ntfs.img", first = dir_ + "/first.bin",
                    data = dir_ + "/data.bin";
  const std::string content = Pattern(100000, 4);
  {
    FILE* f = std::fopen(first.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string filler = Pattern(20000, 5);
    std::fwrite(filler.data(), 1, filler.size(), f);
    std::fclose(f);
    f = std::fopen(data.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  std::string out;
  ASSERT_EQ(Sh("truncate -s 32M " + img + " && mkntfs -F -Q -q -c 4096 " + img + " && ntfscp -f " +
                   img + " " + first + " first.bin && ntfscp -f " + img + " " + data + " data.bin",
               &out),
            0)
      << out;
  std::string inode, istat, fsstat;
  ASSERT_EQ(Sh("ifind -f ntfs -n /data.bin " + img, &inode), 0) << inode;
  ASSERT_EQ(Sh("istat -f ntfs " + img + " " + inode, &istat), 0) << istat;
  ASSERT_EQ(Sh("fsstat -f ntfs " + img, &fsstat), 0);
  const uint64_t clusterSize = FsstatNumber(fsstat, "Cluster Size: ");
  const uint64_t firstCluster = FirstUnitAfter(istat, "Type: $DATA");
  ASSERT_EQ(clusterSize, 4096u) << fsstat;
  ASSERT_NE(firstCluster, UINT64_MAX) << istat;
  ASSERT_NE(firstCluster, 0u) << istat;

  ImageBlock block(img, true);
  EXPECT_EQ(BridgeOffset(&block, "/data.bin", img, content), firstCluster * clusterSize);
}

}  // namespace

}  // namespace bridge_contract_test
