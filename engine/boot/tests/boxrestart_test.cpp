// SPDX-License-Identifier: GPL-2.0-or-later
// Volume difference files at restart over a crafted box volume and a
// difference file that mtools puts on a FAT volume: the box volume must
// come out byte for byte as the file says (marked clusters, then its
// former first block), the FAT volume untouched, every crafted length
// refused with "nothing to apply", and a run cut after any of its writes
// finished by the next one.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/boot/boxrestart.h"
#include "engine/boot/tests/boot_fixture.h"
#include "engine/fdisk/items.h"
#include "engine/platform/omvl/hostservices.h"
#include "testsupport/filedigest.h"

namespace boxrestart_test {

using namespace boottest;

namespace {

// The numbers fit together: 4 MiB is 1,024 clusters of 4,096 bytes, so 1,020 counted clusters
// leave four at the end that no counted bit reaches. CraftedHeadersAreRefusedAndNothingIsWritten
// relies on this margin, since 1,025 clusters is the first count past the volume's end.
constexpr uint64_t kBoxBytes = 4u << 20, kFatBytes = 16u << 20;
constexpr uint32_t kBlock = 1024, kCluster = 4096, kClusters = 1020;
constexpr uint32_t kHeaderSize = 600;  // two sectors of the first block
// In the difference file the former first block follows the header, at bytes 600 to 1,623, so the
// bitmap must start after that; its 128 bytes at 2,048 then end well before the data at 8,192.
// Changing the header size, block size or cluster count means checking that these ranges still do
// not overlap.
constexpr uint32_t kBitmapAt = 2048, kDataAt = 8192;
const char16_t kDiffName[] = u"/BOX/VOL0.DIF";

// A partition-table tree of one MBR disk whose partitions are windows of
// image files.
class Item final : public FDISK::IFDiskItem {
 public:
  Item(uint32_t kind, uint8_t type, WindowBlock* block) : kind_(kind), type_(type), block_(block) {}
  // Reference counts are not kept: Tree owns the items, so a Release from the applier must not
  // destroy one.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  uint32_t GetRef() override { return 1; }
  IFDiskItem* GetChild() override { return children.empty() ? nullptr : children[0]; }
  IFDiskItem* GetParent() override { return nullptr; }
  IFDiskItem* GetNext() override { return next; }
  IFDiskItem* GetPrev() override { return nullptr; }
  FDISK::IFDiskManager* GetFDiskManager() override { return nullptr; }
  uint32_t AddNotify(FDISK::IFDiskNotify*) override { return 0; }
  uint32_t RemoveNotify(FDISK::IFDiskNotify*) override { return 0; }
  // Hands out the same WindowBlock on each call, so the write count and the write limit that a
  // test set on it hold for the whole run. Items without a block, the computer and the disk,
  // answer with an error.
  uint32_t CreateRWBlock(FDISK::CVolumeRWBlock** block, bool readOnly) override {
    if (!block_) return OMVL::OMVL_E_NOT_SUPPORTED;
    block_->SetReadWriteMode(readOnly);
    *block = block_;
    return 0;
  }
  uint32_t IoCtl(uint32_t code, const void*, uint32_t, void* out, uint32_t size,
                 uint32_t*) override {
    // Only the kind at byte 0 and the partition type at byte 28 are filled in; the rest of the
    // caller's buffer keeps what it held. Any other code, or a buffer under 288 bytes, is refused
    // before anything is written.
    if (code != FDISK::FDISK_IOCTL_GET_ITEM_INFO || size < 288) return OMVL::OMVL_E_BAD_PARAMETER;
    auto* info = static_cast<uint8_t*>(out);
    std::memcpy(info, &kind_, 4);
    info[28] = type_;
    return 0;
  }
  uint32_t GetInfo(FDISK::FDISK_ITEM*) override { return 0; }

  std::vector<Item*> children;
  Item* next = nullptr;

 private:
  uint32_t kind_;
  uint8_t type_;
  WindowBlock* block_;
};

class Tree : public FDISK::IFDiskManager {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  uint32_t GetRef() override { return 1; }
  uint32_t Refresh() override { return 0; }
  FDISK::IFDiskItem* GetRootItem() override { return &computer; }
  uint32_t GetFDiskVersion() override { return 0; }
  FDISK::CDiskRWBlock* GetDiskRW(uint32_t) override { return nullptr; }
  uint32_t GetDiskInfo(uint32_t, FDISK::FDISK_ITEM*) override { return 0; }
  uint32_t GetFDiskExtents(uint32_t, FDISK::FDISK_EXTENTS*, uint32_t) override { return 0; }

