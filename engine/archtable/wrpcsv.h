// SPDX-License-Identifier: GPL-2.0-or-later
// The comma-separated line splitter that reads the archive database file,
// exported with C linkage. A process-wide table of 100 slots holds the
// parser records; a handle is a slot number plus one. Fields are split in
// place in the record's own copy of the line and stay valid until the
// next split or the destruction. Every misuse answers -11 (creation -1);
// nothing aborts.
#pragma once

extern "C" {

struct CsvParser;

// The first free slot's handle, or kCsvNoSlot (-1) when all 100 are taken. A failed
// allocation leaves the slot empty but still answers its handle.
int wrpCsvCreate(int maxFields, const char* separators, int capacity);
int wrpCsvDestroy(int handle);
int wrpCsvParseString(int handle, const char* line);
int wrpCsvGetNumFields(int handle);
const char* wrpCsvGetField(int handle, int index);
CsvParser* get_csv(int handle);
void free_csv(CsvParser* parser);
}

namespace ArchiveDirectory {
inline constexpr int kCsvSlots = 100;
inline constexpr int kCsvError = -11;
inline constexpr int kCsvNoSlot = -1;
}  // namespace ArchiveDirectory
