// SPDX-License-Identifier: GPL-2.0-or-later
// The LVM2 metadata reader on hostile text: the input is the text of a
// metadata area (its checksum already matched). The parser and the
// volume-group reader must refuse what does not hold together, with
// bounded nesting and tokens; a group that is read is walked as the item
// tree and the volume blocks walk it.
#include <cstdint>
#include <cstdlib>

#include "engine/fdisk/fuzz/fuzzdisk.h"
#include "engine/fdisk/src/lvm/lvm.h"
#include "engine/fdisk/src/lvm/lvmitem.h"
#include "engine/fdisk/src/lvm/lvmrw.h"

using namespace FDISK;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fdiskfuzz::FuzzMemory mm;
  auto* set = new (&mm) CLvmVgs(&mm);
  auto* vg = new (&mm) CLvmVg(&mm, set);
  set->m_groups.PushBack(vg->m_setLink);
  if (!vg->InitFromText(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size))) {
    for (CLvmVg* g = set->m_groups.First(); g; g = set->m_groups.Next(g->m_setLink)) {
      g->Trace();
      for (CLvmLv* lv = g->m_lvs.First(); lv; lv = g->m_lvs.Next(lv->m_link)) {
        CVolumeRWBlock* block = nullptr;
        if (CreateLvmVolumeRWBlock(lv, &block, true)) continue;
        const uint64_t first = 0;
        LVM_VOLUME2DISK_MAP* map = nullptr;
        if (!TranslateLvmVolumeSectors(block, &first, 4096, &mm, &map))
          while (map) {
            LVM_VOLUME2DISK_MAP* next = map->Next;
            mm.Free(map);
            map = next;
          }
        block->Destroy();
      }
      auto* item = CItem::New<CLvmGroupItem>(&mm, nullptr, nullptr, g);
      if (item) {
        item->BuildTree();
        item->ReleaseAll(false, false);
      }
    }
  }
  delete set;
  if (mm.Live() != 0) abort();  // everything allocated is given back
  return 0;
}