  // The disk with these volumes in order.
  void Set(const std::vector<WindowBlock*>& volumes) {
    // The old items are freed here, so the disk's pointer to the first of them has to be dropped
    // as well before the new list is built.
    items.clear();
    disk.children.clear();
    for (WindowBlock* b : volumes)
      items.push_back(std::make_unique<Item>(FDISK::FDISK_ITEM_MBR_PRIMARY, 0x07, b));
    // The disk lists only the first volume as its child; the others are reached through next.
    // Writing the bound as i + 1 < size keeps it right for an empty list, where size - 1 would
    // wrap.
    for (size_t i = 0; i + 1 < items.size(); ++i) items[i]->next = items[i + 1].get();
    if (!items.empty()) disk.children.push_back(items[0].get());
  }

  Item computer{FDISK::FDISK_ITEM_COMPUTER, 0, nullptr};
  Item disk{FDISK::FDISK_ITEM_MBR_DISK, 0, nullptr};
  std::vector<std::unique_ptr<Item>> items;
  // The computer item keeps the address of this object's own disk member, so a Tree has to stay
  // where it was constructed. Until Set is called the disk has no children, which is the "no
  // volume" case.
  Tree() { computer.children.push_back(&disk); }
};

// Records what the applier says and answers its question.
class Messages : public OMVL::IMessage {
 public:
  uint32_t OpenBar(const char*, ...) override { return 0; }
  uint32_t CloseBar() override { return 0; }
  uint32_t NewProgress(uint32_t, const uint64_t& maximum, const char* format, ...) override {
    total = maximum;
    // The progress title is stored as the bare format string, without its arguments, unlike the
    // texts from PutMessage and MessageBox. A test that looks for a progress line must compare
    // with the unexpanded format.
    lines.push_back(Format(format));
    return 0;
  }
  uint64_t GetMax() override { return total; }
  void SetPos(const uint64_t&) override {}
  uint64_t GetPos() override { return stepped; }
  // Steps add up and SetPos is ignored, so stepped equals total at the end only if the applier
  // reports each byte exactly once through StepIt.
  void StepIt(const uint64_t& step) override { stepped += step; }
  uint32_t GetPercent() override { return 0; }
  uint32_t PutMessage(OMVL::MsgType, const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    lines.push_back(VFormat(format, ap));
    va_end(ap);
    return 0;
  }
  uint32_t MessageBox(uint32_t, const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    lines.push_back(VFormat(format, ap));
    va_end(ap);
    return answer;
  }
  uint32_t SyncRequest(uint32_t, void*) override { return 0; }
  bool IsBreak(bool) override { return false; }

  std::vector<std::string> lines;
  uint64_t total = 0, stepped = 0;
  // 6 is the yes answer, so a test that sets nothing agrees to any question.
  uint32_t answer = 6;

