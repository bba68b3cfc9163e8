// SPDX-License-Identifier: GPL-2.0-or-later
// Wipes: the custom wipe (269) and the wipe by a named method (542) share
// one writer; the code tells which block it reads.
#include <cstring>

#include "engine/api/actblocks_disk.h"
#include "engine/api/actcodes.h"
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/genscriptblock.h"

namespace {

constexpr uint32_t kLastNamedMethod = 9;
constexpr uint8_t kCustomPercent = 0x02;

const char* const kMethodNames[kLastNamedMethod + 1] = {"US_DOD",       "US_NAVY_RLL",
                                                        "US_NAVY_MFM",  "BRITISH_HMG_INFOSEC",
                                                        "GERMAN_VSLTR", "AUSTRALIAN_ASCI_33",
                                                        "RUSSIAN_GOST", "GUTTMANS",
                                                        "SCHNEIERS",    "HALVERNS"};

// What the two blocks say, in one shape.
struct WipeRequest {
  const ObjID_tag* id = nullptr;
  bool usedSpace = false;  // every sector; otherwise the free space only
  uint32_t fingerprint = 0;
};

}  // namespace

JRV_STATUS CGenScript::Wipe(int32_t code, const void* block, uint32_t length) {
  const bool custom = code == static_cast<int32_t>(Code(ActCode::wipe));
  if (!block || length < (custom ? sizeof(_WIPEPARAMS) : sizeof(_WIPE_PARAMETERS)))
    return JRV_E_BAD_PARAMETER;
  const auto* c = static_cast<const _WIPEPARAMS*>(block);
  const auto* x = static_cast<const _WIPE_PARAMETERS*>(block);
  WipeRequest w;
  w.id = custom ? &c->id : &x->id;
  // The extended block's SSD word lies where the struct keeps `tableOnly`.
  // The engine wipes every sector only with bit 0 of a custom wipe's
  // flags and the free space otherwise (bit 2 adds nothing to a wipe of
  // every sector), so exactly one of the two words is written.
  w.usedSpace = custom ? (c->flags & WIPEP_WHOLE) != 0 : x->wholeDisk != 0;
  w.fingerprint =
      custom ? static_cast<uint32_t>(c->writeReport) : static_cast<uint32_t>(x->writeReport);
  const uint32_t type = w.id->objType;
  const bool partition = GenScriptBlock::IsPartType(type);

  // A statement without a selection of its own acts on whatever an
  // earlier statement selected: a wipe of no named object would wipe the
  // disk selected last.
  if (type != GenScriptBlock::kDiskType && !partition) return JRV_E_BAD_OBJECT_TYPE;
  if (!w.usedSpace && !partition) return JRV_E_INVALID_FOR_OBJECT;

  JRV_STATUS rc = PutActCode(code);
  if (rc == JRV_OK) rc = PutDiskOperation(0, *w.id, false);
  if (rc == JRV_OK && partition) {
    const unsigned long long start = w.id->GetPartStart();
    if (start != 0)
      rc = Write("select partition offset %llu\r\n", start);
    else
      rc = Write("select partition %s %u\r\n",
                 (w.id->partFlags & OBJID_PRIMARY) ? "primary" : "logical",
                 static_cast<uint32_t>(w.id->partNumber));
  }
  if (rc == JRV_OK) rc = Write("%s", w.usedSpace ? (partition ? "wipe" : "wipe disk") : "clear");
  if (rc != JRV_OK) return rc;

  if (custom) {
    if (c->flags & WIPEP_SSD_TRIM) {
      rc = Write(" method = TRIM");
    } else {
      const uint32_t count = c->setCount < 4 ? c->setCount : 4;
      for (uint32_t i = 0; i < count && rc == JRV_OK; ++i)
        rc = Write(" mask = %u pass = %u", c->patterns[i], c->passes[i]);
      const uint32_t group = c->groupPasses;
      if (rc == JRV_OK && group > 1) rc = Write(" group = %u", group);
      if (rc == JRV_OK) rc = Write(" percents = %u", (c->flags & kCustomPercent) ? c->verify : 0u);
    }
  } else {
    const uint32_t method = x->method;
    const char* name = method <= kLastNamedMethod ? kMethodNames[method]
                       : x->tableOnly != 0        ? "SSD"
                       : x->ssdTrim != 0          ? "TRIM"
                                                  : nullptr;
    if (!name) return JRV_E_BAD_PARAMETER;
    rc = Write(" method = %s", name);
    if (rc == JRV_OK && x->verification <= 100) rc = Write(" verify = %u", x->verification);
  }
  if (rc == JRV_OK && w.fingerprint != 0 && !partition) rc = Write(" fp_sign");
  if (rc == JRV_OK) rc = Write("\r\n\r\n");
  return rc;
}
