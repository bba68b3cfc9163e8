// SPDX-License-Identifier: GPL-2.0-or-later
// The database reader over any input. Whatever the bytes, the reader
// returns one of its two answers, and the records it leaves (also after a
// failure, when they are a part of the file) stay within the bounds, with
// every text ended inside its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/base/logfile.h"
#include "engine/p2vdb/p2vdblog.h"
#include "engine/p2vdb/p2vdbxmldeserializer.h"
#include "mirel/errorcodes.h"

namespace {

// The lines are formatted but go nowhere: a fuzzing run writes millions.
class DiscardLog : public CLogFile {
 public:
  DiscardLog() : CLogFile("p2vdb-fuzz.txt", 0, 0, 0) {}
  using CLogFile::Print;
  JRV_STATUS Print(const char*) override { return JRV_OK; }
};

template <class T>
void Bounded(const PtrsList<T>& list) {
  if (list.getCount() > kP2vDbMaxListItems) std::abort();
}

void Ended(const char* field, size_t size) {
  if (std::memchr(field, 0, size) == nullptr) std::abort();
}

void Check(const P2vParameters_xml_t& p) {
  Bounded(p.P2vOses);
  Bounded(p.VirtualDisksTemplates);
  Bounded(p.Hypervisors);
  for (auto t = p.VirtualDisksTemplates.begin(); t.isValid(); t++)
    Ended(t->Extention, sizeof t->Extention);
  for (auto h = p.Hypervisors.begin(); h.isValid(); h++) {
    Bounded(h->Versions);
    for (auto v = h->Versions.begin(); v.isValid(); v++) {
      Ended(v->LogName, sizeof v->LogName);
      Bounded(v->OSes);
      for (auto o = v->OSes.begin(); o.isValid(); o++) {
        Bounded(o->Devices);
        for (auto d = o->Devices.begin(); d.isValid(); d++) Bounded(d->DeviceSubtypes);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DiscardLog* log = [] {
    auto* l = new DiscardLog();
    P2vDbLoggerPlaceholder::GetInstance().AttachCustumLog(l);
    return l;
  }();
  (void)log;
  if (size > kP2vDbMaxFileBytes) return 0;
  P2vParameters_xml_t p;
  const uint32_t status = ReadXmlConfigFromMemory(reinterpret_cast<const char*>(data), size, p);
  if (status != JRV_OK && status != JRV_E_BAD_PARAMETER) std::abort();
  Check(p);
  return 0;
}
