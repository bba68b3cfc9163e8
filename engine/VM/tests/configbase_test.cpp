// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration base: handle numbering of a writer's default devices,
// CreateDevice and its rollback, the path functions, and Save: written
// beside and renamed, so that a failure at any step leaves the old file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/VM/src/base/vmconfigbase.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/vmx/vmvmx.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"
#include "vmtesthost.h"

namespace {

using namespace VM;

// A writer whose devices are a tree of numbered nodes; its file is one
// line of text. Devices are kept in a plain vector (node 0 is the root).
class TreeWriter final : public VMConfigBase {
 public:
  // Children are indices into nodes, not handles. The handles come from the base class, and the
  // tests check them against this tree.
  struct Node {
    std::vector<uint32_t> children;
  };
  TreeWriter(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files)
      : VMConfigBase(log, mem, files) {}

  uint32_t SetName(const char*) override { return VM_OK; }
  uint32_t SetProcessorsNumber(uint32_t) override { return VM_OK; }
  uint32_t SetMemorySize(uint32_t) override { return VM_OK; }
  uint32_t SetOS(VMOS) override { return VM_OK; }
  uint32_t SetFormatInfo(const VMFormatInfo*) override { return VM_OK; }
  uint32_t GetType() override { return 99; }
  const char* GetName() override { return "tree"; }
  uint32_t GetMemorySize() override { return 64; }
  void GetFormatInfo(VMFormatInfo* info) override { info->word[0] = 7; }

  uint32_t GetNumberOfDevicesInternal(const InternalID* parent) override {
    return static_cast<uint32_t>(nodes[NodeOf(parent)].children.size());
  }
  uint32_t GetDeviceInternal(const InternalID* parent, uint32_t index, InternalID* out) override {
    const auto& kids = nodes[NodeOf(parent)].children;
    if (index >= kids.size()) return VM_E_INVALID;
    Store(out, kids[index]);
    return VM_OK;
  }
  // A refusal comes before the tree is touched, so a failed call leaves no node behind. The push
  // comes before the parent is looked up, because growing the vector may move its elements and
  // would leave an earlier reference dangling. With only the root present, the first new node gets
  // index 1.
  uint32_t CreateDeviceInternal(const InternalID* parent, const DeviceInfo*,
                                InternalID* out) override {
    if (failCreate) return VM_E_DEVICE_REFUSED;
    nodes.push_back({});
    const auto id = static_cast<uint32_t>(nodes.size() - 1);
    nodes[NodeOf(parent)].children.push_back(id);
    Store(out, id);
    return VM_OK;
  }
  uint32_t InternalCreate() override { return failInternalCreate; }
  // With a null buffer only the length is worked out. The 4 counts the characters of ".cfg"
  // without the terminator, which Strcpy does write, so a buffer needs one byte more than the
  // returned length.
  uint32_t BuildConfigPath(const char* folder, char* buffer) override {
    const uint32_t n = BuildDefaultFileName(folder, buffer);
    if (buffer) Strcpy(buffer + n, ".cfg");
    return n + 4;
  }
  bool CompareInternalId(const InternalID* a, const InternalID* b) override {
    return NodeOf(a) == NodeOf(b);
  }
  // The size is set even when failSize is returned, so a caller has to go by the status and not by
  // the number.
  uint32_t InternalCalcSize(uint64_t& size) override {
    size = content.size();
    return failSize;
  }
  // A set failWrite returns before the file is touched, which separates a failure in the writer
  // from one in the file's own WriteBytes.
  uint32_t InternalWrite(OMVL::IFile* file, uint64_t size) override {
    if (failWrite) return failWrite;
    return file->WriteBytes(0, content.data(), static_cast<uint32_t>(size));
  }
  static void Strcpy(char* to, const char* from) {
    while ((*to++ = *from++)) {
    }
  }

  // A null identifier means the root, node 0. Otherwise the low byte comes first: bytes 2 and 1
  // name node 258. Store is the inverse and clears the rest of the identifier.
  static uint32_t NodeOf(const InternalID* id) {
    return id ? uint32_t{id->bytes[0]} | uint32_t{id->bytes[1]} << 8 : 0;
  }
  static void Store(InternalID* id, uint32_t node) {
    *id = InternalID{};
    id->bytes[0] = static_cast<uint8_t>(node);
    id->bytes[1] = static_cast<uint8_t>(node >> 8);
  }

