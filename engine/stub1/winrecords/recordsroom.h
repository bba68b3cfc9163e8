// SPDX-License-Identifier: GPL-2.0-or-later
// The room a volume must keep free for the corrections of Windows' records
// that follow a move of it: every hive the correction may write there is
// written safely, the new hive whole beside the old one before it takes
// its place, so the volume needs a second copy's room for each. A
// redistribution never shrinks a volume below what it holds plus this.
#pragma once
#include <cstdint>

class CPartition;

// Bytes: for each Windows installation on the partition its SYSTEM and
// SOFTWARE hives, and the partition's boot store, each rounded up and with
// room for the bins a correction adds; 0 when the partition holds none or
// cannot be read.
uint64_t WindowsRecordsRoom(CPartition* partition);
