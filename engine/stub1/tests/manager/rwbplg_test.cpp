// SPDX-License-Identifier: GPL-2.0-or-later
// The RW-block plug-in manager, its memory manager and log, plug-in files,
// the shared-disk gate and the snapshot entry points.
#include "engine/stub1/rwb/rwbplg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/base/locator.h"
#include "engine/base/logfile.h"
#include "engine/base/tests/logtest_env.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/rwb/rwbxfile.h"
#include "mirel/errorcodes.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace {

using vxtest::InFolder;

class RwbPlugins : public logtest::LogEnv {
 protected:
  void SetUp() override {
    LogEnv::SetUp();
    // The log environment has to be set up before the global logs open and must outlast them, so
    // TearDown runs in the opposite order.
    OpenGlobalLogs();
  }
  void TearDown() override {
    CloseGlobalLogs();
    LogEnv::TearDown();
  }
  std::string PluginLog() {
    // Lines may still be buffered, so the log is flushed before its file is read back.
    g_mwLog->Flush(nullptr);
    return LogText("fdisk.txt");
  }
  logtest::TempDir work_;
};

// Linux lists the files mapped into the process in this file, so a loaded library would appear
// there with its path. The name is matched anywhere in a line.
bool IsMapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

// Every request fails, which drives the creation functions into their out-of-memory paths. Free
// has nothing to do, since no block is ever handed out.
struct FailingMemory : OMVL::CMemoryManager {
  void* Malloc(size_t) override { return nullptr; }
  void Free(void*) override {}
};

}  // namespace

TEST_F(RwbPlugins, StartsWithoutPluginsAndTracesItsLife) {
  // The test's own folder is empty, so the manager finds no plug-in file in it.
  InFolder in(work_.path());
  RwbxPluginManager* manager = nullptr;
  ASSERT_EQ(CreateRwbxPluginManager(OMVL_GetMemoryManager(), g_mwLog, &manager), 0u);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetNumberOfPlugins(), 0u);
  EXPECT_EQ(manager->GetPluginId(0), nullptr);
  // Destroying the manager writes the closing line and the memory figures, so the log is read
  // afterwards.
  manager->Destroy();
  const std::string log = PluginLog();
  const std::string stars(57, '*');
  const char* expected[] = {"Initialize plugin manager\n", "Create log manager ...\n",
                            "Create memory manager ...\n", "Load well-known plugins ...\n",
                            "Destroy plugin manager\n"};
  size_t at = log.find(stars);
  ASSERT_NE(at, std::string::npos) << log;
  // Each line is searched for from where the previous one was found, which checks the order as
  // well. A missing line leaves the position alone, so the remaining lines are still checked.
  for (const char* line : expected) {
    const size_t next = log.find(line, at);
    EXPECT_NE(next, std::string::npos) << line << "\n" << log;
    at = next == std::string::npos ? at : next;
  }
  EXPECT_EQ(log.find("Load plugin:"), std::string::npos) << "no plug-in file was there";
  // The manager's own memory manager gave back all it handed out.
  EXPECT_NE(log.find(", leak 0 bytes\n"), std::string::npos) << log;
}

TEST_F(RwbPlugins, WellKnownPluginFilesAreReportedAndNeverLoaded) {
  InFolder in(work_.path());
  // The literal is in two parts because a hex escape takes in every hex digit after it: written as
  // one, the E of ELF would become part of the escape.
  const std::string content =
      "\x7f"
      "ELF pretend plug-in";
  for (const char* name : g_RwbxWellKnownPlugins) vxtest::WriteFileBytes(work_.file(name), content);
  RwbxPluginManager* manager = nullptr;
  ASSERT_EQ(CreateRwbxPluginManager(OMVL_GetMemoryManager(), g_mwLog, &manager), 0u);
  EXPECT_EQ(manager->GetNumberOfPlugins(), 0u);
  // The reports in the log alone would not prove that nothing was loaded, so the process's own
  // mappings are checked too.
  for (const char* name : g_RwbxWellKnownPlugins) EXPECT_FALSE(IsMapped(name)) << name;
  manager->Destroy();

  const std::string log = PluginLog();
  for (const char* name : g_RwbxWellKnownPlugins)
    EXPECT_NE(log.find(std::string("Load plugin: ") + name + "\n"), std::string::npos) << log;
  size_t notSupported = 0;
  // Searching on from at + 1 steps past the match just counted; starting at the same place would
  // find it again without end.
  for (size_t at = log.find("External plugins are not supported on this platform!\n");
       at != std::string::npos;
       at = log.find("External plugins are not supported on this platform!\n", at + 1))
    ++notSupported;
  EXPECT_EQ(notSupported, 2u);
  EXPECT_NE(log.find("Error: 0xa0000124, file: "), std::string::npos) << log;
  // The files must come through byte for byte as they were written.
  for (const char* name : g_RwbxWellKnownPlugins) {
    const auto bytes = vxtest::ReadFileBytes(work_.file(name));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
  }
}