  // The root has to exist from the start, since NodeOf(nullptr) gives 0 and the device methods
  // index with it unchecked.
  std::vector<Node> nodes{Node{}};
  std::string content = "new configuration\r\n";
  // Zero lets a step pass; another value is returned as that step's status.
  uint32_t failInternalCreate = 0, failSize = 0, failWrite = 0;
  bool failCreate = false;
};

class ConfigBase : public ::testing::Test {
 protected:
  // The writer's memory comes from mem, so it counts as one live block until its last reference is
  // released.
  void SetUp() override { writer = new (&mem) TreeWriter(&log, &mem, &files); }
  // Release gives up the reference the writer was constructed with. A count of 0 afterwards shows
  // that the handle table and other blocks taken from mem went back too, also after a test that
  // made an allocation fail.
  void TearDown() override {
    if (writer) writer->Release();
    EXPECT_EQ(mem.live, 0);
  }
  DeviceInfo info{};
  vmtest::RecordingLog log;
  vmtest::TestMemory mem;
  vmtest::HostFiles files;
  TreeWriter* writer = nullptr;
};

// Siblings are numbered together before their children, and the last sibling's children come next.
// So A and B take 1 and 2, then B0 takes 3, and only then A's children take 4 and 5.
TEST_F(ConfigBase, DefaultDevicesAreNumberedDepthFirstFromTheLastSibling) {
  // A and B at the top; A has A0 and A1, B has B0.
  auto& n = writer->nodes;
  // The nodes are filled in by hand before Create, so that Create finds them as the writer's
  // default devices and numbers them itself.
  n.resize(6);
  n[0].children = {1, 2};  // A, B
  n[1].children = {3, 4};  // A0, A1
  n[2].children = {5};     // B0
  ASSERT_EQ(writer->Create(), VM_OK);
  // Parent 0 is the top level. The rows with handle 0 are the misses: index 2 is past A's two
  // children, and 9 is no handle at all.
  struct Expect {
    uint32_t parent, index, handle;
  };
  // Handles: A 1, B 2, B0 3, A0 4, A1 5.
  const Expect cases[] = {{0, 0, 1}, {0, 1, 2}, {2, 0, 3}, {1, 0, 4},
                          {1, 1, 5}, {1, 2, 0}, {9, 0, 0}};
  for (const Expect& c : cases)
    EXPECT_EQ(writer->GetDevice(c.parent, c.index), c.handle) << c.parent << "/" << c.index;
  EXPECT_EQ(writer->GetNumberOfDevices(1), 2u);
  EXPECT_EQ(writer->GetNumberOfDevices(5), 0u);
  // The status comes back through the same return value as a count, so a caller must tell the two
  // apart.
  EXPECT_EQ(writer->GetNumberOfDevices(6), VM_E_UNKNOWN_HANDLE);
  // Starting from 1 makes the later 0 meaningful: the failed call itself cleared the output. It
  // also used up no number, as the next device gets 6.
  uint32_t handle = 1;
  EXPECT_EQ(writer->CreateDevice(7, &info, &handle), VM_E_UNKNOWN_HANDLE);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(writer->CreateDevice(3, &info, &handle), VM_OK);
  EXPECT_EQ(handle, 6u);
  EXPECT_EQ(writer->GetDevice(3, 0), 6u);
}

TEST_F(ConfigBase, WriterWithoutDevicesStartsAtHandleOne) {
  ASSERT_EQ(writer->Create(), VM_OK);
  uint32_t handle = 0;
  EXPECT_EQ(writer->CreateDevice(0, &info, &handle), VM_OK);
  EXPECT_EQ(handle, 1u);
  // The handle output is optional; the device is still entered and is found as handle 2 at index
  // 1.
  EXPECT_EQ(writer->CreateDevice(0, &info, nullptr), VM_OK);
  EXPECT_EQ(writer->GetDevice(0, 1), 2u);
}

// The two refusals cover both states of the table: first the entry taken back is the only one,
// then it follows the entry of handle 1. The next success reuses the number each time, giving 1
// and then 2.
TEST_F(ConfigBase, FailedCreateDeviceRollsBackAndGivesItsNumberAgain) {
  ASSERT_EQ(writer->Create(), VM_OK);
  uint32_t handle = 9;
  writer->failCreate = true;
  EXPECT_EQ(writer->CreateDevice(0, &info, &handle), VM_E_DEVICE_REFUSED);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(writer->SearchHandleTableEntry(1), nullptr) << "the only entry is gone again";
  writer->failCreate = false;
  ASSERT_EQ(writer->CreateDevice(0, &info, &handle), VM_OK);
  EXPECT_EQ(handle, 1u);
  writer->failCreate = true;
  EXPECT_EQ(writer->CreateDevice(0, &info, &handle), VM_E_DEVICE_REFUSED);
  writer->failCreate = false;
  ASSERT_EQ(writer->CreateDevice(0, &info, &handle), VM_OK);
  EXPECT_EQ(handle, 2u);
  mem.failAt = mem.calls + 1;  // the table entry itself
  EXPECT_EQ(writer->CreateDevice(0, &info, &handle), VM_E_NO_MEMORY);
  EXPECT_EQ(handle, 0u);
  // This writer never removes a node, so a count of 2 shows that the failed table allocation
  // stopped the call before CreateDeviceInternal.
  EXPECT_EQ(writer->GetNumberOfDevices(0), 2u);
}

TEST_F(ConfigBase, CreateStopsAtTheFirstFailure) {
  writer->failInternalCreate = VM_E_INVALID;
  EXPECT_EQ(writer->Create(), VM_E_INVALID);
  writer->failInternalCreate = 0;
  writer->nodes.resize(3);
  writer->nodes[0].children = {1, 2};
  // failAt is an absolute call number, hence the offset from mem.calls. The vectors use the
  // standard allocator and don't shift the count.
  mem.failAt = mem.calls + 2;  // the stack cell of the first entry
  EXPECT_EQ(writer->Create(), VM_E_NO_MEMORY);
}

TEST_F(ConfigBase, ReferencesAndInfo) {
  EXPECT_EQ(writer->AddRef(), 2u);
  writer->Release();
  writer->GetInfo(nullptr);
  VMConfigInfo info{};
  writer->GetInfo(&info);
  EXPECT_EQ(info.type, 99u);
  // TreeWriter doesn't override the processor count, so this 1 is the base class's default.
  EXPECT_EQ(info.processors, 1u);
  EXPECT_EQ(info.memoryMb, 64u);
  EXPECT_EQ(info.format.word[0], 7u);
  EXPECT_STREQ(info.name, "tree");
  EXPECT_EQ(writer->EnableEFI(true), VM_OK);
}

TEST_F(ConfigBase, PathFunctions) {
  struct Case {
    const char* path;
    const char* normal;
    const char* name;
  };
  const Case cases[] = {
      {"/", "", ""},
      {"a\\b\\", "a/b", "b"},
      {"C:\\VMs\\", "C:/VMs", "VMs"},
      {"/Users/x/VMs/Alpha/", "/Users/x/VMs/Alpha", "Alpha"},
      {"C:", "C:", "C"},
      {"plain", "plain", "plain"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char buffer[64] = {};
    // The returned length leaves out the terminator. Trailing separators are dropped and
    // backslashes become slashes, while the file name of a bare drive such as "C:" loses its
    // colon.
    EXPECT_EQ(writer->NormalizePath(c.path, buffer), std::string(c.normal).size()) << c.path;
    EXPECT_STREQ(buffer, c.normal);
    char name[64] = {};
    EXPECT_EQ(writer->BuildDefaultFileName(c.path, name), std::string(c.name).size()) << c.path;
    EXPECT_STREQ(name, c.name);
  }
  EXPECT_EQ(writer->NormalizePath(nullptr, nullptr), 0u);
  EXPECT_EQ(writer->BuildDefaultFileName(nullptr, nullptr), 0u);
}

class SaveFailure : public ConfigBase {
 protected:
  void SetUp() override {
    ConfigBase::SetUp();
    ASSERT_EQ(writer->Create(), VM_OK);
    // Save names the file after the last part of its folder: a folder /tmp/abc gives
    // /tmp/abc/abc.cfg. The target has to be built the same way or the tests would watch the wrong
    // file.
    target = dir.file(dir.path().substr(dir.path().rfind('/') + 1) + ".cfg");
    ASSERT_TRUE(vxtest::WriteFileBytes(target, std::string_view(kOld)));
  }
  std::string Target() {
    const auto bytes = vxtest::ReadFileBytes(target);
    return std::string(bytes.begin(), bytes.end());
  }
  // This is as long as the writer's new content, 19 bytes, so only comparing the text can show
  // whether the file was replaced.
  static constexpr char kOld[] = "old configuration\r\n";
  vxtest::TempDir dir;
  std::string target;
};

// Rows with FileOp::none fail inside the writer, the others in the file service. A failed rename
// is reported with the same code as a failed open.
TEST_F(SaveFailure, EachFailingStepLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* what;
    vmtest::FileOp op;
    uint32_t sizeFails, writeFails;
    uint32_t code;
  };
  const Case cases[] = {
      {"open", vmtest::FileOp::open, 0, 0, VM_E_FILE_OPEN},
      {"size pass", vmtest::FileOp::none, VM_E_NO_MEMORY, 0, VM_E_NO_MEMORY},
      {"set size", vmtest::FileOp::setSize, 0, 0, VM_E_FILE_SET_SIZE},
      {"write pass", vmtest::FileOp::none, 0, VM_E_END_OF_RANGE, VM_E_END_OF_RANGE},
      {"write", vmtest::FileOp::write, 0, 0, VM_E_FILE_WRITE},
      {"close", vmtest::FileOp::close, 0, 0, VM_E_CLOSE_FAILED},
      {"rename", vmtest::FileOp::rename, 0, 0, VM_E_FILE_OPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigning in place clears the last round's fault while the address that the writer was given
    // stays valid.
    files = vmtest::HostFiles{};
    files.failOp = c.op;
    writer->failSize = c.sizeFails;
    writer->failWrite = c.writeFails;
    log.codes.clear();
    EXPECT_EQ(writer->Save(dir.path().c_str()), c.code);
    EXPECT_EQ(Target(), kOld) << "the old configuration is untouched";
    EXPECT_NE(::access((target + ".tmp").c_str(), F_OK), 0) << "no temporary is left";
    ASSERT_FALSE(log.codes.empty());
    EXPECT_EQ(log.codes.back(), c.code) << "the outermost report is the result";
    const _GUID library = SourceId();
    for (const _GUID& source : log.sources) EXPECT_TRUE(prim::AreGUIDsEqual(&source, &library));
    EXPECT_EQ(mem.live, 1) << "only the writer itself is still allocated";
  }
  files = vmtest::HostFiles{};
  writer->failSize = writer->failWrite = 0;
  // A trailing slash on the folder must lead to the same target file.
  EXPECT_EQ(writer->Save((dir.path() + "/").c_str()), VM_OK);
  EXPECT_EQ(Target(), writer->content);
}

// Without rename support the old file can't be replaced in one step, so Save gives up and keeps
// it.
TEST_F(SaveFailure, ServiceWithoutRenameRefusesToReplace) {
  files.renames = false;
  EXPECT_EQ(writer->Save(dir.path().c_str()), VM_E_FILE_OPEN);
  EXPECT_EQ(Target(), kOld);
  EXPECT_EQ(writer->Save(nullptr), VM_E_INVALID);
  mem.failAt = mem.calls + 1;
  EXPECT_EQ(writer->Save(dir.path().c_str()), VM_E_NO_MEMORY);
  EXPECT_EQ(Target(), kOld);
}

// A .vmx file through the same save: a failed write in the middle of a
// real machine leaves the previous file whole.
TEST_F(SaveFailure, VmxMachineKeepsItsPreviousFile) {
  // This machine has its own file service, so the write and flush counts below belong to its saves
  // alone. Its memory still comes from the fixture's mem, which is why it must be released before
  // TearDown counts the live blocks.
  vmtest::HostFiles vmxFiles;
  auto* machine = new (&mem) VmVMXMachine(&log, &mem, &vmxFiles);
  ASSERT_EQ(machine->Create(), VM_OK);
  const std::string path = dir.file(dir.path().substr(dir.path().rfind('/') + 1) + ".vmx");
  ASSERT_EQ(machine->Save(dir.path().c_str()), VM_OK);
  const auto before = vxtest::ReadFileBytes(path);
  ASSERT_EQ(before.size(), 661u);
  EXPECT_EQ(vmxFiles.writes.size(), 3u) << "260-byte buffers: 260, 260, 141";
  EXPECT_EQ(vmxFiles.flushes, 1) << "the file is flushed once, at the end";
  // The change makes the next file differ, 663 bytes instead of 661; otherwise a wrongly replaced
  // file would look the same as the old one.
  machine->SetMemorySize(4096);
  // nth picks which call of the operation fails. The new 663 bytes go out as 260, 260 and 143, so
  // the third write is the tail of the file.
  struct Case {
    vmtest::FileOp op;
    int nth;
    uint32_t code;
  };
  const Case cases[] = {
      {vmtest::FileOp::open, 1, VM_E_FILE_OPEN},
      {vmtest::FileOp::setSize, 1, VM_E_FILE_SET_SIZE},
      {vmtest::FileOp::write, 1, VM_E_FILE_WRITE},
      {vmtest::FileOp::write, 2, VM_E_FILE_WRITE},
      {vmtest::FileOp::write, 3, VM_E_FILE_WRITE},
      {vmtest::FileOp::flush, 1, VM_E_FILE_FLUSH},
      {vmtest::FileOp::close, 1, VM_E_CLOSE_FAILED},
      {vmtest::FileOp::rename, 1, VM_E_FILE_OPEN},
  };
  for (const Case& c : cases) {
    vmxFiles = vmtest::HostFiles{};
    vmxFiles.failOp = c.op;
    vmxFiles.failAt = c.nth;
    EXPECT_EQ(machine->Save(dir.path().c_str()), c.code) << static_cast<int>(c.op) << "/" << c.nth;
    EXPECT_EQ(vxtest::ReadFileBytes(path), before);
    EXPECT_NE(::access((path + ".tmp").c_str(), F_OK), 0);
  }
  // After nine failed saves the same machine still saves completely, so no failure left it in a
  // broken state.
  vmxFiles = vmtest::HostFiles{};
  EXPECT_EQ(machine->Save(dir.path().c_str()), VM_OK);
  EXPECT_EQ(vxtest::ReadFileBytes(path).size(), 663u);
  machine->Release();
}

}  // namespace
