// SPDX-License-Identifier: GPL-2.0-or-later
// What the two adaptations of one Windows installation share: the log's
// frame, the trace of the target, the progress with its break check, and
// the installation's place: the Windows volume (through the volume library
// or the host's mount), its folders and its SYSTEM hive.
//
// The hive is changed in memory and written back when the run closes it;
// the hive's host writes beside the file and renames, so a cut leaves the
// old hive or the new one. A write-back that fails is the run's failure:
// the actions that ran are then not in the hive.
#pragma once
#include <cstdint>
#include <string>

#include "engine/base/logfile.h"
#include "engine/boot/winversion.h"
#include "engine/reg/src/regapi.h"
#include "engine/stub1/p2v/p2actions.h"
#include "engine/stub1/p2v/p2cabfiles.h"
#include "mirel/errorcodes.h"

class CPartition;
class RegFile;
struct _NT_SEARCH_ITEM;
namespace OMVL {
class COMVL;
class CRWBlock;
}  // namespace OMVL

struct _ADJUST_OS_INFO;

// The built-in adaptations behind the seam of p2adapt.h.
JRV_STATUS P2_MakeP2PChanges(CStubMan* man, CPartition* partition, _NT_SEARCH_ITEM* item,
                             _ADJUST_OS_INFO* options);
JRV_STATUS P2_MakeP2VChanges(CStubMan* man, CPartition* partition, _NT_SEARCH_ITEM* item,
                             _ADJUST_OS_INFO* options, uint32_t* result, const char* text);

// The separator line of the adaptation logs.
extern const char kP2SeparatorLine[];

// Sets the operation's percentage and checks for a user's break: true
// when the user broke off.
bool P2Progress(uint32_t percent);

// Opens the log `name` (appending) and traces the separator and "<what>
// operation started, start time: ...".
void P2TraceStart(CLogFile* log, const char* what);
// Teletype message 745 and the "Target partition" and "Found OS" lines.
void P2TraceTarget(CLogFile* log, CPartition* partition, const _NT_SEARCH_ITEM& item);
// The result lines and the closing separator; flushes the log and, unless
// the user broke off, sends message 768 (done) or 767 (failed) naming
// the log.
void P2TraceEnd(CLogFile* log, const char* what, JRV_STATUS status, const char* logName);

class P2Installation {
 public:
  P2Installation(CPartition* partition, const _NT_SEARCH_ITEM& item, CLogFile* log);
  ~P2Installation();
  P2Installation(const P2Installation&) = delete;
  P2Installation& operator=(const P2Installation&) = delete;

  // Reaches the Windows volume and sets the folders: 0, or the status
  // that ends the run.
  JRV_STATUS OpenVolume();
  // Opens the SYSTEM hive and reads the current control set, with the
  // trace lines; without hive the run goes on.
  void OpenHive();
  // Whether the hive is open and its current control set known.
  bool HiveReady() const { return m_hive != nullptr && m_controlSet != 0; }
  // Writes the hive back and closes it: 0 or the write-back's status.
  JRV_STATUS CloseHive();
  void CloseVolume();

  // The action context over this installation.
  P2ActionContext Context(CStubMan* manager, WINVER_FLAGS version);

  REGNT::HREG Hive() const { return m_hive; }
  uint32_t ControlSet() const { return m_controlSet; }
  OMVL::CRWBlock* Volume() const { return m_block; }
  const std::string& WindowsFolder() const { return m_windows; }
  // The mount folder of the volume on the host; empty through the library.
  const std::string& HostRoot() const { return m_root; }
  const std::string& CabFolder() const { return m_cab; }
  char* HostCabFolder() { return m_hostCab; }

 private:
  CPartition* m_partition;
  const _NT_SEARCH_ITEM& m_item;
  CLogFile* m_log;
  OMVL::CRWBlock* m_block = nullptr;
  OMVL::COMVL* m_mount = nullptr;
  bool m_lent = false;
  std::string m_root, m_windows, m_cab, m_hivePath;
  char m_hostCab[kP2CabPathBytes] = {};
  RegFile* m_regFile = nullptr;
  REGNT::HREG m_hive = nullptr;
  uint32_t m_controlSet = 0;
};