TEST_F(RwbPlugins, RequestsForPluginBlocksAreNotImplemented) {
  InFolder in(work_.path());
  RwbxPluginManager* manager = nullptr;
  ASSERT_EQ(CreateRwbxPluginManager(OMVL_GetMemoryManager(), g_mwLog, &manager), 0u);
  // A marker address that is compared but never dereferenced: a refused open must leave the
  // caller's pointer as it was.
  auto* const untouched = reinterpret_cast<VIMLIB::RwbxRWBlock*>(0x1234);
  VIMLIB::RwbxRWBlock* block = untouched;
  _EXTERNAL_ERROR error;
  // The error is filled with a pattern first, so the comparison with zeros proves that the refused
  // call cleared the whole structure.
  std::memset(&error, 0x5A, sizeof error);
  EXPECT_EQ(manager->OpenRWBlock(VDDK_PLUGIN_ID, "x", 0, &block, &error), JRV_E_NOT_IMPLEMENTED);
  EXPECT_EQ(block, untouched);
  const std::vector<uint8_t> zero(sizeof error, 0);
  EXPECT_EQ(std::memcmp(&error, zero.data(), sizeof error), 0);
  manager->Destroy();
  EXPECT_NE(
      PluginLog().find("open rwblock: unknown plugin id {851ff447-dc77-4a63-b177-16b4cad2a900}"),
      std::string::npos);
}

TEST_F(RwbPlugins, CreationFailures) {
  RwbxPluginManager* manager = nullptr;
  // The memory manager and the output pointer are both required; leaving out either one is a bad
  // parameter, not a lack of memory.
  EXPECT_EQ(CreateRwbxPluginManager(nullptr, g_mwLog, &manager), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CreateRwbxPluginManager(OMVL_GetMemoryManager(), g_mwLog, nullptr),
            JRV_E_BAD_PARAMETER);
  FailingMemory none;
  EXPECT_EQ(CreateRwbxPluginManager(&none, g_mwLog, &manager), JRV_E_NO_MEMORY);
  // The failed creation leaves no half-built manager in the caller's pointer.
  EXPECT_EQ(manager, nullptr);
  EXPECT_EQ(CreateRwbxMemoryManager(&none, g_mwLog), nullptr);
  EXPECT_EQ(CreateRwbxLogManager(&none, g_mwLog), nullptr);
}

TEST_F(RwbPlugins, CountingMemoryManagerReportsItsFigures) {
  OMVL::CMemoryManager* base = OMVL_GetMemoryManager();
  RwbxMemoryManager* mm = CreateRwbxMemoryManager(base, g_mwLog);
  ASSERT_NE(mm, nullptr);
  void* first = mm->Malloc(100);
  void* second = mm->Malloc(50);
  ASSERT_TRUE(first && second);
  std::memset(first, 1, 100);
  mm->Free(first);
  // Freeing null is allowed and not counted, so the report shows one Free for the two calls.
  mm->Free(nullptr);
  // Destroy writes the figures but does not release blocks that are still out.
  mm->Destroy();
  // The block still out is the test's to give back, head and all.
  base->Free(static_cast<uint8_t*>(second) - 8);
  // Peak 100 + 50 = 150 and leak 150 - 100 = 50: the figures count the requested bytes without the
  // heads. Kilobytes are whole numbers, so 150 bytes show as 0.
  EXPECT_NE(PluginLog().find("Peak usage 0 Kb (150 bytes), leak 50 bytes\nMaxRequest 0 Kb (100 "
                             "bytes)\n  Malloc:  2\n  Free:    1\n"),
            std::string::npos)
      << PluginLog();

  // Without a log it only passes the calls on.
  RwbxMemoryManager* plain = CreateRwbxMemoryManager(base, nullptr);
  void* p = plain->Malloc(10);
  plain->Free(p);
  plain->Destroy();
}

