// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/arcquestions.h"

#include <cstdlib>
#include <cstring>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/arc/archive.h"

namespace {

void FreePathBlock(_PATH_PARAMS* block) {
  if (!block) return;
  // The block may carry network credentials.
  explicit_bzero(block, sizeof *block);
  std::free(block);
}

}  // namespace

PathQuestion::PathQuestion(const polder::imgref_* ref, CStubMan* man)
    : m_handed(CArchive::getPathParams(ref, man)) {}

PathQuestion::~PathQuestion() {
  DropAnswer();
  FreePathBlock(m_handed);
}

void PathQuestion::DropAnswer() {
  if (m_answer != m_handed) FreePathBlock(m_answer);
  m_answer = nullptr;
}

int32_t PathQuestion::Ask(uint32_t code) {
  DropAnswer();
  _PATH_PARAMS* block = m_handed;
  const int32_t answer = CallCritAns(code, &block);
  // Null is no block: the handed one stands.
  if (block != m_handed) m_answer = block;
  return answer;
}

const char* PathQuestion::AnswerPath() {
  const _PATH_PARAMS* a = Answer();
  const size_t length = strnlen(a->path, sizeof a->path);
  std::memcpy(m_answerPath, a->path, length);
  m_answerPath[length] = 0;
  return m_answerPath;
}

JRV_STATUS PathQuestion::WriteBack(polder::imgref_* ref, CStubMan* man) const {
  // A hidden disk area or any other place only the engine itself makes
  // is never taken from the host.
  if (Answer()->kind > ARCREF_VOLUME_FILE) return JRV_E_BAD_PARAMETER;
  return CArchive::changeRef(ref, Answer(), man);
}

DiscAnswer AskForDisc(const polder::imgref_* ref, CStubMan* man) {
  PathQuestion question(ref, man);
  if (!question.Made()) return DiscAnswer::kNoMemory;
  _PATH_PARAMS* block = question.Handed();
  if (block->kind != ARCREF_REMOVABLE || block->label[0] == 0) return DiscAnswer::kNotAsked;
  // The disc asked for is the one at the handed path, whatever the host
  // writes into its answers.
  char path[sizeof block->path + 1] = {};
  std::memcpy(path, block->path, strnlen(block->path, sizeof block->path));
  CArchive::ArcStub1EjectCD(path);
  for (;;) {
    const int32_t answer = question.Ask(CRITANS_INSERT_DISC);
    if (answer == -1) return DiscAnswer::kAborted;
    if (answer == 0) return DiscAnswer::kChooseFile;
    if (CArchive::ArcStub1IsCDMounted(path)) return DiscAnswer::kInserted;
  }
}
