// SPDX-License-Identifier: GPL-2.0-or-later
// The read of every record of an index file (vdarcsupp_indexcheck.h).
#include "engine/stub1/vdarcsupp/vdarcsupp_indexcheck.h"

#include "compat/omvl/omvl_indexfile.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/vdarc/vdarcindex.h"

namespace VD_ArcSupp {

// Opens the index for reading and has the library verify it, turning any answer but 0 into
// JRV_E_INDEX_DAMAGED; a failed open returns its own code and logs nothing here.
JRV_STATUS VD_ArcSupp_VerifyIndexFile(CStubMan* man, CPartition* partition, const char* path,
                                      const _NetCredentials* credentials, CLogFile* log) {
  if (!man || !path) return JRV_E_BAD_PARAMETER;
  VD_Arc::VDIndexFile file;
  JRV_STATUS rc = file.Open(man, partition, path, credentials, IF_Stub::IF_READ);
  if (rc != JRV_OK) return rc;
  uint64_t offset = 0;
  if (file.File()->Verify(&offset) == 0) return JRV_OK;
  // The conversion gives %llu the exact type it needs, since uint64_t is plain unsigned long on
  // some platforms.
  const unsigned long long at = offset;
  logprintf("!!!Error: The archive index file '%s' is damaged at offset %llu\n", path, at);
  LogPrint(log, "!!!Error: The archive index file '%s' is damaged at offset %llu\n", path, at);
  return JRV_E_INDEX_DAMAGED;
}

}  // namespace VD_ArcSupp
