// SPDX-License-Identifier: GPL-2.0-or-later
// Test doubles and image helpers shared by the library's tests: RW blocks
// over host files and memory, a restart saver and a message handler that
// record what the library does with them, temporary folders, and running
// the outside tools that make and check reference volumes.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "testsupport/tempdir.h"

namespace OMVL {
class CMemoryManager;
class CStrings;
class CTime;
}  // namespace OMVL

namespace omvltest {

// The host services the tests lend the library (testservices.cpp).
OMVL::CMemoryManager* Mm();
OMVL::CStrings* Strings();
OMVL::CTime* Time();

using vxtest::TempDir;

// Runs a command through /bin/sh; answers its exit status (-1 when it could
// not run). Standard output and error go to `output` when given.
int Run(const std::string& command, std::string* output = nullptr);
bool HaveTool(const std::string& name);
std::string Quote(const std::string& s);

// A sparse file of exactly `bytes` bytes (existing content is kept up to
// that size).
bool MakeSparseFile(const std::string& path, uint64_t bytes);
bool ReadFileRange(const std::string& path, uint64_t offset, uint64_t length,
                   std::vector<uint8_t>* out);
bool WriteFileRange(const std::string& path, uint64_t offset, const void* data, size_t length);
// The same result as WriteFileRange, but blocks that already hold these
// bytes (a hole of a sparse file where the data are zeros, say) are not
// written: restoring a disk between crash cuts then writes only what the
// cut changed.
bool WriteChangedRange(const std::string& path, uint64_t offset, const void* data, size_t length);
// A 64-bit hash of a byte range of a file (0 when it cannot be read), to
// tell whether the range changed within one run, or whether two ranges
// hold the same bytes: four lanes of 8-byte words, each mixed by a
// multiply and a rotation, over the range's blocks that hold data, so that
// the crash tests that hash a whole disk after every cut are not held up.
uint64_t HashFileRange(const std::string& path, uint64_t offset, uint64_t length);
// Fills a range with a pattern that differs in every 512-byte sector.
bool FillPattern(const std::string& path, uint64_t offset, uint64_t length, uint32_t seed);

// Simulated power loss: the first `writesAllowed` writes pass, every later
// write and read fails (the machine is gone). Shared by blocks and savers,
// so the cut can fall between any two writes of either.
//
// With keepUnflushed, file blocks also note what each write overwrote
// until their next flush, and their flushes count as writes (a cut may
// fall just before one): a disk that loses power may lose any write it
// was not told to make durable, and LoseUnflushed puts such writes back.
// Saver writes count as durable at once (the harder case for a record).
//
// The same counter can instead make one write fail (FailOnce: the disk
// reports an error for that write and takes the later ones) or every
// write from there on (FailForever: a disk that went read-only, or a full
// file system under an image); reads go on working in both.
//
// Apart from the writes, the file blocks' flushes can be counted and one
// of them fail (flushFault): once, every write kept (FailOnce), or with
// the writes of its file since the last flush that succeeded lost, as
// Linux loses dirty pages after a failed flush (LoseWrites: the old bytes
// are put back at the failure); later flushes succeed.
struct FaultPlan {
  enum class Fault { PowerLoss, FailOnce, FailForever };
  enum class FlushFault { None, FailOnce, LoseWrites };
  int64_t writesAllowed = -1;  // -1: no fault
  Fault fault = Fault::PowerLoss;
  uint64_t writes = 0;
  bool tripped = false;
  bool keepUnflushed = false;
  FlushFault flushFault = FlushFault::None;
  int64_t failingFlush = -1;  // 0-based; -1: flushes are only counted
  uint64_t flushes = 0;       // counted while flushFault is set
  bool flushFailed = false;
  // Whether the file blocks note what each write overwrites.
  bool NotesUnflushed() const {
    return keepUnflushed || (flushFault == FlushFault::LoseWrites && !flushFailed);
  }
  // Counts a flush: whether it is the one that fails.
  bool FlushFails();
  struct Unflushed {
    std::string path;
    uint64_t offset;
    std::vector<uint8_t> old;
  };
  std::vector<Unflushed> unflushed;
  bool AllowWrite();
  bool AllowRead() const { return !tripped || fault != Fault::PowerLoss; }
  // A flush after the fault: a machine that is gone or a disk that fails
  // every write does not flush; one failed write does not stop it.
  bool AllowFlush() const { return !tripped || fault == Fault::FailOnce; }
  // Undoes the unflushed writes that `lost` picks (by index, oldest
  // first), newest first; one that a later kept write overlaps stays.
  // Answers how many were undone.
  size_t LoseUnflushed(const std::function<bool(size_t)>& lost);
  void Reset() {
    writesAllowed = -1;
    writes = 0;
    tripped = false;
    flushes = 0;
    flushFailed = false;
    unflushed.clear();
  }
};

// An RW block over a window of a host file. Block addresses are relative
// to the window start and wrap like the engine's windows; by default a
// transfer must stay inside the window, but a move addresses its target
// outside the window and sets bounded(false): then it must stay inside the
// file.
class FileBlock : public OMVL::CRWBlock {
 public:
  FileBlock(const std::string& path, uint64_t firstByte = 0, uint64_t length = 0,
            uint32_t sectorSize = 512, bool readOnly = false);
  virtual ~FileBlock();
  FileBlock(const FileBlock&) = delete;
  FileBlock& operator=(const FileBlock&) = delete;

