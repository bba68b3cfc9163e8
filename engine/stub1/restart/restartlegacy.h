// SPDX-License-Identifier: GPL-2.0-or-later
// The legacy restart record: while work that must survive a reboot runs,
// the first track of the restart drive holds the restart boot sector in
// sector 0 (tag "Tovk"), the record in sector 56 and the drive's former
// sector 0 in sector 62. The record is an action record (kind 6, a code
// and its parameters) or a partition-operation record (one entry to move,
// resize or create).
//
// The record is read from a disk, so it is untrusted: only the two action
// codes below are carried out, and a partition operation is carried out
// only inside the disk it names.
#pragma once
#include <cstddef>
#include <cstdint>

class CDisk;
class IRestartHost;

inline constexpr uint64_t kLegacyRecordSector = 56;
inline constexpr uint64_t kLegacyFormerSector = 62;
inline constexpr uint8_t kLegacyActionRecord = 6;
inline constexpr uint32_t kLegacyRestoreToItself = 0x52544953;  // "SITR"
inline constexpr uint32_t kLegacyBoxRestart = 0x52424F58;       // "XOBR"

#pragma pack(push, 1)
struct LegacyRestartRecord {
  uint8_t reserved[16];
  uint8_t kind;   // 6: action record; else a partition operation
  uint8_t flags;  // bit 0: a partition operation is recorded
  uint8_t cmos;   // the CMOS byte 8 saved when the restart was enabled
  uint8_t reserved2;
  uint32_t code;         // action code, or the stage word
  uint32_t paramLength;  // action record: length of the leading parameter block
  uint8_t params[484];
};
#pragma pack(pop)
static_assert(sizeof(LegacyRestartRecord) == 512);
// Behind the reference of a "SITR" record: the password text, which this
// engine always leaves empty (a zero byte) so that no password reaches the
// disk, then one byte that is 1 when the archive needs a password. Readers
// that take the text behind the reference as the password see none.
inline constexpr size_t kLegacyPasswordNeededAt = 1, kLegacyPasswordTrailer = 2;
// Fills RRec in memory as a "SITR" action record for the archive reference
// of `length` bytes; false (RRec unchanged) when it does not fit.
bool SetRestoreToItselfRecord(const void* ref, uint32_t length, bool needsPassword);
// Fields of a partition-operation record inside the parameter area.
inline constexpr size_t kLegacyCurrentFirstAt = 180, kLegacyNewFirstAt = 188,
                        kLegacyNewCountAt = 196, kLegacyDiskAt = 204, kLegacyTypeAt = 205,
                        kLegacyFlagsAt = 206, kLegacyLetterAt = 207;

extern "C" {
// mode 0 checks, 1 carries out, 2 deletes; drive a BIOS-style code or 0.
int Restart(int mode, uint32_t drive);
int ChkRst(uint32_t drive);
int Restrt(uint32_t drive);
int DelRst(uint32_t drive);
int InitSavr();
int BegSavr();
int SavRRec();
int ClosSavr();
void SavStage(uint32_t a, uint32_t b);
int SaveOper(uint32_t disk, uint64_t currentFirst, uint64_t newFirst, uint64_t newCount,
             uint8_t type, uint8_t letter, uint8_t flags);
uint32_t stubRestartAct(uint32_t code, const void* params, uint32_t length);
}
// 1 when a recorded operation was finished or an action record deleted;
// with no disk given, the engine is then built anew.
int DoOper(IRestartHost& man, CDisk* disk);

// The record image in memory, and the nesting count of the restores that
// hold the restart boot sector.
extern LegacyRestartRecord RRec;
extern int32_t g_RestartMbrSaved;
