// SPDX-License-Identifier: GPL-2.0-or-later
// The machine data a stored Hyper-V action carries after its block (so
// that a replayed action finds the machine's disks without asking the
// host): the machine's GUID, whether it names a snapshot, its state and
// the paths of its disk files. And the files those paths name, as the
// engine reaches them: on a local volume prepared for the snapshot
// service, or on a share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

class CLogFile;
class CStubMan;
struct _STUB_FILE_INFO;
template <class T>
class PtrsList;

namespace VD_ArcSuppHv {

enum : uint8_t {
  VDHV_ADD_SNAPSHOT = 0x01,  // the GUID names a snapshot
};

#pragma pack(push, 1)
// The head; the paths follow, each NUL-terminated, ended by an empty one.
struct VDHvAddData {
  GUID machine;
  uint8_t flags;  // VDHV_ADD_*
  le::U32 state;  // HV_MACHINE_ITEM_STATE
};
#pragma pack(pop)

static_assert(sizeof(VDHvAddData) == 21);
static_assert(offsetof(VDHvAddData, flags) == 16);
static_assert(offsetof(VDHvAddData, state) == 17);

// The bytes of the machine data.
std::vector<uint8_t> VD_ArcSuppHv_MakeHvAddData(const GUID& machine, bool snapshot, uint32_t state,
                                                const std::vector<std::string>& paths);

// The machine data of `length` bytes read back: JRV_E_PARAM_TOO_SMALL for
// a head cut short or a path list not ended inside it.
struct HvAddDataView {
  GUID machine{};
  bool snapshot = false;
  uint32_t state = 0;
  std::vector<std::string> paths;
};
JRV_STATUS VD_ArcSuppHv_ParseHvAddData(const uint8_t* data, size_t length, HvAddDataView* out);

// The disk paths of the machine data into `paths` (may be null) and, when
// `files` is given, a file record per path (the list owns them). A path
// on a local volume needs the volume's partition prepared for the snapshot
// service (unless the data names a snapshot); a share path cannot be read
// this way; any other path is not a disk path. No path at all:
// JRV_E_HV_MACHINE_INFO. Each failure is logged.
JRV_STATUS VD_ArcSuppHv_GetDrivePathsFromHvAddData(CStubMan* man, const uint8_t* data,
                                                   size_t length, std::vector<std::string>* paths,
                                                   PtrsList<_STUB_FILE_INFO>* files, CLogFile* log);

// For a share path ("\\server\share..."), the separator that follows the
// share name (before the file name); null when there is none, the share
// name is empty, or the path is no share path.
const char* VD_ArcSuppHv_GetFileNameFromSmbPath(const char* path);

}  // namespace VD_ArcSuppHv
