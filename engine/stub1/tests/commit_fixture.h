// SPDX-License-Identifier: GPL-2.0-or-later
// Disks that the model commits: the scan fixture with writing allowed
// after the scan, the volume waits skipped, and the outside tools' verdicts
// on the result.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/volumes/volumetesthooks.h"
#include "engine/api/restartquestion.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/restart/restartwork.h"
#include "engine/stub1/tests/scan_fixture.h"

namespace vxcommit {

using vxscan::Sh;

// "sfdisk -d" reduced to number:start+size:type per partition.
inline std::string Dump(const std::string& image) {
  std::string text;
  for (const auto& p : vxscan::SfdiskDump(image))
    text += std::to_string(p.number) + ":" + std::to_string(p.start) + "+" +
            std::to_string(p.size) + ":" + p.type + (p.bootable ? "*" : "") + "\n";
  return text;
}

inline bool SfdiskClean(const std::string& image, std::string* text) {
  *text = Sh("sfdisk -V '" + image + "'");
  return text->find("No errors detected") != std::string::npos;
}

// sgdisk -v exits 0 on problems too: its text decides.
inline bool SgdiskClean(const std::string& image, std::string* text) {
  *text = Sh("sgdisk -v '" + image + "'");
  return text->find("No problems found") != std::string::npos;
}

// The restart work on `disk` as a started engine runs it, question 4
// reaching the host's callback `host`.
inline void RunRestartWork(CStubMan& man, CDisk* disk, CRITANS_PROC host) {
  const CRITANS_PROC saved = CritAns;
  CritAns = host;
  ExternCritAns = host;
  if (disk) CRestartWork(man).Run(disk);
  ExternCritAns = nullptr;
  CritAns = saved;
}

class CommitTest : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    compat::volumes::testhooks::SetPauseHook([](uint64_t) {});
  }

  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    compat::volumes::testhooks::ClearAll();
    ScanTest::TearDown();
  }

  // Scans the images (writing nothing) and allows the writes that follow;
  // writesLeft >= 0 lets only that many writes through.
  void ScanForWriting(const std::vector<std::string>& images, int64_t writesLeft = -1) {
    Scan(images);
    EXPECT_EQ(Writes(), 0u);
    for (auto* g : guards_) {
      g->failWrites = false;
      g->writesLeft = writesLeft;
      g->log = &writeLog_;
    }
    CBaseObj::m_writeEnable = 1;
  }

  // Ends the model and the disk table so that the tools see the images.
  void Finish() {
    CBaseObj::m_writeEnable = 0;
    Close();
  }

  // The program started again over the image, as a user starts it after a
  // cut or a failure, the host answering the restart question "continue":
  // what the restart record says was interrupted is finished. The question
  // reaches the host's callback as in a started engine.
  void StartAgain(const std::string& image) {
    const CRITANS_PROC answer = [](uint32_t code, void*) -> int32_t {
      return code == RESTART_QUESTION ? 1 : 0;
    };
    Scan({image}, false);
    RunRestartWork(*man_, Disk(0), answer);
    Finish();
  }

  // The partition that starts at `start` on the first disk of the model
  // read last, or none.
  CPartition* PartAt(uint64_t start) { return Disk(0) ? Disk(0)->GetPartByStart(start) : nullptr; }

  std::vector<std::pair<uint64_t, uint32_t>> writeLog_;
};

}  // namespace vxcommit
