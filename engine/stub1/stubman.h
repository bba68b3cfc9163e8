// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the operation manager. The root manager works on the real
// disks; every further manager is a step, a copy of its parent's model on
// which actions are simulated before they are applied. The class is built
// up over several files, one concern each (stubman*.cpp).
#pragma once
#include <cstdint>

#include "engine/base/container.h"
#include "engine/base/enginestate.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/comp.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "prim/guid.h"

class CLogFile;
class CPartition;
struct ObjID_tag;
template <class T>
class PtrsList;

class CStubMan : public CStubManBase {
 public:
  ~CStubMan() override;

  // A step (made from another manager) that is not forced to act
  // physically.
  bool IsVirtual() const override;
  void SetForcePhysical(int on) { m_forcePhysical = on ? 1u : 0u; }
  int IsForcePhysical() const { return m_forcePhysical != 0; }

  // Switch writing to the real disks on or off for the whole engine, and
  // raise or lower the lock-check counter with it.
  static void EnableWrite();
  static void DisableWrite();
  // Return the counter's new value.
  static int EnableLock();
  static int DisableLock();

  // The settings record; loaded from layout.ini (or layout.cfg) on first use
  // and whenever its loaded bit is clear.
  static t_Layout* GetLayout();
  // The "Logs directory" setting.
  static char* GetLayoutLogsDir();

  // The model: the computer, the manager's only child. Null with last
  // error 0x10022 when there is none or it is not valid.
  CComputer* GetComputer() override;
  // The object of this manager's model that an identifier names, or null;
  // the outcome is left in the manager's last error.
  using CBaseObj::GetObjByID;
  CBaseObj* GetObjByID(const ObjID_tag* id, int acceptFlag, PtrsList<CDisk>* exclude) override;

  // Flushes the action log and, when that worked, the engine's three logs.
  JRV_STATUS FlushLogs();

  // The archive database (engine/archdb, through its binding): pointed at
  // its place from the settings and loaded, or with reload flushed and
  // loaded again; saved and released.
  JRV_STATUS InitArchiveDirectory(bool reload);
  void FreeArchiveDirectory();

  // Partition look-ups over the disks of the model, in disk order and each
  // disk's volume walk; null when none matches or there is no model.
  // The hidden backup partition.
  CPartition* GetBkPart();
  // The partition whose mount path holds the host path (compared without
  // case; the volume mounted at "/" is never found). With rewrite set the
  // path becomes the path inside that volume.
  CPartition* GetPartByPath(char* path, int rewrite);
  // The partition with that drive letter ('C' to 'Z', any case).
  CPartition* GetPartByLetter(uint16_t letter);

  static bool IsEmptyGUID(const _GUID* guid);
  static bool AreGUIDsEqual(const _GUID* a, const _GUID* b);
  // The action changes disks or files: it is stored in steps, replayed at
  // commit and kept in the restart log.
  static bool IsActPhysical(uint32_t code);
  // The caller's answer through the current progress object; 0 without one.
  static uint32_t stub1AskBreakConfirmation(uint32_t code, int ask, int dataLoss);

  // The root manager, null while the engine is not started.
  static CStubMan* m_pMan;
  // The action log "stubact.log", null until the root manager makes it.
  static CLogFile* m_pActionLog;
  // The settings record of the process, all zero until first loaded.
  static t_Layout m_Layout;

 protected:
  // The bare manager: object type 3, no model, no links but its parent.
  explicit CStubMan(CStubMan* parent);

 private:
  CStubMan* m_pNextStep = nullptr;
  CStubMan* m_pParentStep = nullptr;
  uint32_t m_forcePhysical = 0;
};

// 0 names the root manager; any other handle names a live manager or
// nothing (null).
CStubMan* stubGetMan(uint64_t handle);
