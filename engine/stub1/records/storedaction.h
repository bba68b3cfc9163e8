// SPDX-License-Identifier: GPL-2.0-or-later
// A physical action recorded in a step while writing is off: a private
// copy of the caller's block, replayed through the parent at apply. The
// copy first names objects by handles of the step's own model; before a
// handler looks at any object it turns them into object identifiers
// (PrepareStubActForCommit), which the replaying manager resolves in its
// own model.
#pragma once
#include <cstdint>

// In memory only (the restart log writes its own form of it).
struct _STUBACTION {
  uint8_t flags = 0;
  int32_t code = 0;
  uint8_t* params = nullptr;
  uint32_t length = 0;
  int32_t result = 0;
  _STUBACTION* prev = nullptr;
  _STUBACTION* next = nullptr;
};

// Deletes every record of the list and its copy; *head becomes null.
void FreeStoredActions(_STUBACTION** head);

// Rewrites the handles of the record's copy into the identifiers that
// follow them (offsets by code). A field that would lie past the copy's
// length is left alone. A null record does nothing.
void PrepareStubActForCommit(_STUBACTION* stored);
