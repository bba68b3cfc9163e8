// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/wiper/wipefactory.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "engine/wiper/wiperalgorithms.h"
#include "mirel/errorcodes.h"

namespace {

constexpr int32_t kAlgorithms = 10;

IWiper* NewWiper(int32_t algorithm) {
  using namespace WIPER;
  switch (algorithm) {
    case 0:
      return new (std::nothrow) CWiperUS_DoD();
    case 1:
      return new (std::nothrow) CWiperUS_Navy(CWiperUS_Navy::RLL);
    case 2:
      return new (std::nothrow) CWiperUS_Navy(CWiperUS_Navy::MFM);
    case 3:
      return new (std::nothrow) CWiperInfosec();
    case 4:
      return new (std::nothrow) CWiperGerVSlrR();
    case 5:
      return new (std::nothrow) CWiperAustralianASCI();
    case 6:
      return new (std::nothrow) CWiperGOST();
    case 7:
      return new (std::nothrow) CWiperGutmanns();
    case 8:
      return new (std::nothrow) CWiperSchneiers();
    case 9:
      return new (std::nothrow) CWiperHalverns();
    default:
      return nullptr;
  }
}

std::mutex g_tableLock;
_WIPE_ALGORITHM* g_table = nullptr;
uint32_t g_tableCount = 0;

const ENCODING_TYPE kEncodings[] = {
    {0, "Run Length Limited 1,7"},
    {1, "Run Length Limited 2,7"},
    {2, "Modified Frequency Modulation"},
};

}  // namespace

uint32_t CreateWiperObject(int32_t algorithm, IWiper** out, int) {
  if (!out || algorithm < 0 || algorithm >= kAlgorithms) return JRV_E_BAD_PARAMETER;
  IWiper* wiper = NewWiper(algorithm);
  if (!wiper) return JRV_E_NO_MEMORY;
  *out = wiper;
  return 0;
}

uint32_t CreateWiper(int32_t algorithm, OMVL::CRWBlock* block, IWipeBitmap* bitmap, int unused,
                     uint8_t verifyPercent, IWiper** out) {
  IWiper* wiper = nullptr;
  uint32_t rc = CreateWiperObject(algorithm, &wiper, unused);
  if (rc != 0) return rc;
  rc = wiper->Init(block, bitmap, verifyPercent);
  if (rc != 0) {
    delete wiper;
    return rc;
  }
  *out = wiper;
  return 0;
}

uint32_t CreateWiperEx(OMVL::CRWBlock* block, IWipeBitmap* bitmap, uint32_t patternCount,
                       const uint8_t* patterns, const uint32_t* passes, uint8_t verifyPercent,
                       IWiper** out) {
  if (!out) return JRV_E_BAD_PARAMETER;
  std::unique_ptr<WIPER::CWiperCustom> wiper(new (std::nothrow) WIPER::CWiperCustom());
  if (!wiper) return JRV_E_NO_MEMORY;
  const uint32_t rc = wiper->Init(block, bitmap, patternCount, patterns, passes, verifyPercent);
  if (rc != 0) return rc;
  *out = wiper.release();
  return 0;
}

uint32_t CreateWiperSSDTrim(CBaseObj* object, IWipeBitmap* bitmap, uint8_t verifyPercent,
                            IWiper** out) {
  if (!out) return JRV_E_BAD_PARAMETER;
  std::unique_ptr<WIPER::CWiperSSDTrim> wiper(new (std::nothrow) WIPER::CWiperSSDTrim());
  if (!wiper) return JRV_E_NO_MEMORY;
  const uint32_t rc = wiper->Init(object, bitmap, verifyPercent);
  if (rc != 0) return rc;
  *out = wiper.release();
  return 0;
}

void DestroyWiper(IWiper* wiper) { delete wiper; }

uint32_t GetAvailableWipeMethods(_WIPE_ALGORITHM** table, uint32_t& count) {
  if (!table) return JRV_E_BAD_PARAMETER;
  std::lock_guard<std::mutex> hold(g_tableLock);
  if (!g_table) {
    std::vector<_WIPE_ALGORITHM> rows;
    for (int32_t id = 0; id < kAlgorithms; ++id) {
      IWiper* wiper = nullptr;
      uint32_t rc = CreateWiperObject(id, &wiper, 0);
      if (rc != 0) return rc;
      _WIPE_ALGORITHM row{};
      rc = wiper->GetWiperAlgorithmInfo(row);
      DestroyWiper(wiper);
      if (rc != 0) return rc;
      row.id = id;
      rows.push_back(row);
    }
    auto* built = new (std::nothrow) _WIPE_ALGORITHM[rows.size()];
    if (!built) return JRV_E_NO_MEMORY;
    for (size_t i = 0; i < rows.size(); ++i) built[i] = rows[i];
    g_table = built;
    g_tableCount = static_cast<uint32_t>(rows.size());
  }
  *table = g_table;
  count = g_tableCount;
  return 0;
}

uint32_t GetSupportedDiskEncodings(const ENCODING_TYPE** table, uint32_t& count) {
  if (!table) return JRV_E_BAD_PARAMETER;
  *table = kEncodings;
  count = sizeof kEncodings / sizeof kEncodings[0];
  return 0;
}
