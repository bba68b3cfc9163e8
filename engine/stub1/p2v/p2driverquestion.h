// SPDX-License-Identifier: GPL-2.0-or-later
// The question through which an adaptation asks the user for a driver it
// could not find: first a message box (CRITANS_MESSAGE_BOX) that offers to
// give a path, to ignore all such questions or to give up; on the first
// choice a path request (CRITANS_PATH_REQUEST) whose answer is a host path
// or a partition of the disk model.
//
// The host's answer is outside input: its path is taken only when it fits
// the caller's buffer (never cut), and a partition is looked up by the
// disk and partition numbers in the engine's own model and taken only
// when it is a live partition object.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class CStubMan;
class CPartition;

// text: the question's message. path: a buffer of pathBytes holding the
// path proposed; receives the chosen one, backslashes made slashes.
// manager null: only a host path can be chosen. partition (may be null):
// receives the chosen partition, or null for a host path. 1 when the user
// gave a path (and partition), 2 for ignoring all further questions of
// that kind, anything else for giving up (also a broken-off operation, an
// answer that does not fit and a partition that does not exist).
int P2_GetDriverCritAns(const char* text, char* path, size_t pathBytes, CStubMan* manager,
                        CPartition** partition);

// A partition place that names a live partition of the model: the
// partition, else null. Such a place is filled by the host's answer or by
// the caller's options, so it is looked up in the handle table before it
// is read.
CPartition* P2_LivePartition(CPartition* const* place);

// Message `message` of the message library formatted with the arguments
// into at most `bytes` bytes (the NUL counted); empty when there is none.
std::string P2FormatMessage(uint32_t message, size_t bytes, ...);
