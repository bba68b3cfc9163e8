// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/fsckhfs/fsckrun.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "compat/fsckhfs/hostblock.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"

namespace vxfsck {
namespace {

// Turns the driver's progress into percentages for the reporter.
class ProgressSink : public OMVL::IMessage {
 public:
  explicit ProgressSink(Reporter* r) : m_r(r) {}
  virtual ~ProgressSink() = default;
  // Bars, messages and requests from the driver are accepted and dropped; only the position
  // reaches the reporter.
  uint32_t OpenBar(const char*, ...) override { return 0; }
  uint32_t CloseBar() override { return 0; }
  // A new maximum restarts the position at zero, so the two always belong to the same stretch of
  // work.
  uint32_t NewProgress(uint32_t, const uint64_t& maximum, const char*, ...) override {
    m_max = maximum;
    m_pos = 0;
    Report();
    return 0;
  }
  uint64_t GetMax() override { return m_max; }
  void SetPos(const uint64_t& position) override {
    m_pos = position;
    Report();
  }
  uint64_t GetPos() override { return m_pos; }
  void StepIt(const uint64_t& step) override {
    m_pos += step;
    Report();
  }
  uint32_t GetPercent() override {
    // The position is capped first, so overshooting stays at 100: with a maximum of 200, position
    // 50 gives 25 and position 250 gives 100. A maximum of zero gives 0 instead of a division by
    // zero.
    return m_max ? static_cast<uint32_t>(std::min<uint64_t>(m_pos, m_max) * 100 / m_max) : 0;
  }
  uint32_t PutMessage(OMVL::MsgType, const char*, ...) override { return 0; }
  uint32_t MessageBox(uint32_t, const char*, ...) override { return 0; }
  uint32_t SyncRequest(uint32_t, void*) override { return 0; }
  // The driver is never told to stop, so a check runs until it ends by itself.
  bool IsBreak(bool) override { return false; }

