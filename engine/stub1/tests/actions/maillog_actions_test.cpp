// SPDX-License-Identifier: GPL-2.0-or-later
// The mail log's per-action data: the objects a block names and its
// parameters, written as well-formed XML (xmllint) without secrets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_disk.h"
#include "engine/api/actblocks_part.h"
#include "engine/base/handles.h"
#include "engine/base/maillog.h"
#include "engine/base/tests/logtest_env.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/model_fixture.h"
#include "testsupport/command.h"

namespace maillog_actions_test {

namespace {

// Builds a small disk model in memory, hands binary action blocks to the mail logger and searches
// the XML it saves. The fixture puts one used and one free partition on a disk, and Block fills a
// zeroed buffer whose handles name those objects. LogAndSave then runs start, end and save in that
// order, validates the file and returns its text. HasValue looks up single parameters in that
// text. No action is carried out on a disk; what counts is the status of the start call and the
// text. The password below is distinctive so that a plain search of the whole log can prove it
// absent.
constexpr char kPassword[] = "Pa55-s3cret";

class MailActionsTest : public logtest::LogEnv {
 protected:
  // Builds the model from the top down: manager, computer, disk, partitions. Handles in the blocks
  // are resolved through this model, so it has to be complete before a test logs anything.
  void SetUp() override {
    LogEnv::SetUp();
    comp_ = new CComputer;
    comp_->SetStubMan(&man_);
    ASSERT_EQ(man_.AddTail(comp_), 0u);
    // Both global access points must lead to this test's manager, otherwise a lookup by handle
    // would not search the objects created here.
    CStubMan::m_pMan = &man_;
    Root() = &man_;
    disk_ = new CDisk;
    disk_->SetDiskNumber(0);
    dprms_ p{};
    // 1 << 21 sectors of 512 bytes make a disk of 1 GiB, so both partitions below, which end at
    // sector 8191, lie well inside it.
    p.sectors = 1 << 21;
    p.blockSize = 512;
    disk_->SetDiskParams(p);
    ASSERT_EQ(comp_->InsertDisk(disk_), 0u);
    // First and last sector are both inclusive: 2048 to 4095 is 2048 sectors, and the free area
    // after it, 4096 to 8191, is 4096 sectors.
    part_ = Add(0x07, 2048, 4095, PART_FLAG_PRIMARY);
    // The label holds an ampersand and double quotes on purpose, so any log that describes this
    // partition has to escape them.
    part_->SetLabel("R&D \"x\"");
    free_ = Add(0, 4096, 8191, PART_FLAG_PRIMARY | PART_FLAG_FREE);
    log_.reset(Logger::CreateMailLogger());
  }

  // Undoes SetUp in reverse: the logger goes first, while the model still exists, then the
  // computer is taken out of the manager, and the base environment comes last.
  void TearDown() override {
    log_->setLocation(nullptr);
    log_.reset();
    man_.DeleteEntry(comp_);
    LogEnv::TearDown();
  }

  // Creates a partition on disk_ and appends it there. The slot shares the flags field with the
  // flag bits, so the "no slot" value is shifted above them. Failures are reported with EXPECT
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  CPartition* Add(uint8_t type, uint64_t first, uint64_t last, uint8_t flags) {
    auto* part = new CPartition(OBJ_TYPE_BASIC_VOLUME);
    tag_Partition t{};
    t.type = type;
    t.firstSector = first;
    t.lastSector = last;
    t.flags = flags | (PART_NO_SLOT << PART_SLOT_SHIFT);
    EXPECT_EQ(part->Create(disk_, &t), 0u);
    EXPECT_EQ(disk_->AppendPartition(part), 0u);
    return part;
  }

  // Logs one virtual action and returns the saved file, which must be
  // well-formed XML.
  std::string LogAndSave(int32_t code, const std::vector<uint8_t>& block, JRV_STATUS expected) {
    EXPECT_EQ(log_->logActionStart(code, block.data(), static_cast<uint32_t>(block.size()), true),
              expected);
    // The end call is made even when the start was refused, so the failing cases also go through a
    // full start, end and save, and must still give a valid file.
    log_->logActionEnd(code, block.data(), static_cast<uint32_t>(block.size()), true, 0);
    EXPECT_EQ(log_->save(true), 0u);
    const std::string path = logs_.file(Logger::kMailLogFileName);
    EXPECT_EQ(vxtest::RunCommand("xmllint --noout " + vxtest::ShellQuote(path)), 0);
    return LogText(Logger::kMailLogFileName);
  }