TEST_F(RwbPlugins, LogKeepsTheFirstError) {
  RwbxLogManager* log = CreateRwbxLogManager(OMVL_GetMemoryManager(), g_mwLog);
  ASSERT_NE(log, nullptr);
  _EXTERNAL_ERROR e;
  // The pattern makes sure that the zero code read next was written by GetError and was not there
  // by chance.
  std::memset(&e, 0x77, sizeof e);
  log->GetError(&e);
  EXPECT_EQ(e.code, 0u) << "nothing stored: all zero";
  const _GUID source = VDDK_PLUGIN_ID;
  log->AddError(source, 5, "a.cpp", 10, "first", nullptr, 0);
  // The first error stays until it is cleared, so this one does not replace it.
  log->AddError(source, 6, nullptr, 0, "second", nullptr, 0);
  log->GetError(&e);
  EXPECT_EQ(e.code, 5u);
  EXPECT_STREQ(e.description, "first");
  EXPECT_EQ(std::memcmp(&e.subsystem, &source, sizeof source), 0);
  // Clearing makes room again; the next error added becomes the stored one.
  log->ClearError();
  log->AddError(source, 7, nullptr, 0, std::string(600, 'd').c_str(), nullptr, 0);
  log->GetError(&e);
  EXPECT_EQ(e.code, 7u);
  // The stored description is cut to 511 characters plus the terminator, out of the 600 passed in.
  EXPECT_EQ(std::strlen(e.description), 511u);
  // A null target is accepted and ignored.
  log->GetError(nullptr);
  log->Destroy();
  const std::string text = PluginLog();
  EXPECT_NE(text.find("==================== ERROR ===========================\n"
                      "subsystem:   {851ff447-dc77-4a63-b177-16b4cad2a900}\ncode:        "
                      "0x00000005\ndescription: first\nfile:        a.cpp\nline:        10\n"
                      "=======================================================\n"),
            std::string::npos)
      << text;
}

namespace {

// A plug-in block over bytes in memory, with or without the file action.
class MemoryBlock : public VIMLIB::RwbxRWBlock {
 public:
  // Each byte is its offset times 7, modulo 256. As 7 is odd, no value repeats within 256 bytes,
  // so a read from a slightly wrong offset is noticed.
  explicit MemoryBlock(bool fileAction) : bytes_(8192, 0), fileAction_(fileAction) {
    for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<uint8_t>(i * 7);
  }
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    // The range is checked before anything is copied, so a refused call leaves the buffer alone.
    // The error is one of OMVL's, which lets the tests see it mapped to the engine's own code.
    if (first * blockSize_ + count * blockSize_ > bytes_.size()) return OMVL::OMVL_E_BAD_PARAMETER;
    std::memcpy(buffer, bytes_.data() + first * blockSize_, count * blockSize_);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    if (first * blockSize_ + count * blockSize_ > bytes_.size()) return OMVL::OMVL_E_BAD_PARAMETER;
    std::memcpy(bytes_.data() + first * blockSize_, buffer, count * blockSize_);
    return 0;
  }
  uint32_t GetBlockSize() override { return blockSize_; }
  // The block size changes how the same 8192 bytes are counted: 16 blocks of 512 at first, 8192
  // blocks once it is 1.
  void SetBlockSize(uint32_t size) override { blockSize_ = size; }
  uint64_t GetNumberOfBlocks() override { return bytes_.size() / blockSize_; }
  uint32_t Close() override {
    ++closed;
    return 0;
  }
  uint32_t Reserved1() override { return 0; }
  uint32_t Reserved2() override { return 0; }
  // A null buffer just asks for the count; otherwise the buffer needs room for one identifier.
  uint32_t GetActions(_GUID* buffer) override {
    if (!fileAction_) return 0;
    if (buffer) buffer[0] = VIMLIB::FILE_ACTION_ID;
    return 1;
  }
  uint32_t DoAction(const _GUID&, uint32_t code, const void* in, uint32_t inLength, void*, uint32_t,
                    uint32_t*) override {
    lastCode = code;
    // An input of exactly eight bytes is taken as the size; any other length leaves lastSize as it
    // was.
    if (inLength == 8) std::memcpy(&lastSize, in, 8);
    return 0;
  }

