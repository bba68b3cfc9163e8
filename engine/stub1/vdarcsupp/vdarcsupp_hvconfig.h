// SPDX-License-Identifier: GPL-2.0-or-later
// A Hyper-V machine brought back from an archive's machine record: its
// stored configuration text edited for its new place (the disk paths
// replaced, the machine renamed, the data roots moved, the saved state
// and the parent dropped), written as a temporary configuration file in
// the machine's folder and handed to the host to import. The name, the
// folder, the data root and the paths come from the caller and from the
// archive: what goes into the text is escaped as XML text, and the file
// stays inside the folder it is given (the name is one path component).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/stub1/vdarc/vdarchv.h"
#include "mirel/errorcodes.h"

class CLogFile;

namespace VD_ArcSuppHv {

// One edit of a NUL-terminated text in a malloc'd buffer (*length counts
// the terminating zero; both are replaced on success, the old buffer
// freed). The occurrence edited is the first of the pattern (`text` when
// given, else `tag`) inside the scope: after `scopeStart` and before the
// following `scopeEnd` (either may be null). Text form (`text` given): the
// text becomes `replacement`, or, with `until`, everything from the text
// through the end of the next `replacement` is removed. Tag form: the
// element's content, from after the next ">" up to the next "<", becomes
// `replacement` escaped as XML text (null: emptied); a self-closing
// element has no content to replace. JRV_E_HV_CONFIG_FORMAT (logged) when
// a scope tag or the pattern is missing or the element has no content.
JRV_STATUS VD_ArcSuppHv_XmlReplaceString(const char* tag, const char* text, const char* replacement,
                                         char** buffer, uint32_t* length, CLogFile* log,
                                         const char* scopeStart, const char* scopeEnd, bool until);

// The text escaped for XML element content and attribute values.
std::string VD_ArcSuppHv_XmlEscape(const std::string& text);

// The configuration text into the log between two rules, with its label.
void VD_ArcSuppHv_PutConfigFileToLog(CLogFile* log, const char* label, const char* text,
                                     uint32_t length);

// What the import changes: the new machine name, the folder the machine's
// folder is made in, the new data root, and the disk paths to replace,
// pairwise (a path of `find` by the path of `replace` at the same place).
struct HvImportTarget {
  std::string machineName;
  std::string folder;
  std::string dataRoot;
  std::vector<std::string> find;
  std::vector<std::string> replace;
};

// The temporary configuration file of a machine: folder/<name>/"Virtual
// Machines"/"vmcfgtmp.xml". JRV_E_BAD_PARAMETER for a name that is not one
// path component ("..", a separator, a character names may not hold) or a
// path that does not fit.
JRV_STATUS VD_ArcSuppHv_ConfigFilePath(const std::string& folder, const std::string& machineName,
                                       std::string* path);

// Imports the machine of the record's configuration text as the target
// says. The temporary file is deleted unless the host's import fails.
JRV_STATUS VD_ArcSuppHv_ImportConfigFile(const VD_Arc::VDArcHv* record,
                                         const HvImportTarget& target, CLogFile* log);

}  // namespace VD_ArcSuppHv
