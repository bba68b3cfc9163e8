// SPDX-License-Identifier: GPL-2.0-or-later
// How the disk copy names a partition in the engine log.
#pragma once

class CPartition;

// The partition's device name, as `BSD name: "<device>"`, when the system
// shows it as a device; else "Hard Disk <disk>, Partition <number>, Offset
// 0x<first sector>". The text lives in one buffer per thread and stays
// valid until the thread's next call.
const char* PartitionGetDescription(CPartition* partition);
