// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a volume that only a sector-by-sector copy can carry is copied
// that way or left out (vdarccore_copydisks.h).
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarccore_copydisks.h"
#include "mirel/mirel.h"
#include "unitext/unitext.h"

namespace VD_ArcCore {

namespace {

constexpr uint32_t kMsgRawNeeded = 45;  // "Raw processing is needed for Volume %u on Disk %u ..."

// The host's answers to the question. Only the two yes answers accept:
// any other value (a host's error, a timeout, a box it could not show) is
// no consent to a sector copy that overwrites the target whole.
enum : int32_t {
  kAnswerNo = 0,
  kAnswerYes = 1,
  kAnswerYesToAll = 2,
  kAnswerNoToAll = 3,
};

// True when the host accepts the raw copy; its "to all" answers settle
// the policy for the rest of the call.
bool AskHost(CopyDisksContext& ctx, const RawCopyQuestion& q) {
  char text[512];
  utf8snprintf(text, sizeof text, getMessage(kMsgRawNeeded), q.partition_number, q.disk_number,
               q.partition_type);
  MESSAGE_BOX_QUESTION record{text, MESSAGE_BOX_YES_NO_ALL};
  switch (CallCritAns(CRITANS_MESSAGE_BOX, &record)) {
    case kAnswerYes:
      return true;
    case kAnswerNoToAll:
      ctx.raw_policy = RawPolicy::Skip;
      return false;
    case kAnswerYesToAll:
      ctx.raw_policy = RawPolicy::Process;
      return true;
    case kAnswerNo:
    default:
      return false;
  }
}

}  // namespace

RawCopyDecision VD_ArcCore_DecideRawCopy(CopyDisksContext& ctx, CPartition* part, bool passed,
                                         const RawCopyQuestion& question) {
  RawCopyDecision d;
  d.raw = part && part->IsProcessOneToOne(true);
  if (!d.raw || !passed) return d;
  // An increment holds only what changed: a sector copy is no increment.
  // Otherwise the planning run records the copy, and the question waits for
  // the real run.
  const bool planned = !ctx.args.increment && !ctx.write_enabled;
  if (planned) {
    d.refused = false;
  } else if (ctx.args.increment || ctx.raw_policy == RawPolicy::Skip) {
    d.refused = true;
  } else if (ctx.raw_policy == RawPolicy::Ask) {
    d.refused = !AskHost(ctx, question);
  }
  return d;
}

}  // namespace VD_ArcCore
