// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/dedup/deduplocation.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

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

// The partition the host chose by numbers, with the path inside it, as
// the engine's layout paths name it; false when the model holds none.
bool PartitionChosen(const PATH_REQUEST_QUESTION& record, const std::string& path,
                     DedupPlace* place) {
  const std::string text = "omvl://hard" + std::to_string(uint32_t{record.diskNumber}) + "/" +
                           (record.primary ? "primary" : "logical") +
                           std::to_string(uint32_t{record.partNumber}) +
                           (path.empty() || path[0] != '/' ? "/" : "") + path;
  DedupPlace chosen;
  if (DedupPlace::FromLayoutPath(text, &chosen) != JRV_OK || !chosen.IsOnVolume()) return false;
  *place = chosen;
  return true;
}

// The file the host chose in the record, proposed the place's text. The
// host wrote the record: its text is taken only when it ends inside the
// record.
bool ChooseFile(DedupBaseUse use, DedupPlace* place) {
  std::unique_ptr<PATH_REQUEST_QUESTION> record(new (std::nothrow) PATH_REQUEST_QUESTION{});
  if (!record) return false;
  record->size = sizeof(PATH_REQUEST_QUESTION);
  const bool manager = CStubManBase::Root() != nullptr;
  record->hostOnly = manager ? 0 : 1;
  const std::string proposed = place->Text();
  std::memcpy(record->path, proposed.data(), std::min(proposed.size(), sizeof record->path - 1));
  const uint32_t code =
      use == DedupBaseUse::save ? CRITANS_PATH_SAVE_REQUEST : CRITANS_PATH_REQUEST;
  if (CallCritAns(code, record.get()) == 0) return false;
  const size_t length = strnlen(record->path, sizeof record->path);
  if (length == 0 || length == sizeof record->path) return false;
  EnginePaths::ConvertSlashes(record->path, true);
  const std::string path(record->path, length);
  if (record->answerKind == PATH_REQUEST_PARTITION && manager)
    return PartitionChosen(*record, path, place);
  *place = DedupPlace::OnHost(path);
  return true;
}

}  // namespace

bool AskDedupBaseLocation(const DedupLocationQuestion& question, DedupPlace* place) {
  if (WantsToChoose(question.question) && ChooseFile(question.use, place)) return true;
  CStub1Teletype(kDedupLocationTextKind, question.error, place->Text().c_str());
  return false;
}

}  // namespace DEDUP
