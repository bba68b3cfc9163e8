// SPDX-License-Identifier: GPL-2.0-or-later
// A disk archive written onto optical discs: each child archive is burned
// as a file of the disc, while the disk archive's own container stays in
// memory and goes onto every disc as the file "DISK.QBF", beside the text
// file "INFO.TXT" that tells a person who finds the disc what it holds.
#pragma once
#include <cstddef>
#include <cstdint>

struct OBR_Label_tag;

// The disk archive's container file on every disc.
inline constexpr const char* kDiskQbfName = "DISK.QBF";
// The keys of the two files reserved on each disc.
enum : uintptr_t { kDiskInfoTxtKey = 0, kDiskQbfKey = 1 };
// What the container of a disk archive adds to its boot area and header.
inline constexpr uint64_t kDiskQbfSlack = 0x4000;

// The container library's disc-change callback of a disk archive: part
// files of the container stay in memory; everything else goes to the
// engine's callback.
int32_t DiskArchiveCB(uint8_t type, void* data, void* context, void** out, void* extra);

// The disc session's callback of a disk archive (`archive`): 3 reserves
// INFO.TXT and DISK.QBF, 5 fills the label record `data`, 8 writes the
// reserved file whose key `data` points to through the session's file `extra`;
// every other event goes to the engine's general handler. The context of a
// reserved file points to its key.
int32_t DiskArchiveObrCB(uint8_t event, void* archive, void* data, void* extra);

// The information text of the disc being written, for the disk `disk` of
// the computer `host`, taken at `time`, in `buffer` of 2,048 bytes (zeros
// after the text).
void FormDiskInfoTXT(uint32_t disk, const char* host, const char* time, char* buffer);
// The label record of the disc being written for the disk `disk`.
void FormDiskDiscLabel(uint32_t disk, const char* host, OBR_Label_tag* label);
