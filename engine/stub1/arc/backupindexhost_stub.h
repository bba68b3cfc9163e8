// SPDX-License-Identifier: GPL-2.0-or-later
// How a backup's index block reaches the model: the index file a record
// describes is opened through the index-file routines with the operation
// manager of a computer (without one, only host paths open).
#pragma once
#include <cstdint>

#include "engine/backupindex/backupindexhost.h"

class CComputer;

// The host of a computer's model; it lives as long as the process and
// asks the computer for its manager on every call.
StubBackupInfoIndex::IndexFileHost* IndexFileHostOf(CComputer* computer);

// How an archive whose index records changed leaves the list of open
// archives, so that it is opened afresh: the operation manager, which owns
// that list, installs it when it is loaded; until then nothing is dropped.
// Returns the function installed before.
using DropOpenArchiveFunction = void (*)(uint32_t guidLow, uint32_t guidHigh,
                                         const char* indexLocation);
DropOpenArchiveFunction InstallDropOpenArchive(DropOpenArchiveFunction drop);
