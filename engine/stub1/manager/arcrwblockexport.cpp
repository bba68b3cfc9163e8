// SPDX-License-Identifier: GPL-2.0-or-later
// The exported archive block access (arcrwblockexport.h): requests through
// the root manager's front door, laid out as the archive actions read them.
#include "engine/stub1/manager/arcrwblockexport.h"

#include <cstring>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/arcrwblocks.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"

namespace {

// The archive-handle request (278) and the archive block request (320,
// 321).
constexpr uint32_t kArcRequestFixed = 1097;
// Byte positions in a packed request, hence the odd offsets. The identifier's 8 bytes end at 1095,
// where the reference starts, 2 bytes before the end of the fixed size.
constexpr uint32_t kArcHandleAt = 4, kArcTextAt = 12, kArcTextSize = 256, kArcPartitionAt = 923,
                   kArcIdAt = 1087, kArcReferenceAt = 1095;
constexpr uint32_t kArcBlockRequestSize = 12;

// Null when there is no manager 0 or its object is not valid; both exported functions then send no
// request.
CStubMan* ArcRootManager() {
  CStubMan* man = stubGetMan(0);
  return man && CBaseObj::Valid(man) ? man : nullptr;
}

}  // namespace

void* GetArcRWBlock(unsigned long long* archive, IMAGE_GUID id, const char* reference,
                    const char* text, unsigned int disk, unsigned int volume, int onPartition) {
  // With a null reference or archive pointer, or no manager, the function leaves before *archive
  // is written.
  CStubMan* man = reference && archive ? ArcRootManager() : nullptr;
  if (!man) return nullptr;
  const size_t referenceLength = std::strlen(reference);
  // The zero fill ends the texts. A 10-character reference makes 1107 bytes: it fills 1095 to 1104
  // and leaves two zeros behind it.
  std::vector<uint8_t> request(kArcRequestFixed + referenceLength, 0);
  blockfield::Put<uint32_t>(request.data(), 0, static_cast<uint32_t>(request.size()));
  if (text) std::memcpy(&request[kArcTextAt], text, strnlen(text, kArcTextSize - 1));
  if (onPartition) {
    CComputer* computer = man->GetComputer();
    CDisk* d = computer ? computer->GetDiskByNumber(disk) : nullptr;
    CPartition* p = d ? d->GetVolumeByNumber(volume) : nullptr;
    // A disk or volume that is not found leaves the partition field 0, and the request is still
    // sent.
    if (p && CBaseObj::Valid(p))
      blockfield::Put<uint64_t>(request.data(), kArcPartitionAt, HandleOf(p));
  }
  blockfield::Put<uint64_t>(request.data(), kArcIdAt, id);
  std::memcpy(&request[kArcReferenceAt], reference, referenceLength);
  const JRV_STATUS opened = man->ActCodes(static_cast<int32_t>(ActCode::getArchiveHandle),
                                          request.data(), static_cast<uint32_t>(request.size()));
  *archive = 0;
  if (opened != JRV_OK) return nullptr;
  // The action answers inside the request buffer, so the handle is read from there after the call
  // succeeds.
  const uint64_t handle = blockfield::Get<uint64_t>(request.data(), kArcHandleAt);
  uint8_t blockRequest[kArcBlockRequestSize] = {};
  blockfield::Put<uint64_t>(blockRequest, 0, handle);
  // The handle is passed on before this status is tested: a null return with a non-zero *archive
  // means the archive was opened but its block was not obtained.
  const JRV_STATUS got =
      man->ActCodes(static_cast<int32_t>(ActCode::archive320), blockRequest, kArcBlockRequestSize);
  *archive = handle;
  if (got != JRV_OK) return nullptr;
  // The request carries the number the engine lent for the block.
  return arcrwblocks::Find(blockfield::Get<uint32_t>(blockRequest, 8));
}

// Takes the block and the handle that GetArcRWBlock gave out together. The block is turned back
// into its lent number, at the same offset 8 where it was received, and the action's status is
// dropped.
void ReleaseArcRWBlock(void* block, unsigned long long archive) {
  CStubMan* man = ArcRootManager();
  if (!man) return;
  uint8_t request[kArcBlockRequestSize] = {};
  blockfield::Put<uint64_t>(request, 0, archive);
  blockfield::Put<uint32_t>(request, 8,
                            arcrwblocks::IdOf(static_cast<FDISK::CVolumeRWBlock*>(block)));
  man->ActCodes(static_cast<int32_t>(ActCode::archive321), request, kArcBlockRequestSize);
}