  bool ok() const { return m_fd >= 0; }
  void setBounded(bool bounded) { m_bounded = bounded; }
  void setFaults(FaultPlan* plan) { m_faults = plan; }
  void setSyncOnFlush(bool sync) { m_sync = sync; }
  // Whether the block tells its file to a bulk copy that reads ahead on a
  // thread of its own (RWBLOCK_IOCTL_HOST_FILE); on by default.
  void setTellsHostFile(bool tells) { m_tellsHost = tells; }
  // The file is the disk: the block tells where its window starts, as a
  // window of a disk does, unless told not to (a block that does not know).
  void setTellsDiskStart(bool tells) { m_tellsStart = tells; }
  uint64_t readCalls = 0, writeCalls = 0, flushCalls = 0, bytesRead = 0, bytesWritten = 0;
  std::vector<std::pair<uint64_t, uint64_t>> writes;  // file offset and length of each write

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override { return m_length / m_blockSize; }
  uint32_t Flush() override;
  bool IsReadOnly() const override { return m_readOnly; }
  uint32_t GetSectorSize() const override { return m_sectorSize; }
  uint32_t IoControl(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                     uint32_t* returned) override;

 private:
  uint32_t Locate(uint64_t first, uint32_t count, uint64_t* offset, uint64_t* bytes) const;

  int m_fd = -1;
  std::string m_path;
  uint64_t m_start, m_length, m_fileSize = 0;
  uint32_t m_sectorSize, m_blockSize;
  bool m_readOnly, m_bounded = true, m_sync = false, m_tellsStart = true, m_tellsHost = true;
  FaultPlan* m_faults = nullptr;
};

// An RW block over memory, for volumes built by the tests themselves.
class MemBlock : public OMVL::CRWBlock {
 public:
  explicit MemBlock(uint64_t bytes, uint32_t sectorSize = 512, bool readOnly = false);
  virtual ~MemBlock() = default;
  std::vector<uint8_t> data;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override { return data.size() / m_blockSize; }
  bool IsReadOnly() const override { return m_readOnly; }
  uint32_t GetSectorSize() const override { return m_sectorSize; }

 private:
  uint32_t m_sectorSize, m_blockSize;
  bool m_readOnly;
};

// A restart saver that keeps its data in memory and behaves as the
// engine's does: data can be reserved only while running, reserving keeps
// whatever bytes the area held, and the data size it reports after a
// reboot is the one recorded at the last reservation.
class MemSaver : public OMVL::IRestartSaver {
 public:
  explicit MemSaver(uint64_t capacity = 1 << 20);
  virtual ~MemSaver() = default;

  bool IsRunning() override { return running > 0; }
  uint32_t Start() override;
  uint32_t Stop() override;
  uint32_t QueryDataSpace(uint64_t* bytes) override;
  uint32_t AllocData(const uint64_t& bytes) override;
  uint32_t FreeData() override;
  uint32_t GetDataSize(uint64_t* bytes) override;
  uint32_t ReadData(const uint64_t& offset, uint32_t length, void* buffer) override;
  uint32_t WriteData(const uint64_t& offset, uint32_t length, void* buffer) override;

  // What the engine's saver looks like after the machine restarted.
  void SimulateReboot();
  void setFaults(FaultPlan* plan) { m_faults = plan; }

  int running = 0;
  uint64_t capacity, dataSize = 0, recordedDataSize = 0;
  std::vector<uint8_t> area;
  uint64_t writeCalls = 0;
  // The fault plan's index of each of this saver's writes (when a plan is
  // set): where a record lands among the disk's writes.
  std::vector<uint64_t> writeAt;

 private:
  FaultPlan* m_faults = nullptr;
};

// A message handler that records progress and texts and can ask to stop.
class TestMessage : public OMVL::IMessage {
 public:
  virtual ~TestMessage() = default;
  uint32_t OpenBar(const char* format, ...) override;
  uint32_t CloseBar() override { return 0; }
  uint32_t NewProgress(uint32_t flags, const uint64_t& maximum, const char* format, ...) override;
  uint64_t GetMax() override { return max; }
  void SetPos(const uint64_t& position) override { pos = position; }
  uint64_t GetPos() override { return pos; }
  void StepIt(const uint64_t& step) override {
    pos += step;
    ++steps;
  }
  uint32_t GetPercent() override { return max ? static_cast<uint32_t>(pos * 100 / max) : 0; }
  uint32_t PutMessage(OMVL::MsgType type, const char* format, ...) override;
  uint32_t MessageBox(uint32_t boxType, const char* format, ...) override;
  uint32_t SyncRequest(uint32_t, void*) override { return 0; }
  bool IsBreak(bool reset) override;

  uint64_t max = 0, pos = 0, steps = 0;
  uint32_t progressCalls = 0;
  std::vector<std::string> texts;
  int64_t breakAfter = -1;  // answer true from this many IsBreak calls on
  uint64_t breakChecks = 0;
};

}  // namespace omvltest
