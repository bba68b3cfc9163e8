// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the work after a restart that every start runs: the
// input is a disk image (testsupport/fuzz/fuzzimage.h) whose sector 0 may
// hold a restart record, whose first track, GPT gap and tail hold the
// record's areas and whose partitions are what the record speaks of. The
// disk goes through the partition-table library into the engine's disk
// model, as a scan builds it; the restart work walks the computer's disks
// as a start does: it repairs the GPT's copies, checks the record against
// the disk, asks the host question 4 and finishes or undoes what the
// record describes (the writes stay in the image's overlay), or mends the
// Mac volumes a cut resize left marked. Option bits 0-1 are the host's
// answer: 0 undo, 1 continue, 2 leave the record, 3 a host that has not
// said how to answer. What must hold: no crash, no read or write outside
// the disk, and a question of its own size that asks of a known kind.
#include <cstdint>
#include <cstdlib>

#include "engine/api/restartquestion.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/fuzz/diskmodel_fuzz.h"
#include "engine/stub1/restart/restarthost.h"
#include "engine/stub1/restart/restartwork.h"

namespace {

constexpr uint8_t kOptionAnswer = 0x03;
constexpr int32_t kNoHostAnswers = 3;

int32_t g_answer = 2;

// The question the work asks: a block of its size (a cut restore's is
// the longer one that names its archive and sectors), the disk the model
// numbered, a kind the question knows.
int32_t Answer(uint32_t code, void* data) {
  if (code != RESTART_QUESTION || !data) std::abort();
  const auto* q = static_cast<const _RESTART_QUESTION*>(data);
  const uint32_t kind = q->kind;
  const uint32_t size =
      kind == RESTART_KIND_RESTORE ? sizeof(_RESTART_RESTORE_QUESTION) : sizeof *q;
  if (q->size != size || (kind > RESTART_KIND_RESTORE && kind != RESTART_KIND_ACTION)) std::abort();
  return g_answer;
}

// The host of the work over one model: a root without steps, whose model
// is the input's computer. Building the engine anew is left out: the
// model goes with the input.
class Host final : public IRestartHost {
 public:
  Host(CComputer* comp, bool answers) : m_comp(comp), m_answers(answers) {}
  IRestartHost* ParentStep() override { return nullptr; }
  IRestartHost* NextStep() override { return nullptr; }
  _STUBACTION* GetActionList() const override { return nullptr; }
  bool IsSupersededByNextStep(_STUBACTION*) override { return false; }
  CComputer* GetComputer() override { return m_comp; }
  CBaseObj* GetObjByID(const ObjID_tag*, int, PtrsList<CDisk>*) override { return nullptr; }
  IRestartHost* StepOf(CDisk*) override { return this; }
  int GetActionObjects(_STUBACTION*, CBaseObj**, CBaseObj**, int*, PtrsList<CBaseObj>*,
                       int) override {
    return 0;
  }
  FDISK::IFDiskManager* GetFDiskManager() const override { return nullptr; }
  bool IsVirtual() const override { return false; }
  int IsForcePhysical() const override { return m_forced; }
  void SetForcePhysical(int on) override { m_forced = on; }
  JRV_STATUS ActCodes(int32_t, void*, uint32_t) override { return JRV_E_NOT_SUPPORTED; }
  bool IsActSupportSafeBreak(int32_t, const void*, uint32_t) override { return false; }
  JRV_STATUS LogAction(int32_t, const void*, uint32_t, uint32_t, int) override { return JRV_OK; }
  JRV_STATUS FlushLogs() override { return JRV_OK; }
  bool HasHostAnswers() override { return m_answers; }
  void RunPostOperationFixUps() override {}
  void RebuildEngine() override {}
  JRV_STATUS RestoreToItselfAfterRestart(CPartition*, const polder::imgref_*,
                                         const char*) override {
    return JRV_E_NOT_SUPPORTED;
  }

 private:
  CComputer* m_comp;
  bool m_answers;
  int m_forced = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::SparseImage image(data, size, diskmodelfuzz::kMaxSectors);
  if (image.bytes() < 64 * 512) return 0;
  diskmodelfuzz::Model model(&image, "restartwork-fuzz");
  CComputer* comp = model.computer();
  if (!comp) return 0;
  CritAns = Answer;
  g_answer = image.options() & kOptionAnswer;
  Host host(comp, g_answer != kNoHostAnswers);
  CRestartWork(host).Run(nullptr);
  return 0;
}