 private:
  static std::string Format(const char* f) { return f; }
  static std::string VFormat(const char* format, va_list ap) {
    char text[512];
    // Text beyond 511 characters is cut off, which matters only to a test that compares a longer
    // line.
    std::vsnprintf(text, sizeof text, format, ap);
    return text;
  }
};

template <typename T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
  // Copies in the host's byte order and works at any alignment. The range is not checked: the
  // vector must already hold at + sizeof v bytes.
  std::memcpy(&b[at], &v, sizeof v);
}

class BoxRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string m = vxtest::FirstMissingTool({"mkfs.fat", "mmd", "mcopy", "b2sum"}); !m.empty())
      VX_MISSING() << m << " missing";
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    // A fixed seed gives the same volume and data bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    former_.resize(kBoxBytes);
    for (auto& b : former_) b = static_cast<uint8_t>(random());
    header_ = Header();
    // The marked clusters: 0 and 2 (bitmap byte 0x05), a run of 600 from
    // 300, and the last byte all set though only 4 of its bits count.
    bitmap_.assign((kClusters + 7) / 8, 0);
    bitmap_[0] = 0x05;
    // Bit c % 8 of byte c / 8 stands for cluster c, lowest bit first: cluster 300 is bit 4 of byte
    // 37.
    for (uint32_t c = 300; c < 900; ++c) bitmap_[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
    bitmap_.back() = 0xFF;
    // Four clusters more than are counted, so the file has data even for the surplus bits of the
    // last bitmap byte. An applier that wrongly honoured them would find data to write and be
    // caught by the comparison with expected_.
    data_.resize(uint64_t{kClusters + 4} * kCluster);
    for (auto& b : data_) b = static_cast<uint8_t>(random());
    expected_ = former_;
    for (uint32_t c = 0; c < kClusters; ++c)
      if (bitmap_[c / 8] >> (c % 8) & 1)
        std::memcpy(&expected_[uint64_t{c} * kCluster], &data_[uint64_t{c} * kCluster], kCluster);
    // This has to come after the cluster loop, because cluster 0 is marked. Bytes 0 to 1,023 end
    // up as the former block and bytes 1,024 to 4,095 come from the file's data.
    std::memcpy(expected_.data(), former_.data(), kBlock);  // the former first block, last
  }

  std::vector<uint8_t> Header() {
    std::vector<uint8_t> h(kHeaderSize, 0);
    std::memcpy(h.data(), kBoxMagic, 8);
    Put<uint32_t>(h, 32, kBlock);
    Put<uint32_t>(h, 44, kCluster);
    Put<uint32_t>(h, 48, kClusters);
    Put<uint32_t>(h, 52, kBitmapAt);
    Put<uint32_t>(h, 60, kDataAt);
    Put<uint32_t>(h, 64, 0);
    // Make stores 2 in this word of the file while the volume keeps 1, and the apply must still
    // succeed; the word is therefore exempt from the match between the two headers.
    Put<uint16_t>(h, 72, 1);
    Put<uint16_t>(h, 74, kHeaderSize);
    const char16_t dev[] = u"disk0s3", label[] = u"BOXED";
    Put<uint16_t>(h, 76, 100);
    // Device name and label are given by offset and byte length, without a terminator: 7 UTF-16
    // units are 14 bytes. The file name below has only an offset, so its terminating zero is
    // copied with it.
    Put<uint16_t>(h, 78, 14);
    std::memcpy(&h[100], dev, 14);
    Put<uint16_t>(h, 80, 120);
    Put<uint16_t>(h, 82, 10);
    std::memcpy(&h[120], label, 10);
    Put<uint16_t>(h, 84, 200);
    std::memcpy(&h[200], kDiffName, sizeof kDiffName);
    return h;
  }

  // The box volume image (header over the first block) and the FAT volume
  // holding the difference file made from this header.
  void Make(const std::vector<uint8_t>& header, const std::vector<uint8_t>& fileHeader,
            uint64_t cutFileAt = 0) {
    box_ = dir_ / "box.img";
    std::vector<uint8_t> img = former_;
    std::memcpy(img.data(), header.data(), std::min<size_t>(header.size(), 1024));
    vxtest::WriteFileBytes(box_, img);
    std::vector<uint8_t> file(kDataAt + data_.size(), 0);
    std::memcpy(file.data(), fileHeader.data(), fileHeader.size());
    Put<uint16_t>(file, 72, 2);  // the copy word differs
    std::memcpy(&file[kHeaderSize], former_.data(), kBlock);
    std::memcpy(&file[kBitmapAt], bitmap_.data(), bitmap_.size());
    std::memcpy(&file[kDataAt], data_.data(), data_.size());
    // Zero stands for no cut, leaving the file whole.
    if (cutFileAt) file.resize(cutFileAt);
    const std::string local = dir_ / "vol0.dif";
    vxtest::WriteFileBytes(local, file);
    fat_ = dir_ / "fat.img";
    // mkfs.fat -C will not overwrite an existing file, and several tests call Make more than once.
    Shell("rm -f " + Q(fat_));
    ASSERT_EQ(Shell("mkfs.fat -C -F 16 " + Q(fat_) + " " + std::to_string(kFatBytes / 1024) +
                    " >/dev/null && mmd -i " + Q(fat_) + " ::/BOX && mcopy -i " + Q(fat_) + " " +
                    Q(local) + " ::/BOX/VOL0.DIF"),
              0);
    fatSum_ = vxtest::FileDigest(fat_);
  }

  // Each call builds new blocks and a new tree over the same image files, so a second call sees
  // only what the first left on disk, as after a restart. A cutAfter of -1 sets no limit on the
  // writes to the box volume, and messages may be null. That the FAT volume gets no write is
  // checked on each call.
  uint32_t Apply(Messages* messages, int cutAfter = -1, int* writes = nullptr) {
    WindowBlock box(box_, 0, kBoxBytes), fat(fat_, 0, kFatBytes);
    box.writesLeft = cutAfter;
    Tree tree;
    tree.Set({&box, &fat});
    const uint32_t rc = TwlBoxRestart(&tree, OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                                      OMVL_GetTimeService(), messages);
    if (writes) *writes = box.writes;
    EXPECT_EQ(fat.writes, 0);
    return rc;
  }

  vxtest::TempDir dir_;
  std::vector<uint8_t> former_, header_, bitmap_, data_, expected_;
  std::string box_, fat_, fatSum_;
};

