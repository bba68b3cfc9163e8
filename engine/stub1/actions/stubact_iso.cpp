// SPDX-License-Identifier: GPL-2.0-or-later
// The ISO extraction action (769): one file or one folder tree copied out
// of an ISO 9660 image that lies on a partition's volume or on the host,
// to a partition's volume or to the host. Both volumes are lent and
// mounted once for the whole call. While a step is only being recorded
// nothing is read or written. Adding files to an image (781) is a
// physical code the engine does not serve: it is refused as an unknown
// operation, so a host never waits for work that will not come. Both
// install themselves in the dispatcher when this code is loaded.
#include <cstring>

#include "compat/omvl/omvl_volume.h"
#include "engine/api/actblocks_iso.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/boot/checkwindows.h"
#include "engine/boot/isoextract.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"

// The dispatcher refuses a block shorter than the table's row says: the
// row and the record must agree.
static_assert(RowOf(ActCode::extractISO).block == ActBlock::isoExtract &&
              RowOf(ActCode::extractISO).minLength == sizeof(_ISO_EXTRACT_INFO));

namespace {

// A text field of the block with its NUL: an unterminated field is cut
// at its end, never read past it.
template <size_t N>
struct FieldText {
  explicit FieldText(const char (&field)[N]) { std::memcpy(text, field, N); }
  char text[N + 1] = {};
};

// One side of the action: the partition named by the handle (or, for a
// handle of 0, the identifier), its volume lent and mounted; no partition
// leaves the side on the host.
class VolumeSide {
 public:
  VolumeSide() = default;
  VolumeSide(const VolumeSide&) = delete;
  VolumeSide& operator=(const VolumeSide&) = delete;
  ~VolumeSide() {
    if (m_mount) OMVLCloseVolume(m_mount);
    if (m_block) m_part->ReleaseVolumeRWBlock();
  }

  // JRV_OK with the block (null for the host), or the partition's last
  // error when its volume cannot be lent.
  JRV_STATUS Open(CActionContext* man, uint64_t handle, const ObjID_tag& id, bool writable) {
    CBaseObj* o = handle != 0 ? ObjectFromHandle(handle) : man->GetObjByID(&id, 0, nullptr);
    if (!CBaseObj::Valid(o) || !o->IsPartObj()) return JRV_OK;
    m_part = static_cast<CPartition*>(o);
    m_block = writable ? m_part->GetVolumeRWBlock(RWBlockLoan{.lock = true})
                       : m_part->GetVolumeRWBlock(kVolumeForReading);
    if (!m_block) return m_part->GetLastError();
    OMVLOpenVolume(m_block, &m_mount, 0, 0);
    return JRV_OK;
  }
  OMVL::CRWBlock* block() const { return m_block; }

 private:
  CPartition* m_part = nullptr;
  OMVL::CRWBlock* m_block = nullptr;
  OMVL::COMVL* m_mount = nullptr;
};

JRV_STATUS ExtractIso769(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_ISO_EXTRACT_INFO));
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  const auto& info = *static_cast<const _ISO_EXTRACT_INFO*>(block);
  VolumeSide image, target;
  if (JRV_STATUS rc = image.Open(man, info.isoPartition, info.isoPartitionId, false); rc != JRV_OK)
    return rc;
  if (JRV_STATUS rc = target.Open(man, info.targetPartition, info.targetPartitionId, true);
      rc != JRV_OK)
    return rc;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  const FieldText isoPath(info.isoPath), targetPath(info.targetPath), sourcePath(info.sourcePath);
  return ExtractFileFromIso(image.block(), isoPath.text, target.block(), targetPath.text,
                            sourcePath.text, nullptr, static_cast<int>(info.hideFiles != 0));
}

// Stored like every physical code while a step is recorded, so that the
// record carries the refusal and an apply skips it.
JRV_STATUS AddFilesToIso781(CActionContext*, void*, uint32_t, _STUBACTION*) {
  return JRV_E_NOT_SUPPORTED;
}

constexpr actdispatch::HandlerRow kIsoHandlers[] = {
    {ActCode::extractISO, &ExtractIso769},
    {ActCode::addFilesToIso, &AddFilesToIso781},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_iso_handlers;
constinit const actdispatch::HandlerRows vx_stub1_iso_handlers{kIsoHandlers};
