// SPDX-License-Identifier: GPL-2.0-or-later
// The operation manager as the layers below it see it: its model, the
// objects its identifiers name, and what only the running engine knows
// (its root manager, the process's settings record, which actions are
// physical). The operation manager (CStubMan, engine/stub1) derives from
// it and installs those answers when its code is loaded; the foundation
// and the disk layer never include engine/stub1.
#pragma once
#include <cstdint>

#include "engine/base/compbase.h"
#include "engine/base/container.h"

class ActsFeatures;
class CDisk;
class CLogFile;
class CPartition;
class CStubMan;
struct ObjID_tag;
struct t_Layout;
template <class T>
class PtrsList;

class CStubManBase : public CContainer {
 public:
  // A live object of the operation manager's type; the static form also
  // accepts null.
  bool Valid() const { return CBaseObj::Valid() && GetObjType() == OBJ_TYPE_STUBMAN; }
  static bool Valid(const CStubManBase* man) { return man && man->Valid(); }

  // A step (made from another manager) that is not forced to act
  // physically.
  virtual bool IsVirtual() const = 0;
  // The model, null with the last error set when there is none.
  virtual CComputerBase* GetComputer() = 0;
  // The object of this manager's model that an identifier names, or null.
  using CBaseObj::GetObjByID;
  virtual CBaseObj* GetObjByID(const ObjID_tag* id, int acceptFlag, PtrsList<CDisk>* exclude) = 0;
  // Remembers the partition whose lock failed, for the restart that takes
  // it over; the answer is that of naming it.
  virtual JRV_STATUS SetLockedPartition(CPartition* part) = 0;
  // The log of the physical actions, null while it is not open.
  virtual CLogFile* ActionLog() const = 0;

  // Fills id through the object's own GetID: JRV_E_BAD_PARAMETER for no object (a
  // handle that names nothing), JRV_E_BAD_OBJECT_TYPE for one that is not valid.
  static JRV_STATUS GetObjID(CBaseObj* obj, ObjID_tag* id);
  static JRV_STATUS GetObjID(uint64_t handle, ObjID_tag* id);
  // "\\server...": more than two characters, two backslashes, then none.
  static bool IsWin32PathUnc(const char* path);

  // The root manager, null while the engine is not started.
  static CStubManBase* Root();
  // The manager that a CStubMan pointer names, as this class (null for null).
  static CStubManBase* Of(CStubMan* man);
  // The process's settings record, loaded on first use; null while no
  // operation manager is linked in.
  static t_Layout* Settings();
  // The action changes disks or files (it is stored in steps, replayed at
  // commit and kept in the restart log).
  static bool IsPhysicalAction(uint32_t code);
  // The action-feature table (made on first use), null while no operation
  // manager is linked in.
  static ActsFeatures* ActionFeatures();

  // The operation manager's answers to the questions above.
  struct Hooks {
    CStubManBase* (*root)();
    CStubManBase* (*of)(CStubMan* man);
    t_Layout* (*settings)();
    bool (*isPhysicalAction)(uint32_t code);
    ActsFeatures* (*actionFeatures)();
  };
  static void InstallHooks(const Hooks& hooks);
  static Hooks CurrentHooks();

 protected:
  CStubManBase() : CContainer(OBJ_TYPE_STUBMAN) {}
};
