// SPDX-License-Identifier: GPL-2.0-or-later
// Root of the engine's object model.
//
// Every model object (operation manager, computer, disks, partitions,
// file systems, archives, the progress object) is a CBaseObj. The base
// answers "not supported" (JRV_E_NOT_SUPPORTED) to every operation that a
// derived class does not take over, so callers may ask any object anything.
#pragma once

#include <cstdint>

#include "engine/base/comment.h"
#include "mirel/errorcodes.h"

class CStubMan;
class CContainer;
class CArchive;
class CNewArchive;
struct _WIPEPARAMS;
struct _WIPE_PARAMETERS;
struct ObjID_tag;

// Original ID of the next object constructed; the first object gets 1.
extern uint32_t g_IDsCounter;

enum : uint32_t {
  OBJ_TYPE_PROGRESS = 0,
  OBJ_TYPE_PART_HOLDER = 2,  // a plain CContainer holding partitions for a while
  OBJ_TYPE_STUBMAN = 3,
  OBJ_TYPE_COMPUTER = 4,
  OBJ_TYPE_DISK = 5,
  OBJ_TYPE_BASIC_VOLUME = 6,
  OBJ_TYPE_DYNAMIC_VOLUME = 7,
  OBJ_TYPE_EXTENDED_PARTITION = 8,
  OBJ_TYPE_FILE_SYSTEM = 9,
  OBJ_TYPE_ARCHIVE = 10,  // an archive of no particular back end
  OBJ_TYPE_ARC_LIST = 11,
  OBJ_TYPE_VHD_ARCHIVE = 12,
  OBJ_TYPE_NEW_ARCHIVE = 13,
  OBJ_TYPE_VHDX_ARCHIVE = 14,
};

class CBaseObj {
 public:
  static constexpr uint32_t kLiveMarker = 0x4A424F56;  // "VOBJ" in memory

  explicit CBaseObj(uint32_t type);
  virtual ~CBaseObj();

  CBaseObj(const CBaseObj&) = delete;
  CBaseObj& operator=(const CBaseObj&) = delete;

  virtual JRV_STATUS GetLastError();
  virtual bool IsLockEnable();
  virtual JRV_STATUS Wipe(_WIPEPARAMS* params);
  virtual JRV_STATUS Wipe(_WIPE_PARAMETERS* params);
  virtual JRV_STATUS GetWipeEstimationTime(_WIPE_PARAMETERS* params, long long& time);
  virtual JRV_STATUS ArcRestore(CArchive* arc, float from, float to);
  virtual JRV_STATUS SetComment(_OBJECT_COMMENT* rec);
  virtual JRV_STATUS SetComment2(_OBJECT_COMMENT* rec);
  virtual JRV_STATUS GetComment(_OBJECT_COMMENT* rec);
  virtual JRV_STATUS GetComment2(_OBJECT_COMMENT* rec);
  virtual JRV_STATUS CopyComments(CBaseObj* source);
  virtual JRV_STATUS GetID(ObjID_tag* id);
  virtual CBaseObj* GetObjByID(ObjID_tag* id);
  virtual CStubMan* GetStubMan();
  virtual void SetStubMan(CStubMan* man);
  virtual void SetContainer(CContainer* container);
  virtual JRV_STATUS CheckLock(uint32_t action);
  virtual JRV_STATUS ArcBackup(CNewArchive* arc, CNewArchive* base, float from, float to);
  virtual uint64_t GetBackupSizeBytes(void* params);
  virtual uint64_t ArcPredictArchiveSize(uint8_t kind, uint8_t flag, CNewArchive* arc);
  virtual bool IsPhysical() const;

  // A pointer that may name a destroyed object is checked with this before
  // use; the static form also accepts null.
  bool Valid() const { return m_liveMarker == kLiveMarker; }
  static bool Valid(const CBaseObj* obj) { return obj && obj->Valid(); }

  uint32_t GetObjType() const { return m_type; }
  uint32_t GetOriginalID() const { return m_originalID; }
  void SetOriginalID(uint32_t id) { m_originalID = id; }
  CBaseObj* GetOriginalObject() const { return m_originalObject; }
  void SetOriginalObject(CBaseObj* obj) { m_originalObject = obj; }

  static int IsWriteEnable() { return m_writeEnable; }

  static bool IsCompObj(uint32_t type) { return type == OBJ_TYPE_COMPUTER; }
  static bool IsDiskObj(uint32_t type) { return type == OBJ_TYPE_DISK; }
  static bool IsPartObj(uint32_t type) {
    return type >= OBJ_TYPE_BASIC_VOLUME && type <= OBJ_TYPE_EXTENDED_PARTITION;
  }
  static bool IsVolumeObj(uint32_t type) { return type == OBJ_TYPE_DYNAMIC_VOLUME; }
  bool IsCompObj() const { return IsCompObj(m_type); }
  bool IsDiskObj() const { return IsDiskObj(m_type); }
  bool IsPartObj() const { return IsPartObj(m_type); }
  bool IsVolumeObj() const { return IsVolumeObj(m_type); }

  // 1 while running work goes to the real disks, 0 while it only changes a
  // step's model.
  static int m_writeEnable;
  // Raised and lowered by the operation manager's lock calls.
  static int m_lockEnable;

 protected:
  uint32_t m_liveMarker;
  uint32_t m_type;
  uint32_t m_reserved;  // set to 0; not used by this class
  uint32_t m_originalID;
  CBaseObj* m_originalObject;
  CComment m_comment;
  CComment m_comment2;
  CStubMan* m_stubMan;
  CContainer* m_container;
  JRV_STATUS m_lastError;

 private:
  friend class CContainer;  // links and unlinks children directly
};
