// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the restart record check that runs at every start: the
// input is a disk image (testsupport/fuzz/fuzzimage.h) whose sector 0 may
// hold a restart record and whose first track, GPT gap and tail are the
// areas the record may name or take. The disk goes through the
// partition-table library into the engine's disk model, as a scan builds
// it; the restart saver binds to it (adopting a record, or finding free
// areas) and everything it answers from the disk is read back: the
// operation, the plan, the identity and the restart data. With option bit
// 1 it then does what a restart or the next operation does: an adopted
// record is stopped, else a record is started, written, read and stopped
// (the writes stay in the image's overlay). What must hold: no crash, no
// read or write outside the disk.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/stub1/fuzz/diskmodel_fuzz.h"
#include "engine/stub1/model/disk/restartsaver.h"

namespace {

constexpr uint8_t kOptionWrite = 0x02;
// The restart data read back, at most.
constexpr uint64_t kMaxDataRead = 64 * 1024;

// Everything the saver answers from what the disk holds.
void ReadBack(CJrvRestartSaver& saver) {
  OperationInfo info{};
  saver.GetOperationInfo(&info);
  saver.RecordedOperation(&info);
  uint8_t plan[kRestartPlanSize];
  saver.GetPlan(plan, sizeof plan);
  uint8_t identity[512];
  saver.GetIdentity(identity, sizeof identity);
  uint64_t space = 0, size = 0;
  saver.QueryDataSpace(&space);
  saver.GetDataSize(&size);
  std::vector<uint8_t> buffer(4096);
  for (uint64_t at = 0; at < std::min(size, kMaxDataRead); at += buffer.size()) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size - at));
    if (saver.ReadData(at, n, buffer.data()) != 0) break;
  }
  saver.AreaOverlaps(0, 63);
  saver.CheckInternalState();
}

void Exercise(CJrvRestartSaver& saver, bool write) {
  ReadBack(saver);
  if (!write) return;
  if (saver.IsRunning()) {
    saver.Stop();
    return;
  }
  OperationInfo info{};
  info.kind = OPERATION_MOVE;
  if (saver.SetOperationInfo(&info) != 0 || saver.Start() != 0) return;
  uint64_t space = 0;
  if (saver.QueryDataSpace(&space) == 0 && space >= 512 && saver.AllocData(512) == 0) {
    uint8_t sector[512];
    std::memset(sector, 0xA5, sizeof sector);
    saver.WriteData(0, sizeof sector, sector);
    saver.ReadData(0, sizeof sector, sector);
  }
  ReadBack(saver);
  saver.Stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, diskmodelfuzz::kMaxSectors);
  if (image.bytes() < 64 * 512) return 0;
  diskmodelfuzz::Model model(&image, "restartsaver-fuzz");
  CDisk* disk = model.disk();
  if (!disk) return 0;
  CJrvRestartSaver saver;
  if (saver.Init(disk) == 0) Exercise(saver, (image.options() & kOptionWrite) != 0);
  return 0;
}
