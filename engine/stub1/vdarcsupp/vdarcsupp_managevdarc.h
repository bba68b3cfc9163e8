// SPDX-License-Identifier: GPL-2.0-or-later
// The management of one archive of a chain kept in virtual disk
// containers: pin, unpin, relabel, delete, or merge into its parent. The
// chain's reference records (in the base archive's index file), the
// archive records of the archive and its neighbours, the archive database
// and the list of open archives are kept in step.
//
// There is no rollback: a record written stays written when a later one
// fails. The writes are therefore ordered so that a run cut after any of
// them leaves a chain the tree still reads (see the .cpp).
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CLogFile;
class CStubMan;

namespace VD_Arc {
struct VDArcListItem;
}

namespace VD_ArcSupp {

enum VDArcManage_Action : uint32_t {
  VDArcManage_Delete = 0,  // the tree must allow it
  VDArcManage_Merge = 1,   // into the parent, then deleted
  VDArcManage_Pin = 2,
  VDArcManage_Unpin = 3,
  VDArcManage_ChangeLabel = 4,  // the comment text
};

// Bytes of an archive's label (its comment text).
inline constexpr uint32_t kVDArcLabelBytes = 512;

// Acts on the open archive `item`. With `refuseConnected` a delete or a
// merge of an archive whose containers are connected or mounted is
// refused. `label` (kVDArcLabelBytes bytes) is read by ChangeLabel only.
// `log` may be null. On success `item` may have left the list of open
// archives (every action but ChangeLabel removes it; a rewritten archive
// record drops it too): the caller must not use it afterwards.
JRV_STATUS VD_ArcSupp_ManageVDArc(CStubMan* man, VD_Arc::VDArcListItem* item,
                                  VDArcManage_Action action, CLogFile* log, bool refuseConnected,
                                  const char* label);

// What VD_ArcSupp_ManageVDArc would refuse `action` on `item` with (the
// same codes and log lines), or 0; nothing is written and the item stays
// in the list. Lets a caller that would otherwise remove the archive by
// other means (a backup replacing it) keep the same rules before it
// writes anything.
JRV_STATUS VD_ArcSupp_ManageVDArcRefusal(CStubMan* man, VD_Arc::VDArcListItem* item,
                                         VDArcManage_Action action, CLogFile* log,
                                         bool refuseConnected);

}  // namespace VD_ArcSupp
