// SPDX-License-Identifier: GPL-2.0-or-later
// Throughput of ITE_MoveFs over an image file (tools/bench_move.sh runs
// it next to dd). Usage:
//   omvl_bench_move fill IMAGE OFFSET_MIB SIZE_MIB
//   omvl_bench_move move IMAGE OFFSET_MIB SIZE_MIB SHIFT_MIB [saver]
//   omvl_bench_move volume IMAGE START_SECTOR SECTORS SHIFT_SECTORS saver|nosaver
// "move" moves every sector of the window (the raw switch), flushing the
// image to the disk at the end, and prints MiB/s. "volume" moves the
// volume's used clusters only, as a partition move does, and prints one
// line "seconds=S bytes=B writes=W flushes=F saverwrites=R" for scripts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/tests/testutil.h"

namespace {

struct Timed {
  uint32_t rc;
  double seconds;
};

// One move of the window [start, start + size) of the image by `shift`
// sectors, flushed to the disk, timed.
Timed TimedMove(omvltest::FileBlock* block, int64_t shift, uint32_t flags, bool withSaver,
                omvltest::MemSaver* saver) {
  block->setBounded(false);
  block->setSyncOnFlush(true);
  auto t0 = std::chrono::steady_clock::now();
  uint32_t rc = OMVL::ITE_MoveFs(block, omvltest::Mm(), omvltest::Strings(), omvltest::Time(),
                                 shift, flags, nullptr, withSaver ? saver : nullptr, nullptr);
  if (!rc) rc = block->Flush();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc) std::fprintf(stderr, "move failed: 0x%x\n", rc);
  return {rc, s};
}

int MoveVolume(int argc, char** argv) {
  if (argc < 7) return 2;
  const uint64_t start = std::strtoull(argv[3], nullptr, 10) * 512;
  const uint64_t size = std::strtoull(argv[4], nullptr, 10) * 512;
  const int64_t shift = std::strtoll(argv[5], nullptr, 10);
  const bool withSaver = std::strcmp(argv[6], "saver") == 0;
  omvltest::FileBlock block(argv[2], start, size);
  if (!block.ok()) return 1;
  omvltest::MemSaver saver;
  const Timed t = TimedMove(&block, shift, 0, withSaver, &saver);
  if (t.rc) return 1;
  std::printf("seconds=%.3f bytes=%llu writes=%llu flushes=%llu saverwrites=%llu\n", t.seconds,
              static_cast<unsigned long long>(block.bytesWritten),
              static_cast<unsigned long long>(block.writeCalls),
              static_cast<unsigned long long>(block.flushCalls),
              static_cast<unsigned long long>(saver.writeCalls));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s fill|move|volume IMAGE ... (see the top of bench_move.cpp)\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1], image = argv[2];
  const uint64_t MiB = 1 << 20;
  const uint64_t offset = std::strtoull(argv[3], nullptr, 10) * MiB;
  const uint64_t size = std::strtoull(argv[4], nullptr, 10) * MiB;
  if (mode == "fill") return omvltest::FillPattern(image, offset, size, 17) ? 0 : 1;
  if (mode == "volume") return MoveVolume(argc, argv);
  if (mode != "move" || argc < 6) return 2;
  const int64_t shift = std::strtoll(argv[5], nullptr, 10) * int64_t(MiB / 512);
  const bool withSaver = argc > 6 && std::strcmp(argv[6], "saver") == 0;

  omvltest::FileBlock block(image, offset, size);
  if (!block.ok()) return 1;
  omvltest::MemSaver saver;
  const Timed t = TimedMove(&block, shift, 1, withSaver, &saver);
  if (t.rc) return 1;
  std::printf("ITE_MoveFs%s: %.0f MiB in %.2f s = %.0f MiB/s (%llu writes, %llu flushes)\n",
              withSaver ? " with restart saver" : "", double(size) / MiB, t.seconds,
              double(size) / MiB / t.seconds, static_cast<unsigned long long>(block.writeCalls),
              static_cast<unsigned long long>(block.flushCalls));
  return 0;
}
