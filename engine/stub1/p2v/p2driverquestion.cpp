// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/p2v/p2driverquestion.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/questioncodes.h"
#include "engine/base/compbase.h"
#include "engine/base/diskbase.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/services/enginepaths.h"
#include "mirel/mirel.h"

namespace {

// The partition the answer names in the manager's model; null when the
// model has no such disk or partition.
CPartition* AnsweredPartition(CStubMan* manager, const PATH_REQUEST_QUESTION& record) {
  CStubManBase* man = CStubManBase::Of(manager);
  if (!CStubManBase::Valid(man)) return nullptr;
  CComputerBase* computer = man->GetComputer();
  if (!computer) return nullptr;
  CDiskBase* disk = computer->GetDiskByNumber(record.diskNumber);
  if (!disk) return nullptr;
  CPartitionBase* found = record.primary != 0 ? disk->GetPrimaryPartByNumber(record.partNumber)
                                              : disk->GetLogicalPartByNumber(record.partNumber);
  CPartition* part = dynamic_cast<CPartition*>(found);
  return P2_LivePartition(&part);
}

// Asks the path itself: 1 with the path (and partition) taken, else 0.
int AskPath(char* path, size_t pathBytes, CStubMan* manager, CPartition** partition) {
  std::unique_ptr<PATH_REQUEST_QUESTION> record(new (std::nothrow) PATH_REQUEST_QUESTION{});
  if (!record) return 0;
  record->size = sizeof(PATH_REQUEST_QUESTION);
  record->hostOnly = manager != nullptr ? 0 : 1;
  const size_t proposed = strnlen(path, pathBytes);
  std::memcpy(record->path, path, std::min(proposed, sizeof record->path - 1));
  if (CallCritAns(CRITANS_PATH_REQUEST, record.get()) == 0) return 0;

  // The host wrote the record: its text ends where the record does, and a
  // path the caller cannot hold whole is not taken in part.
  const size_t length = strnlen(record->path, sizeof record->path);
  if (length == sizeof record->path || length >= pathBytes) return 0;
  CPartition* chosen = nullptr;
  if (record->answerKind == PATH_REQUEST_PARTITION && manager != nullptr) {
    chosen = AnsweredPartition(manager, *record);
    if (!chosen) return 0;  // a path meant for a partition is never read elsewhere
  }
  std::memcpy(path, record->path, length + 1);
  EnginePaths::ConvertSlashes(path, true);
  if (partition) *partition = chosen;
  return 1;
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string P2FormatMessage(uint32_t message, size_t bytes, ...) {
  const char* format = getMessage(message);
  if (!format || bytes == 0) return {};
  std::string text(bytes, '\0');
  va_list ap;
  va_start(ap, bytes);
  const int written = std::vsnprintf(text.data(), bytes, format, ap);
  va_end(ap);
  text.resize(written < 0 ? 0 : std::min(static_cast<size_t>(written), bytes - 1));
  return text;
}
#pragma GCC diagnostic pop

CPartition* P2_LivePartition(CPartition* const* place) {
  if (!place || !*place) return nullptr;
  CPartition* part = *place;
  // The handle table knows the object without reading it: a place that
  // names something else, or something gone, is refused before use.
  if (HandleOf(part) == 0 || !CBaseObj::Valid(part) || !part->IsPartObj()) return nullptr;
  return part;
}

int P2_GetDriverCritAns(const char* text, char* path, size_t pathBytes, CStubMan* manager,
                        CPartition** partition) {
  if (!path || pathBytes == 0) return 0;
  if (SyncCheckBreak()) return 0;
  MESSAGE_BOX_QUESTION box{text != nullptr ? text : "", MESSAGE_BOX_PATH_IGNORE_ALL};
  const int32_t answer = CallCritAns(CRITANS_MESSAGE_BOX, &box);
  if (answer != 1) return answer;
  return AskPath(path, pathBytes, manager, partition);
}
