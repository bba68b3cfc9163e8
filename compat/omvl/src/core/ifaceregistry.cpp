// SPDX-License-Identifier: GPL-2.0-or-later
// The registry of services by identifier (omvl_interface.h) that callers
// fill before a whole-volume operation which needs services its arguments
// do not carry, such as the block dedup copy.
#include <map>
#include <new>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_interface.h"

namespace OMVL {
namespace {

class ServiceRegistry final : public IInterface {
 public:
  void Release() override { delete this; }
  void* QueryInterface(uint32_t id) override {
    const auto found = m_services.find(id);
    return found == m_services.end() ? nullptr : found->second;
  }
  uint32_t SetInterface(uint32_t id, void* service) override {
    if (service)
      m_services[id] = service;
    else
      m_services.erase(id);
    return 0;
  }

 private:
  ~ServiceRegistry() = default;
  std::map<uint32_t, void*> m_services;
};

}  // namespace

IInterface* ITE_CreateIInterface(CMemoryManager*) { return new (std::nothrow) ServiceRegistry; }

}  // namespace OMVL