  int closed = 0;
  uint32_t lastCode = 0;
  uint64_t lastSize = 0;
  std::vector<uint8_t> bytes_;

 private:
  bool fileAction_;
  uint32_t blockSize_ = 512;
};

// Hands out one block that it does not own. Both live on the test's stack, which is why Destroy
// does nothing.
class OneBlockManager : public RwbxPluginManager {
 public:
  explicit OneBlockManager(MemoryBlock* block) : block_(block) {}
  void Destroy() override {}
  uint32_t GetNumberOfPlugins() override { return 1; }
  const _GUID* GetPluginId(uint32_t) override { return &VDDK_PLUGIN_ID; }
  uint32_t OpenRWBlock(const _GUID& plugin, const char* connection, uint32_t flags,
                       VIMLIB::RwbxRWBlock** out, _EXTERNAL_ERROR*) override {
    // The arguments are recorded before the identifier is checked, so a refused open leaves its
    // trace as well.
    lastConnection = connection;
    lastFlags = flags;
    if (std::memcmp(&plugin, &VDDK_PLUGIN_ID, sizeof plugin) != 0) return JRV_E_NOT_IMPLEMENTED;
    *out = block_;
    return 0;
  }
  std::string lastConnection;
  // Starts at a value that no open in these tests passes, so both 0 and 1 show that the call was
  // made.
  uint32_t lastFlags = 99;

 private:
  MemoryBlock* block_;
};

// The plug-in identifier stands in braces, and the text after the colon is handed to the plug-in
// as its connection string.
const char kPath[] = "plugin://{851FF447-DC77-4A63-B177-16B4CAD2A900}:disk-7";

}  // namespace

TEST(RwbxFile, TransfersAtThePositionWithoutMovingIt) {
  MemoryBlock block(false);
  OneBlockManager manager(&block);
  CNAFile* file = CreateRwbxFile(&manager);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetFileSize(), 0u);
  uint8_t b[4];
  // Until a file is open, transfers and size changes are refused, while the size query above
  // simply answers 0.
  EXPECT_EQ(file->ReadFile(b, 4), JRV_E_BAD_PARAMETER) << "closed";
  EXPECT_EQ(file->SetFileSize(5), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(file->OpenCreateFile(nullptr, 1, NAFILE_READ, 0), JRV_E_BAD_PARAMETER);
  ASSERT_EQ(file->OpenCreateFile(kPath, 1, NAFILE_READ, 0), 0u);
  EXPECT_EQ(manager.lastConnection, "disk-7");
  EXPECT_EQ(manager.lastFlags, 1u) << "read-only without the write bit";
  EXPECT_EQ(file->OpenCreateFile(kPath, 1, NAFILE_READ, 0), JRV_E_BAD_PARAMETER) << "already open";
  EXPECT_EQ(file->GetFileSize(), 8192u) << "one-byte blocks";

  // Byte 10 holds 10 * 7 = 70. Reading does not advance the position, so both reads return the
  // same four bytes, and a caller who reads on has to move the pointer itself.
  file->SetFilePointer(10);
  uint8_t first[4], second[4];
  ASSERT_EQ(file->ReadFile(first, 4), 0u);
  ASSERT_EQ(file->ReadFile(second, 4), 0u);
  EXPECT_EQ(std::memcmp(first, second, 4), 0);
  EXPECT_EQ(first[0], static_cast<uint8_t>(70));
  EXPECT_EQ(file->GetFilePointer(), 10u);
  // The Ex calls take their own offset and leave the file position at 10. Byte 4096 holds 28672
  // modulo 256, which is 0.
  ASSERT_EQ(file->ReadFileEx(first, 4, 4096), 0u);
  EXPECT_EQ(first[0], static_cast<uint8_t>(4096 * 7));
  EXPECT_EQ(file->GetFilePointer(), 10u);
  const uint8_t data[2] = {0xAB, 0xCD};
  ASSERT_EQ(file->WriteFileEx(data, 2, 100), 0u);
  EXPECT_EQ(block.bytes_[100], 0xAB);
  // Position 10 plus 9000 bytes runs past the 8192, so the block refuses before copying. That
  // matters here, because the buffer holds just four bytes.
  EXPECT_EQ(file->ReadFile(first, 9000), JRV_E_BAD_PARAMETER) << "the block's error, mapped";
  EXPECT_EQ(file->SetFileSize(4), 0u) << "no file action: nothing to do";
  EXPECT_EQ(block.lastCode, 0u);
  EXPECT_EQ(file->GetMaxFileSize(), ~uint64_t{0});
  EXPECT_EQ(file->GetMediaSize(), 0u);
  EXPECT_EQ(file->CloseFile(), 0u);
  EXPECT_EQ(block.closed, 1);
  // Closing also puts the position back from 10 to 0.
  EXPECT_EQ(file->GetFilePointer(), 0u);
  EXPECT_EQ(file->GetMaxFileSize(), ~uint64_t{0});
  // CreateRwbxFile leaves the file to its caller to delete, and this has to happen while the
  // manager and the block still exist.
  delete file;
}