  // Returns the bytes of a T after fill has set its fields; what fill leaves alone stays zero. A
  // size above sizeof(T) adds zeroed bytes behind the structure, while a smaller one would let
  // fill write past the buffer.
  template <typename T>
  static std::vector<uint8_t> Block(const std::function<void(T&)>& fill, size_t size = sizeof(T)) {
    std::vector<uint8_t> bytes(size, 0);
    fill(*reinterpret_cast<T*>(bytes.data()));
    return bytes;
  }

  vxtest::TestMan man_;
  CComputer* comp_ = nullptr;
  CDisk* disk_ = nullptr;
  CPartition* part_ = nullptr;
  CPartition* free_ = nullptr;
  // Owns the logger that CreateMailLogger returned; the model pointers above are plain references
  // for the tests to use.
  std::unique_ptr<Logger::CMailLogger> log_;
};

// Some parameter line of that name carries the value (the object's own
// parameters may use the same names as the action's).
bool HasValue(const std::string& text, const char* name, const std::string& value) {
  // The closing quote is part of the search, so looking for "label" does not stop at "newlabel".
  const std::string head = std::string("<param name=\"") + name + "\"";
  for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    // The search for the value stays on the parameter's own line. On a last line without a newline
    // the length becomes huge and substr cuts it at the end of the text.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // The value is compared in its escaped form and between quotes: "2" does not match "2048", and
    // a caller looking for an ampersand has to pass &amp;.
    if (line.find("value=\"" + value + "\"") != std::string::npos) return true;
  }
  return false;
}

struct Expect {
  const char* name;
  const char* value;
};

TEST_F(MailActionsTest, PartitionDescriptionActions) {
  const uint64_t handle = HandleOf(part_);
  auto info = Block<_PARTITION_INFO>([&](_PARTITION_INFO& b) {
    b.partHandle = handle;
    b.FSType = 4;
    b.stateFlags = PINFO_BOOTABLE | PINFO_PRIMARY;
    b.NewStart = 2048;
    b.Size = 2048;
    b.FATCount = 2;
    b.ClusterSize = 8;
    std::strcpy(b.VolumeLabel, "new <label> & 'q'");
    const uint8_t serial[4] = {0x0A, 0x03, 0x02, 0x01};
    // A serial number is supplied although action 145 is expected to log none; with a zero field
    // its absence would show less.
    std::memcpy(b.SerialNumber, serial, 4);
  });
  // Both actions get the same block, so the differences in the log come from the action code
  // alone.
  struct Case {
    int32_t code;
    std::vector<Expect> params;
    const char* absent;
  } cases[] = {
      {145,
       {{"fstype", "4"},
        {"bootable", "true"},
        {"hidden", "false"},
        {"extended", "false"},
        {"newstart", "2048"},
        {"newsize", "2048"},
        {"fatcount", "2"},
        {"clustersize", "8"},
        {"newlabel", "new &lt;label&gt; &amp; 'q'"}},
       "serial"},
      {130, {{"newlabel", "new &lt;label&gt; &amp; 'q'"}}, "ressectors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string t = LogAndSave(c.code, info, 0);
    EXPECT_NE(t.find("<source>\n\t\t<partition>\n\t\t\t<params>"), std::string::npos) << t;
    EXPECT_TRUE(HasValue(t, "label", "R&amp;D &quot;x&quot;")) << t;
    for (const Expect& e : c.params)
      EXPECT_TRUE(HasValue(t, e.name, e.value)) << e.name << "\n" << t;
    // The name is searched without its closing quote, so any parameter whose name merely begins
    // with the absent word fails the test too.
    EXPECT_EQ(t.find(std::string("name=\"") + c.absent), std::string::npos) << t;
  }
}

TEST_F(MailActionsTest, ObjectFoundByIdentifierWhenHandleIsStale) {
  auto info = Block<_PARTITION_INFO>([&](_PARTITION_INFO& b) {
    b.partHandle = 0xFFFFFFF0u;  // names nobody
    // ASSERT works here because the lambda returns void; a failure leaves the lambda, not the
    // test.
    ASSERT_EQ(part_->GetID(&b.partId), 0u);
  });
  const std::string t = LogAndSave(146, info, 0);
  EXPECT_NE(t.find("<source>\n\t\t<partition>"), std::string::npos) << t;
  EXPECT_TRUE(HasValue(t, "label", "R&amp;D &quot;x&quot;")) << t;
}

// The status of a block that is too short depends on the action: 513 answers "not supported", 516
// "too small" and the others here "bad parameter". The refusal must also appear in the saved log.
TEST_F(MailActionsTest, ShortOrEmptyBlocksAreRefused) {
  struct Case {
    int32_t code;
    size_t length;
    JRV_STATUS code_expected;
  } cases[] = {
      // The partition description is read whole: a 4-byte block is not
      // enough for it.
      {130, 4, JRV_E_BAD_PARAMETER},   {269, sizeof(_WIPEPARAMS) - 1, JRV_E_BAD_PARAMETER},
      {513, 187, JRV_E_NOT_SUPPORTED}, {516, 6309, JRV_E_PARAM_TOO_SMALL},
      {537, 169, JRV_E_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<uint8_t> block(c.length, 0);
    const std::string t = LogAndSave(c.code, block, c.code_expected);
    char want[32];
    // The code is written in lower-case hex without padding. Even eight digits fit: 18 characters
    // before them, a quote and the terminator make 28 of the 32 bytes.
    std::snprintf(want, sizeof(want), "<logerror code=\"0x%x\"", c.code_expected);
    EXPECT_NE(t.find(want), std::string::npos) << t;
  }
}

TEST_F(MailActionsTest, CreateAndFormat) {
  auto create = Block<_CREATE_PARTITION_INFO>([&](_CREATE_PARTITION_INFO& b) {
    b.handle = HandleOf(free_);
    b.start = 4096;
    b.size = 4096;
    b.flags = CREATE_PRIMARY;
  });
  std::string t = LogAndSave(515, create, 0);
  EXPECT_NE(t.find("<target>\n\t\t<partition>"), std::string::npos) << t;
  EXPECT_TRUE(HasValue(t, "freespace", "true")) << t;
  EXPECT_TRUE(HasValue(t, "start", "4096")) << t;
  EXPECT_TRUE(HasValue(t, "size", "4096")) << t;

  auto format = Block<_FORMAT_PARTITION_INFO>([&](_FORMAT_PARTITION_INFO& b) {
    b.handle = HandleOf(part_);
    b.fsType = 2;
    b.clusterSize = 16;
    b.fatCount = 0x102;  // only the low byte counts
    b.rootEntries = 512;
    b.bootSectors = 32;
    b.options = FORMAT_SURFACE_TEST | FORMAT_HIDE;
    // Sixteen letters go in without a terminator, and the log must show the first eleven, A to K,
    // so the reader has to limit the length itself.
    std::memcpy(b.label, "ABCDEFGHIJKLMNOP", 16);  // no terminator in reach
  });
  t = LogAndSave(516, format, 0);
  const Expect expects[] = {{"fstype", "2"},         {"clustersize", "16"},   {"fatcount", "2"},
                            {"rootentries", "512"},  {"testsurface", "true"}, {"bootsectors", "32"},
                            {"label", "ABCDEFGHIJK"}};
  for (const Expect& e : expects) EXPECT_TRUE(HasValue(t, e.name, e.value)) << e.name << "\n" << t;

  // The hidden backup partition's file system writes only its mark.
  format[offsetof(_FORMAT_PARTITION_INFO, fsType)] = kFsTypeBackupKist;
  t = LogAndSave(516, format, 0);
  EXPECT_TRUE(HasValue(t, "backupkist", "true")) << t;
  // The block still carries the cluster size 16 from the first run, so its absence shows that this
  // file system type suppresses the parameter.
  EXPECT_EQ(t.find("name=\"clustersize\""), std::string::npos) << t;

  // A place that names nothing fails with the code of the create action
  // (a handle with high bits names no object, whatever ids are live).
  create[offsetof(_CREATE_PARTITION_INFO, handle) + 7] = 0x77;
  // The create block was accepted above with its original handle; just the handle's top byte has
  // changed, so the new status comes from the failed lookup.
  t = LogAndSave(515, create, JRV_E_BAD_PARTITION_ID);
  EXPECT_NE(t.find("<logerror code=\"0x10005\""), std::string::npos) << t;
}

TEST_F(MailActionsTest, CopyAndMoveOptionsWithoutPassword) {
  auto copy = Block<_COPY_INFO>(
      [&](_COPY_INFO& b) {
        b.sourceHandle = HandleOf(part_);
        b.targetHandle = HandleOf(free_);
        b.position = 4096;
        b.size = 2000;
        // Flags that are set turn into "true" for verify and copyOneToOne, while placing at the
        // end is logged as begin "false". Resize and surface test are not requested and must be
        // logged as "false", not left out.
        b.flags = COPY_PLACE_AT_END | COPY_ONE_TO_ONE | COPY_VERIFY;
        b.targetCredentials.kind = NETCRED_SHARE;
        std::strcpy(b.targetCredentials.share.userName, "bob");
        std::strcpy(b.targetCredentials.share.password, kPassword);
      },
      8621);
  std::string t = LogAndSave(152, copy, 0);
  EXPECT_NE(t.find("<source>"), std::string::npos) << t;
  EXPECT_NE(t.find("<target>"), std::string::npos) << t;
  const Expect expects[] = {
      {"newstart", "4096"},     {"newsize", "2000"}, {"autoresize", "false"}, {"begin", "false"},
      {"testsurface", "false"}, {"verify", "true"},  {"copyOneToOne", "true"}};
  for (const Expect& e : expects) EXPECT_TRUE(HasValue(t, e.name, e.value)) << e.name << "\n" << t;
  // The block really contains the password, so this search would find it if the credentials were
  // copied into the log.
  EXPECT_EQ(t.find(kPassword), std::string::npos);

  auto move = Block<_MOVE_PARTITION_INFO>([&](_MOVE_PARTITION_INFO& b) {
    b.handle = HandleOf(part_);
    b.newStart = 4096;
    b.newSize = 1024;
    b.flags = MOVE_RIGHT | MOVE_RESIZE;
  });
  t = LogAndSave(513, move, 0);
  const Expect moves[] = {{"newstart", "4096"},   {"newsize", "1024"},   {"testsurface", "false"},
                          {"autoresize", "true"}, {"moveleft", "false"}, {"moveright", "true"}};
  for (const Expect& e : moves) EXPECT_TRUE(HasValue(t, e.name, e.value)) << e.name << "\n" << t;
}

TEST_F(MailActionsTest, DiskCopyNeedsTwoValidDisks) {
  auto copy = Block<_COPY_INFO>(
      [&](_COPY_INFO& b) {
        b.sourceHandle = HandleOf(disk_);
        // The handle is valid but belongs to a partition, so the refusal depends on the kind of
        // object and not just on whether the handle resolves.
        b.targetHandle = HandleOf(part_);  // not a disk
        b.flags = COPY_NO_FREE_SPACES;
      },
      8621);
  std::string t = LogAndSave(1, copy, JRV_E_NO_SUCH_DISK);
  // The source written before the failure stays in place.
  EXPECT_NE(t.find("<source>\n\t\t<disk>"), std::string::npos) << t;
  EXPECT_NE(t.find("<logerror code=\"0x10011\""), std::string::npos) << t;

  copy[164] = 0;
  // The handle is copied as eight raw bytes from the source's offset to the target's, so these
  // offsets must follow any change in the block's layout.
  std::memcpy(&copy[164], &copy[0], 8);  // the same disk as target
  t = LogAndSave(1, copy, 0);
  EXPECT_TRUE(HasValue(t, "compress", "true")) << t;
  // The size was not filled in, and the zero is logged as it stands.
  EXPECT_TRUE(HasValue(t, "newsize", "0")) << t;
}

TEST_F(MailActionsTest, WipesNameTheirObject) {
  auto wipe = Block<_WIPEPARAMS>([&](_WIPEPARAMS& b) { b.handle = HandleOf(disk_); });
  std::string t = LogAndSave(269, wipe, 0);
  EXPECT_TRUE(HasValue(t, "clearfreespace", "true")) << t;
  // Order matters here: the parameter has to come before the target element.
  EXPECT_LT(t.find("name=\"clearfreespace\""), t.find("<target>\n\t\t<disk>")) << t;

  auto advanced = Block<_WIPE_PARAMETERS>([&](_WIPE_PARAMETERS& b) {
    b.handle = HandleOf(part_);
    b.method = 3;
    b.verification = 10;
    b.wholeDisk = 1;
  });
  t = LogAndSave(542, advanced, 0);
  const Expect expects[] = {{"algorithm", "3"}, {"verification", "10"}, {"wipeusedspace", "true"}};
  for (const Expect& e : expects) EXPECT_TRUE(HasValue(t, e.name, e.value)) << e.name << "\n" << t;
  EXPECT_NE(t.find("<target>\n\t\t<partition>"), std::string::npos) << t;
}

TEST_F(MailActionsTest, MergeDirectoryStaysInsideTheBlock) {
  // The four extra bytes are the directory name. They are the last of the buffer and no zero
  // follows them, so the logger must take the end from the block's length.
  std::vector<uint8_t> block(sizeof(_MERGE_PARTITIONS_INFO) + 4, 'd');  // no terminator
  auto& b = *reinterpret_cast<_MERGE_PARTITIONS_INFO*>(block.data());
  // Clears the fixed part alone; the four letters behind it stay.
  std::memset(&b, 0, sizeof(b));
  b.firstHandle = HandleOf(part_);
  b.secondHandle = HandleOf(free_);
  const std::string t = LogAndSave(299, block, 0);
  EXPECT_NE(t.find("<parent>"), std::string::npos) << t;
  EXPECT_NE(t.find("<child>"), std::string::npos) << t;
  // Exactly four letters are expected: a longer value would mean reading past the block, a shorter
  // one losing its last bytes.
  EXPECT_TRUE(HasValue(t, "directory", "dddd")) << t;
}

}  // namespace

}  // namespace maillog_actions_test