TEST_F(BoxRestart, TheMarkedClustersThenTheFirstBlockGoBack) {
  Make(header_, header_);
  Messages m;
  int writes = 0;
  ASSERT_EQ(Apply(&m, -1, &writes), 0u);
  EXPECT_TRUE(vxtest::ReadFileBytes(box_) == expected_) << "box volume differs";
  EXPECT_EQ(vxtest::FileDigest(fat_), fatSum_);
  // Clusters 0 and 2 apart, the run of 600 as 512 and 88, the 4 counted
  // bits of the last byte, then block 0.
  EXPECT_EQ(writes, 2 + 2 + 1 + 1);
  // 606 marked clusters of 4,096 bytes and the 1,024-byte block make 2,483,200 bytes, the total
  // the progress must announce and reach.
  const uint64_t marked = 2 + 600 + 4;
  EXPECT_EQ(m.total, marked * kCluster + kBlock);
  EXPECT_EQ(m.stepped, m.total);
  bool said = false;
  for (const std::string& l : m.lines)
    said = said || l == "Continue apply for volume disk0s3 \"BOXED\"";
  EXPECT_TRUE(said);
  // Nothing is left to apply.
  Messages again;
  EXPECT_EQ(Apply(&again), OMVL::OMVL_E_NO_MORE_ENTRIES);
}

// The run cut after each of its writes, then run again as after the next
// restart: the volume ends as the file says.
TEST_F(BoxRestart, ACutAfterEachWriteIsFinishedByTheNextRun) {
  // The limits 0 to 5 match the six writes counted in TheMarkedClustersThenTheFirstBlockGoBack.
  // With 5, all clusters are written and only the first block is still missing. If the applier
  // groups its writes differently, this bound has to follow.
  for (int cut = 0; cut < 6; ++cut) {
    Make(header_, header_);
    Messages first;
    Apply(&first, cut);
    EXPECT_EQ(std::memcmp(vxtest::ReadFileBytes(box_).data(), kBoxMagic, 8), 0)
        << "cut after " << cut << ": the header stays until the end";
    Messages second;
    ASSERT_EQ(Apply(&second), 0u) << "cut after " << cut << ": "
                                  << (second.lines.empty() ? "" : second.lines.back());
    EXPECT_TRUE(vxtest::ReadFileBytes(box_) == expected_) << "cut after " << cut;
  }
}

TEST_F(BoxRestart, CraftedHeadersAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int width;
  };
  // Several values sit right at a limit: 1,025 clusters is one too many, an offset of 4 MiB equals
  // the volume size, and a label at 599 with 10 bytes would end at 609 in a 600-byte header.
  const std::vector<Case> cases = {
      {"cluster size not a power of two", 44, 4096 + 512, 4},
      {"cluster size above 2 MiB", 44, 4u << 20, 4},
      {"cluster size below the block size", 44, 256, 4},
      {"block size not a power of two", 32, 600, 4},
      {"clusters past the volume's end", 48, 1025, 4},
      {"volume offset past the end", 64, 4u << 20, 4},
      {"volume offset not on a block", 64, 100, 4},
      {"header shorter than its fields", 74, 40, 2},
      {"header longer than the block it replaced", 74, 1100, 2},
      {"device name past the header", 78, 600, 2},
      {"label past the header", 80, 599, 2},
      {"difference file name past the header", 84, 600, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> h = header_;
    if (c.width == 4)
      Put<uint32_t>(h, c.at, c.value);
    else
      Put<uint16_t>(h, c.at, static_cast<uint16_t>(c.value));
    // The same crafted header goes to the volume and to the file, so the two agree and the refusal
    // must come from checking the field, not from a mismatch.
    Make(h, h);
    Messages m;
    int writes = 0;
    EXPECT_EQ(Apply(&m, -1, &writes), OMVL::OMVL_E_NO_MORE_ENTRIES) << c.what;
    EXPECT_EQ(writes, 0) << c.what;
    ASSERT_FALSE(m.lines.empty());
    EXPECT_EQ(m.lines.back(), "No volumes to continue apply") << c.what;
  }
  // A name without its terminator inside the header.
  std::vector<uint8_t> h = header_;
  // Fills everything from the name's start to the header's end, so no zero unit is left within the
  // 600 bytes.
  for (size_t i = 200; i < kHeaderSize; ++i) h[i] = 'A';
  Make(h, h);
  Messages m;
  EXPECT_EQ(Apply(&m), OMVL::OMVL_E_NO_MORE_ENTRIES);
}

