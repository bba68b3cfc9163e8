// SPDX-License-Identifier: GPL-2.0-or-later
// How a backup's index block reaches the model: the index file a record
// describes is opened through the index-file routines with the operation
// manager of a computer (without one, only host paths open).
#pragma once
#include "engine/backupindex/backupindexhost.h"

class CComputer;

// The host of a computer's model; it lives as long as the process and
// asks the computer for its manager on every call.
StubBackupInfoIndex::IndexFileHost* IndexFileHostOf(CComputer* computer);
