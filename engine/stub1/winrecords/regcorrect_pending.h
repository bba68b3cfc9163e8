// SPDX-License-Identifier: GPL-2.0-or-later
// The corrections of Windows' records that are under way, kept on disk.
//
// By the time a move's correction runs, the move's own restart record is
// gone: the data are in place and the table says so. A process that dies
// while it corrects would leave an installation's hives partly in line
// with the new place (each hive is whole, but the SYSTEM hive may be new
// and the boot store old) and nothing to say so. So a correction puts its
// change record in a small file in the engine's working folder before its
// first write, and takes it out when it is done; the next start finds the
// record and runs the correction again, which is safe to repeat. A record
// whose disk is not there, or whose disk still waits for an interrupted
// operation, stays for a later start and is logged.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/stub1/winrecords/ntsearch.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

class CComputer;
class CDisk;
class CPartition;

// What a kept record asks to be done again.
enum class PendingCorrectionKind : uint32_t {
  kMoveOrResize = 1,  // the registry and boot stores after a move or resize
};

#pragma pack(push, 1)
// One kept correction: the disk it concerns (by its GUID when it has a
// GPT, else by the signature Windows knows it by) and the change record.
struct PendingCorrection {
  le::U32 kind;
  le::U32 diskSignature;
  _GUID diskGuid;
  __ChangeRefItem record;
};
#pragma pack(pop)
static_assert(sizeof(PendingCorrection) == 24 + sizeof(__ChangeRefItem));
static_assert(offsetof(PendingCorrection, record) == 24);

// The file's name in the engine's working folder.
inline constexpr char kPendingCorrectionsName[] = "windows-corrections.pending";

// The working folder the file lives in; "" when the engine has none, and
// then nothing is kept.
std::string PendingCorrectionsFolder();

// Reads the kept records; false when the file is there but damaged (it is
// then left as it is and nothing is read from it). No file: true, empty.
bool LoadPendingCorrections(std::vector<PendingCorrection>* out);
// Adds a record (once: an equal record is not added twice) / takes every
// equal record out. The file is replaced whole (written under another
// name, flushed, renamed), so a cut leaves the old list or the new one.
bool AddPendingCorrection(const PendingCorrection& entry);
bool RemovePendingCorrection(const PendingCorrection& entry);

// The kept record of a correction of this disk.
PendingCorrection MakePendingCorrection(PendingCorrectionKind kind, CDisk* disk,
                                        const __ChangeRefItem& record);

// Searches the disk's installations and corrects them after a move or a
// resize as the record says, keeping the record while it works. False
// when records it had to change were left as they were: the record then
// stays kept, and the correction is counted as left (below).
bool RunMoveCorrection(CDisk* disk, const __ChangeRefItem& filled);

// The moves whose correction left records as they were since the count was
// last taken; taking it starts it again at 0. An apply takes it before and
// after its work and fails when it grew.
void NoteCorrectionLeft();
uint32_t TakeCorrectionsLeft();

// At a start, after the interrupted operations: every kept correction
// whose disk is here, whose partition lies where the record's new side
// says and whose disk has no operation waiting is run again and taken out.
void FinishPendingCorrections(CComputer* computer);