TEST(RwbxFile, SizeGoesThroughTheFileAction) {
  MemoryBlock block(true);
  OneBlockManager manager(&block);
  // Declared after the block and the manager, so it is destroyed first. The file is still open at
  // the end of this test and refers to both.
  RwbxFile file(&manager);
  ASSERT_EQ(file.OpenCreateFile(kPath, 2, NAFILE_WRITE, 0), 0u);
  // With the write flag the read-only bit is not set, so the plug-in gets 0 instead of 1.
  EXPECT_EQ(manager.lastFlags, 0u);
  // The new size travels as an eight-byte value with action code 2.
  EXPECT_EQ(file.SetFileSize(123456), 0u);
  EXPECT_EQ(block.lastCode, 2u);
  EXPECT_EQ(block.lastSize, 123456u);
}

TEST(RwbxFile, UnknownPluginsAndBadLocations) {
  MemoryBlock block(false);
  OneBlockManager manager(&block);
  RwbxFile file(&manager);
  // The identifier is well formed but not the one the manager serves, so the manager's own error
  // comes back and the file stays closed, with size 0.
  EXPECT_EQ(
      file.OpenCreateFile("plugin://{00000000-0000-0000-0000-000000000001}:x", 1, NAFILE_READ, 0),
      JRV_E_NOT_IMPLEMENTED);
  EXPECT_EQ(file.GetFileSize(), 0u);
  // Text that cannot be read as an identifier fails as well; the test does not fix which error it
  // gives.
  EXPECT_NE(file.OpenCreateFile("plugin://{not a guid", 1, NAFILE_READ, 0), 0u);
}

TEST(VolumeGate, RefusesEveryDriveAndSnapshotsDoNotExist) {
  VEGate* gate = CreateVEGate();
  ASSERT_NE(gate, nullptr);
  // The handle pointer is optional: the refusal is the same with and without it.
  EXPECT_EQ(gate->AddToShared("d", nullptr, nullptr), JRV_E_NOT_IMPLEMENTED);
  uint32_t id = 5;
  EXPECT_EQ(gate->AddToShared("d", nullptr, &id), JRV_E_NOT_IMPLEMENTED);
  // A refused drive overwrites the caller's 5 with the no-handle value, and passing that value to
  // RemoveFromShared is allowed.
  EXPECT_EQ(id, kVEGateNoHandle);
  gate->RemoveFromShared(id);
  gate->Destroy();
  // Two small kinds and the largest 32-bit value all get the same answer.
  for (uint32_t kind : {0u, 1u, 0xFFFFFFFFu}) EXPECT_EQ(IsVssSupported(kind), 0u);
  EXPECT_EQ(VSS_Initialize(0), 0u);
  VSS_DeInitialize(0);
  EXPECT_EQ(VSS_CreateVolumeRWBlock(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr),
            JRV_E_BAD_PARAMETER);
  // The lookup and the release both accept null arguments; the lookup then returns null.
  EXPECT_EQ(VSS_GetVolumeRWBlock(nullptr, nullptr), nullptr);
  VSS_DeReferenceVolumeRWBlock(nullptr, nullptr);
}