 private:
  void Report() { m_r->Progress(static_cast<int>(GetPercent())); }
  Reporter* m_r;
  uint64_t m_max = 0, m_pos = 0;
};

// Codes without a text of their own are shown in hexadecimal, so 5 becomes "error 0x00000005".
std::string CodeText(uint32_t rc) {
  switch (rc) {
    case OMVL::OMVL_E_READ_DATA:
      return "read error";
    case OMVL::OMVL_E_WRITE:
      return "write error";
    case OMVL::OMVL_E_NO_MEMORY:
      return "out of memory";
    case OMVL::OMVL_E_NO_DEVICE:
      return "the device is gone";
    case OMVL::OMVL_E_ACCESS_DENIED:
      return "the device is read-only";
    case OMVL::OMVL_E_BAD_STATE:
      return "damaged structures";
    case OMVL::OMVL_E_UNKNOWN_FS:
      return "not a volume this checker knows";
    case OMVL::OMVL_E_NOT_SUPPORTED:
      return "not supported";
    case OMVL::OMVL_E_VOLUME_TRUNCATED:
      return "the volume is larger than the space under it";
    case OMVL::OMVL_E_DAMAGED_FS:
      return "damaged structures";
    case OMVL::OMVL_E_JOURNAL_NOT_EMPTY:
      return "the journal holds transactions that were not replayed";
    default:
      break;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "error 0x%08X", rc);
  return buf;
}

// This ending is all that tells a mended problem from an open one in the report's lines, so it
// must match the driver's wording exactly.
constexpr char kRepairedMark[] = " (repaired)";

// The size is tested first because the subtraction would wrap for a string shorter than the tail.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Each step that fails sends one Fail message and returns kExitDamaged. The block is declared
// before the device and the volume that use it, so it outlives them on every return.
int Check(const CheckRequest& req, Reporter* rep) {
  const Param device = Param::Text(req.device);
  vxhost::HostBlock block;
  vxhost::WindowRequest window;
  window.path = req.device;
  window.offset = req.offset;
  window.length = req.length;
  window.write = req.repair;
  if (std::string why = block.Open(window); !why.empty()) {
    rep->Message(MsgType::Fail, "Cannot open %1$@: %2$@.", {device, Param::Text(why)});
    return kExitDamaged;
  }
  OMVL::CRWBlock::CBlockSize sectors(&block, block.GetSectorSize());
  omvl::BlockDev dev(&block);
  const omvl::Recognition found = omvl::Recognise(dev);
  const omvl::FsKind kind = found.kind;
  if (kind != omvl::FsKind::HfsPlus && kind != omvl::FsKind::Hfsx) {
    rep->Message(MsgType::Fail, "%1$@ holds no HFS+ volume.", {device});
    return kExitDamaged;
  }
  const omvl::FsDriver* driver = found.driver;
  if (found.status || !driver || !driver->Mount) {
    // Its signature (or its alternate header) is there, but not enough
    // of it to check: say what is wrong rather than that nothing is there.
    rep->Message(
        MsgType::Fail, "The HFS+ volume on %1$@ is damaged: %2$@.",
        {device, Param::Text(found.damage.empty() ? CodeText(found.status) : found.damage)});
    return kExitDamaged;
  }
  std::unique_ptr<omvl::FsVolume> vol;
  uint32_t rc = driver->Mount(dev, req.repair, &vol);
  // A mount that returns zero but hands over no volume also counts as a failure, and is reported
  // as damaged structures.
  if (rc || !vol) {
    rep->Message(MsgType::Fail, "The HFS+ volume on %1$@ cannot be read: %2$@.",
                 {device, Param::Text(CodeText(rc ? rc : OMVL::OMVL_E_BAD_STATE))});
    return kExitDamaged;
  }
  omvl::FsInfo info;
  // A volume without a readable label goes by its device path in the messages that follow.
  const Param name =
      Param::Text(vol->GetInfo(&info) == 0 && !info.label.empty() ? info.label : req.device);
  rep->Message(MsgType::Verify, "Checking the %1$@ volume %2$@.",
               {Param::Text(kind == omvl::FsKind::Hfsx ? "HFSX" : "HFS+"), name});
  // Readers see a start even before the driver reports; the sink's own first zero is then a
  // repeat, which the reporter drops.
  rep->Progress(0);

  ProgressSink sink(rep);
  omvl::Progress progress;
  progress.msg = &sink;
  omvl::CheckReport report;
  rc = vol->Check(req.repair, &report, &progress);
  for (const std::string& note : report.notes)
    rep->Message(MsgType::Information, "Note: %1$@.", {Param::Text(note)});
  for (const std::string& line : report.lines) {
    // The mark is cut off because the message already says "Repaired". sizeof counts the
    // terminating null, hence the + 1: the mark has 11 characters and sizeof gives 12, so a line
    // of 40 keeps its first 29.
    if (EndsWith(line, kRepairedMark))
      rep->Message(MsgType::Information, "Repaired: %1$@.",
                   {Param::Text(line.substr(0, line.size() - sizeof kRepairedMark + 1))});
    else
      rep->Message(MsgType::Error, "Problem: %1$@.", {Param::Text(line)});
  }
  // The order matters: the volume hands down what it holds and is destroyed before the block is
  // synced, so the sync covers whatever either step wrote. This happens even when the check
  // failed, since repairs may already have been made by then.
  const uint32_t flushed = vol->Flush();
  vol.reset();
  const uint32_t synced = req.repair ? block.Flush() : 0;
  // No verdict is given unless the check and both flushes succeeded. The first non-zero code in
  // that order is the one reported.
  if (rc || flushed || synced) {
    rep->Message(MsgType::Fail, "The check of %1$@ could not be completed: %2$@.",
                 {name, Param::Text(CodeText(rc        ? rc
                                             : flushed ? flushed
                                                       : synced))});
    return kExitDamaged;
  }
  rep->Progress(100);
  // Both counts are unsigned, so this relies on repaired never exceeding errors. With 3 errors and
  // 1 repaired, 2 are left and the run ends with exit code 8; with all 3 repaired it ends with 0.
  const uint32_t left = report.errors - report.repaired;
  if (left) {
    rep->Message(MsgType::Fail,
                 req.repair ? "The volume %1$@ still has problems that could not be repaired: %2$@."
                            : "The volume %1$@ needs repair; problems found: %2$@.",
                 {name, Param::Number(left)});
    return kExitDamaged;
  }
  if (report.repaired)
    rep->Message(MsgType::Success, "The volume %1$@ was repaired; problems mended: %2$@.",
                 {name, Param::Number(report.repaired)});
  else
    rep->Message(MsgType::Success, "The volume %1$@ is consistent.", {name});
  return kExitClean;
}

}  // namespace

// Turns exceptions into a Fail message and an exit code, so the reader still gets a final message.
// bad_alloc has to be caught first, as it derives from std::exception.
int RunCheck(const CheckRequest& request, Reporter* reporter) {
  try {
    return Check(request, reporter);
  } catch (const std::bad_alloc&) {
    reporter->Message(MsgType::Fail, "The check ran out of memory.");
  } catch (const std::exception& e) {
    reporter->Message(MsgType::Fail, "The check failed: %1$@.", {Param::Text(e.what())});
  }
  return kExitDamaged;
}

}  // namespace vxfsck
