// SPDX-License-Identifier: GPL-2.0-or-later
// The list of file-system drivers and the probe that picks one.
#include <algorithm>
#include <utility>
#include <vector>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl {
namespace {

struct Entry {
  const FsDriver* driver;
  int order;
};

// Drivers register from static constructors of other files, so the list
// must exist before the first of them runs.
std::vector<Entry>& Registry() {
  static std::vector<Entry> entries;
  return entries;
}

std::vector<const FsDriver*>& Ordered() {
  static std::vector<const FsDriver*> drivers;
  return drivers;
}

}  // namespace

DriverRegistrar::DriverRegistrar(const FsDriver* driver, int order) {
  if (!driver) return;
  auto& entries = Registry();
  // Equal orders keep the order of registration.
  auto at = std::upper_bound(entries.begin(), entries.end(), order,
                             [](int o, const Entry& e) { return o < e.order; });
  entries.insert(at, Entry{driver, order});
  auto& list = Ordered();
  list.clear();
  for (const Entry& e : entries) list.push_back(e.driver);
}

const std::vector<const FsDriver*>& Drivers() { return Ordered(); }

const FsDriver* FindDriver(const BlockDev& dev, FsKind* kind) {
  if (kind) *kind = FsKind::Unknown;
  if (dev.size() == 0) return nullptr;
  for (const FsDriver* d : Drivers()) {
    if (!d->Probe) continue;
    FsKind k = d->Probe(dev);
    if (k != FsKind::Unknown) {
      if (kind) *kind = k;
      return d;
    }
  }
  return nullptr;
}

bool Progress::broken() const { return msg && msg->IsBreak(false); }

uint32_t FsVolume::NotSupported() { return OMVL::OMVL_E_NOT_SUPPORTED; }
uint32_t FsVolume::NotFound() { return OMVL::OMVL_E_NOT_FOUND; }

}  // namespace omvl
