// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/p2v/p2vdb.h"

#include <new>
#include <string>

TwlP2VDB* g_P2VDB = nullptr;

namespace {

class TwlP2VImplOverXml final : public TwlP2VDB {
 public:
  explicit TwlP2VImplOverXml(const char* path) : m_path(path ? path : "") {}
  void Destroy() override { delete this; }
  const char* GetPath() const override { return m_path.c_str(); }

 private:
  ~TwlP2VImplOverXml() = default;
  std::string m_path;
};

}  // namespace

TwlP2VDB* CreateP2vDbOverXml(const char* path, CLogFile* log) {
  (void)log;  // the database log arrives with the queries that write to it
  return new (std::nothrow) TwlP2VImplOverXml(path);
}
