// SPDX-License-Identifier: GPL-2.0-or-later
// One partition backup (274) or restore (272) through the engine's front
// door, as a host runs it: the engine started on the disks named in
// VANTRYX_DISKS, the action recorded in a step and the step applied.
// tools/bench_backup.sh times it next to ntfsclone. Usage:
//   vantryx-bench-backup WORK backup START_SECTOR ARCHIVE LEVEL
//   vantryx-bench-backup WORK restore START_SECTOR ARCHIVE
// START_SECTOR names the partition of the first disk; WORK holds the
// engine's working folder and logs. Prints one line for scripts:
// "result=0x0 action_seconds=S maxrss_kib=K read_bytes=R written_bytes=W
// record_read_bytes=P": R and W the kernel's count of the bytes the real
// run (the step's apply) read and wrote through system calls
// (/proc/self/io: the disk's, the archive's and the logs'), P the bytes
// the recording read (a backup's size prediction samples the volume).
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_manager.h"
#include "engine/api/actblocks_parthandle.h"
#include "engine/api/actcodes.h"
#include "engine/api/stubinitparams.h"
#include "engine/stub1/manager/stubentry.h"
#include "mirel/errorcodes.h"

namespace {

uint32_t Act(uint64_t man, ActCode code, void* block, uint32_t length) {
  return stubAct(man, Code(code), block, length);
}

// Every question the engine asks in a benchmark is answered yes: the run
// is unattended and its disks are the benchmark's own images.
int32_t AnswerYes(uint32_t /*question*/, void* /*parameter*/) { return 1; }

uint32_t StartEngine(const std::string& work) {
  const std::string logs = work + "logs/";
  mkdir(work.c_str(), 0700);
  mkdir(logs.c_str(), 0700);
  std::string folder = work;
  Act(0, ActCode::setCurrentDirectory, folder.data(), static_cast<uint32_t>(folder.size() + 1));
  static STUB_INIT_PARAMS params{};
  params.logNameSuffix = "";
  std::snprintf(params.logsDirectory, sizeof params.logsDirectory, "%s", logs.c_str());
  if (const uint32_t rc = stubInit(0, &params); rc != 0) return rc;
  auto* callback = &AnswerYes;
  return Act(0, ActCode::setCritAns, reinterpret_cast<void*>(callback), sizeof(void*));
}

// The partition of the first disk that starts at `start`, as `man` sees it.
uint64_t PartitionAt(uint64_t man, uint64_t start) {
  PCHandle__ computer{};
  if (Act(man, ActCode::buildPcHandle, &computer, sizeof computer) != 0 || computer.diskCount == 0)
    return 0;
  _PARTITION_HANDLE_QUERY query{};
  query.start = start;
  query.diskHandle = computer.disks[0];
  if (Act(man, ActCode::getPartitionHandle, &query, sizeof query) != 0) return 0;
  return query.partHandle;
}

// The backup block: the archive path right after the fixed part.
std::vector<uint8_t> BackupBlock(uint64_t source, const std::string& archive, uint32_t level) {
  std::vector<uint8_t> bytes(sizeof(_BACKUP_INFO) + archive.size() + 1, 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(bytes.data());
  info->length = static_cast<uint32_t>(bytes.size());
  info->sourceHandle = source;
  info->compression = level;
  info->splitSize = 0xFFFFFFFFu;  // one file
  std::memcpy(bytes.data() + sizeof(_BACKUP_INFO), archive.c_str(), archive.size() + 1);
  return bytes;
}

// The archive listed by its file name; its handle, 0 when it did not open.
uint64_t ListArchive(const std::string& archive) {
  const size_t at = offsetof(_GET_ARCHIVE_HANDLE, names);
  // No index file: an empty name, then the archive's.
  std::vector<uint8_t> bytes(at + 1 + archive.size() + 1, 0);
  auto* request = reinterpret_cast<_GET_ARCHIVE_HANDLE*>(bytes.data());
  request->length = static_cast<uint32_t>(bytes.size());
  std::memcpy(bytes.data() + at + 1, archive.c_str(), archive.size() + 1);
  if (Act(0, ActCode::getArchiveHandle, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0)
    return 0;
  return request->archive;
}

// The kernel's count of the bytes this process read ("rchar") or wrote
// ("wchar") through system calls.
uint64_t IoCount(const std::string& key) {
  std::ifstream in("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  while (in >> name >> value)
    if (name == key + ":") return value;
  return 0;
}

// The bytes the real run (the step's apply) read and wrote.
struct RunBytes {
  uint64_t read = 0, written = 0;
};

// Records the action in a new step and applies the step: the replay is
// the real run. Recording a backup predicts its archive's size from a
// sample of the volume's runs, which it reads; `applied` counts only the
// apply.
uint32_t RunInStep(uint64_t start, const std::string& archive, bool backup, uint32_t level,
                   RunBytes* applied) {
  _STEP_HANDLE step{};
  if (const uint32_t rc = Act(0, ActCode::openStep, &step, sizeof step); rc != 0) return rc;
  const uint64_t part = PartitionAt(step.handle, start);
  if (part == 0) return JRV_E_BAD_PARAMETER;
  uint32_t rc = 0;
  if (backup) {
    std::vector<uint8_t> block = BackupBlock(part, archive, level);
    rc = Act(step.handle, ActCode::backup, block.data(), static_cast<uint32_t>(block.size()));
  } else {
    const uint64_t listed = ListArchive(archive);
    if (listed == 0) return JRV_E_INVALID_ARCHIVE;
    // The fixed part and a reference's first byte: the archive is named
    // by its handle.
    std::vector<uint8_t> block(sizeof(_RESTORE_INFO) + 1, 0);
    auto* info = reinterpret_cast<_RESTORE_INFO*>(block.data());
    info->length = static_cast<uint32_t>(block.size());
    info->targetHandle = part;
    info->archiveHandle = listed;
    rc = Act(step.handle, ActCode::restore, block.data(), static_cast<uint32_t>(block.size()));
  }
  if (rc != 0) return rc;
  const uint64_t read0 = IoCount("rchar"), written0 = IoCount("wchar");
  rc = Act(step.handle, ActCode::applyStep, nullptr, 0);
  applied->read = IoCount("rchar") - read0;
  applied->written = IoCount("wchar") - written0;
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const bool backup = argc == 6 && std::strcmp(argv[2], "backup") == 0;
  const bool restore = argc == 5 && std::strcmp(argv[2], "restore") == 0;
  if (!backup && !restore) {
    std::fprintf(stderr, "usage: %s WORK backup START ARCHIVE LEVEL | WORK restore START ARCHIVE\n",
                 argv[0]);
    return 2;
  }
  std::string work = argv[1];
  if (work.back() != '/') work += '/';
  const uint64_t start = std::strtoull(argv[3], nullptr, 10);
  const uint32_t level = backup ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)) : 0;

  uint32_t rc = StartEngine(work);
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t read0 = IoCount("rchar");
  RunBytes applied;
  if (rc == 0) rc = RunInStep(start, argv[4], backup, level, &applied);
  const uint64_t recordRead = IoCount("rchar") - read0 - applied.read;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stubDone();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "result=0x%x action_seconds=%.3f maxrss_kib=%ld read_bytes=%llu written_bytes=%llu "
      "record_read_bytes=%llu\n",
      rc, seconds, usage.ru_maxrss, static_cast<unsigned long long>(applied.read),
      static_cast<unsigned long long>(applied.written),
      static_cast<unsigned long long>(recordRead));
  return rc == 0 ? 0 : 1;
}
