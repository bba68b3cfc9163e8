// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/dedup/deduplocation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/progressteletype.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/services/enginepaths.h"
#include "mirel/mirel.h"

namespace DEDUP {
namespace {

constexpr int kDedupLocationTextKind = 0;

bool WantsToChoose(uint32_t message) {
  const char* text = getMessage(message);
  MESSAGE_BOX_QUESTION box{text ? text : "", MESSAGE_BOX_YES_NO};
  return CallCritAns(CRITANS_MESSAGE_BOX, &box) == 1;
}

// The file the host chose in the record, proposed `path`. The host wrote
// the record: its text is taken only when it ends inside the record.
bool ChooseFile(DedupBaseUse use, std::string* path) {
  std::unique_ptr<PATH_REQUEST_QUESTION> record(new (std::nothrow) PATH_REQUEST_QUESTION{});
  if (!record) return false;
  record->size = sizeof(PATH_REQUEST_QUESTION);
  const bool manager = CStubManBase::Root() != nullptr;
  record->hostOnly = manager ? 0 : 1;
  std::memcpy(record->path, path->data(), std::min(path->size(), sizeof record->path - 1));
  const uint32_t code =
      use == DedupBaseUse::save ? CRITANS_PATH_SAVE_REQUEST : CRITANS_PATH_REQUEST;
  if (CallCritAns(code, record.get()) == 0) return false;
  const size_t length = strnlen(record->path, sizeof record->path);
  if (length == 0 || length == sizeof record->path) return false;
  // A path meant for a partition is never read on the host instead.
  if (record->answerKind == PATH_REQUEST_PARTITION && manager) return false;
  EnginePaths::ConvertSlashes(record->path, true);
  path->assign(record->path, length);
  return true;
}

}  // namespace

bool AskDedupBaseLocation(const DedupLocationQuestion& question, std::string* path) {
  if (WantsToChoose(question.question) && ChooseFile(question.use, path)) return true;
  CStub1Teletype(kDedupLocationTextKind, question.error, path->c_str());
  return false;
}

}  // namespace DEDUP
