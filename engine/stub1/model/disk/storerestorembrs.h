// SPDX-License-Identifier: GPL-2.0-or-later
// The saved-MBR file: the first sectors of one disk kept in a file before
// the boot manager or a one-time start changes them, and written back
// from it. The file is the disk signature (32 bits, little-endian) and 63
// whole sectors from sector 0 of an MBR disk, or sector 0 alone of a GPT
// disk; its length alone tells which.
#pragma once
#include <cstdint>

class CComputer;
class CDisk;
class CNAFile;

// store: `file` is open for writing and empty, `object` the disk whose
// sectors are kept. Restore: `file` is open for reading at its start,
// `object` the computer whose first fixed disk with the saved signature is
// written; no such disk writes nothing and answers 0. The file is closed
// on every path but a null argument. 0 or the engine's error code.
uint32_t ZVR_StoreRestoreMBRs(CNAFile* file, bool store, void* object);

// Whether restoring `file` (open for reading at its start) would write the
// sectors it holds back onto `disk` (or, with a null disk, onto a fixed
// disk of the computer): a usable length, signature and boot signature,
// and the disk carrying the signature and of the style the file was saved
// from. Reads only; the file is closed. 0 or the code restore would give,
// JRV_E_DISK_NOT_VALID when no such disk carries the saved signature.
uint32_t ZVR_CheckSavedMBRs(CNAFile* file, CComputer* computer, CDisk* disk);
