// SPDX-License-Identifier: GPL-2.0-or-later
// The host's questions about where an archive file lies. The engine hands
// the host a _PATH_PARAMS block of the reference; the host edits it in
// place or gives back a new block of its own (allocated with malloc). The
// path is read from the block given back, bounded to the block; both
// blocks are freed, and the credentials in them wiped, when the question
// object goes.
#pragma once
#include <cstdint>

#include "engine/api/pathparams.h"
#include "mirel/errorcodes.h"

class CStubMan;
namespace polder {
struct imgref_;
}

class PathQuestion {
 public:
  PathQuestion(const polder::imgref_* ref, CStubMan* man);
  ~PathQuestion();
  PathQuestion(const PathQuestion&) = delete;
  PathQuestion& operator=(const PathQuestion&) = delete;

  // False when the block could not be made (no memory, no reference).
  bool Made() const { return m_handed != nullptr; }
  // The block handed out: the engine fills it before asking and reads the
  // credentials the host edited from it.
  _PATH_PARAMS* Handed() { return m_handed; }
  // The block the host gave back (the handed one until it replaces it).
  const _PATH_PARAMS* Answer() const { return m_answer ? m_answer : m_handed; }
  // The answer's path, bounded to its block.
  const char* AnswerPath();
  // Puts the question with the block; the host's answer. A block given
  // back by an earlier round is dropped first.
  int32_t Ask(uint32_t code);
  // Writes the answer into the reference; a place the host may not choose
  // (anything but a host file, removable media or a volume file) is
  // refused.
  JRV_STATUS WriteBack(polder::imgref_* ref, CStubMan* man) const;

 private:
  void DropAnswer();

  _PATH_PARAMS* m_handed = nullptr;
  _PATH_PARAMS* m_answer = nullptr;  // a block of the host's own, or null
  char m_answerPath[sizeof(_PATH_PARAMS::path) + 1] = {};
};

// The outcome of asking for the disc that holds an archive file.
enum class DiscAnswer : uint8_t {
  kNotAsked,    // the file is on no labelled removable medium
  kInserted,    // the disc is mounted again
  kChooseFile,  // the user chooses the file instead
  kAborted,
  kNoMemory,
};

// For a reference on a labelled removable medium: the disc at its path is
// ejected and the host asked to insert the one with the label until it is
// mounted (or the user gives up or chooses the file instead).
DiscAnswer AskForDisc(const polder::imgref_* ref, CStubMan* man);
