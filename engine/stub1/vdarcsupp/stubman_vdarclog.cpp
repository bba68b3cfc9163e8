// SPDX-License-Identifier: GPL-2.0-or-later
// The action log's look-up of a container archive's index file: the
// log lies below the support of container backups, which answers it from
// the list of open archives.
#include "engine/stub1/actions/actionlog_vdarcindex.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_createindex.h"

namespace {

bool InstallVDArcLogAnswers() {
  actlog::SetVDArcIndexLookup(&VD_ArcSupp::VD_ArcSupp_GetVDArcIndexInfo);
  return true;
}

}  // namespace

// The name the linker is told to keep (engine/stub1/CMakeLists.txt).
extern "C" {
extern const bool vx_stub1_vdarclog_answers;
const bool vx_stub1_vdarclog_answers = InstallVDArcLogAnswers();
}