TEST_F(BoxRestart, AFileThatDiffersOrIsCutShortIsNotApplied) {
  std::vector<uint8_t> other = header_;
  // Byte 300 lies in the unused space behind the file name, which ends at 227. A difference there
  // must count too, so the match covers more than the named fields.
  other[300] ^= 1;
  Make(header_, other);
  Messages m;
  int writes = 0;
  EXPECT_EQ(Apply(&m, -1, &writes), OMVL::OMVL_E_NO_MORE_ENTRIES);
  EXPECT_EQ(writes, 0);
  // The count of one shows that the volume itself was accepted and only the file was turned down.
  EXPECT_EQ(m.lines.back(), "Found no diff files for 1 volume(s)");
  EXPECT_EQ(Apply(nullptr), OMVL::OMVL_E_NO_MORE_ENTRIES);

  // The data of the long run missing: the volume keeps its header and the
  // error is told, so the next start can apply it again.
  Make(header_, header_, kDataAt + 400 * kCluster);
  Messages cut;
  EXPECT_NE(Apply(&cut), 0u);
  EXPECT_EQ(std::memcmp(vxtest::ReadFileBytes(box_).data(), kBoxMagic, 8), 0);
}

TEST_F(BoxRestart, NoVolumesOrNoBoxVolumeAnswerAsThePartSays) {
  // A tree with no volumes at all answers 0, whereas volumes without a box header among them
  // answer OMVL_E_NO_MORE_ENTRIES.
  Tree empty;
  Messages m;
  EXPECT_EQ(TwlBoxRestart(&empty, OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                          OMVL_GetTimeService(), &m),
            0u);
  EXPECT_EQ(m.lines.back(), "Can't find any volume");
  Make(header_, header_);
  std::vector<uint8_t> img = former_;
  // Replaces the box image from Make with the former bytes, which do not begin with the magic; the
  // difference file stays on the FAT volume but has no volume to belong to.
  vxtest::WriteFileBytes(box_, img);
  Messages none;
  int writes = 0;
  EXPECT_EQ(Apply(&none, -1, &writes), OMVL::OMVL_E_NO_MORE_ENTRIES);
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(none.lines.back(), "No volumes to continue apply");
}

// Two box volumes and a difference file for only one: the question names
// both numbers; yes applies the one, any other answer writes nothing.
TEST_F(BoxRestart, TwoBoxVolumesAndOneFileAskFirst) {
  for (const uint32_t answer : {6u, 7u}) {
    Make(header_, header_);
    std::vector<uint8_t> second = header_;
    // The digit is unit 8 of the UTF-16 name at byte 200, so its low byte is at 216; the high byte
    // is already zero.
    second[200 + 2 * 8] = '9';  // "/BOX/VOL9.DIF", which no volume holds
    const std::string other = dir_ / "box2.img";
    std::vector<uint8_t> img = former_;
    std::memcpy(img.data(), second.data(), second.size());
    vxtest::WriteFileBytes(other, img);
    WindowBlock box(box_, 0, kBoxBytes), box2(other, 0, kBoxBytes), fat(fat_, 0, kFatBytes);
    Tree tree;
    tree.Set({&box, &box2, &fat});
    Messages m;
    m.answer = answer;
    const uint32_t rc = TwlBoxRestart(&tree, OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                                      OMVL_GetTimeService(), &m);
    bool asked = false;
    for (const std::string& l : m.lines)
      asked = asked || l == "Found 2 volumes to apply but 1 diff files. Do you want to apply as "
                            "many as possible?";
    EXPECT_TRUE(asked) << answer;
    // The volume without a file stays untouched even when the answer is yes.
    EXPECT_EQ(box2.writes + fat.writes, 0);
    if (answer == 6) {
      EXPECT_EQ(rc, 0u);
      EXPECT_TRUE(vxtest::ReadFileBytes(box_) == expected_);
    } else {
      // Declining gives the same code as having nothing to apply, so a caller cannot tell the two
      // apart by it.
      EXPECT_EQ(rc, OMVL::OMVL_E_NO_MORE_ENTRIES);
      EXPECT_EQ(box.writes, 0);
    }
  }
}

}  // namespace

}  // namespace boxrestart_test
