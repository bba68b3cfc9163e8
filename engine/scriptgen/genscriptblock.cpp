// SPDX-License-Identifier: GPL-2.0-or-later
// Reading stored blocks for the statement writers (see genscriptblock.h).
#include "engine/scriptgen/genscriptblock.h"

#include <cstddef>

#include "engine/api/stubfileinfo.h"
#include "engine/scriptgen/scriptmodel.h"

namespace GenScriptBlock {

const char* PriorityName(uint8_t priority) {
  switch (priority) {
    case 1:
      return "low";
    case 2:
      return "belownormal";
    case 3:
      return "abovenormal";
    case 4:
      return "high";
    default:
      // Both 0 and values above 4 end here, so a caller has to test for null before it prints the
      // word.
      return nullptr;
  }
}

bool CustomList(const ScriptModel* model, uint64_t id, std::vector<std::string>* texts) {
  texts->clear();
  // The output is already cleared, so an id of 0 or a missing model succeeds with an empty list
  // and no old entries.
  if (id == 0 || !model) return true;
  // The list is read inside the length the model gives, never up to a
  // NUL that may not be there.
  uint32_t length = 0;
  const void* data = model->CustomList(id, &length);
  // On false, `texts` may still hold the entries parsed before the bad one, so a caller must not
  // use them.
  return !data || ParseNulList(static_cast<const char*>(data), length, texts);
}

JRV_STATUS WriteList(CGenScript* g, const char* keyword, const std::vector<std::string>& texts) {
  JRV_STATUS rc = JRV_OK;
  // After a failed write the remaining texts are skipped and the first error comes back; an empty
  // list writes nothing and succeeds.
  for (const std::string& text : texts)
    if (rc == JRV_OK) rc = g->Write("\t%s = \"%s\"\r\n", keyword, text.c_str());
  return rc;
}

bool HotMode(uint32_t mode) { return mode >= 4 && mode <= 6; }

JRV_STATUS WriteHotLines(CGenScript* g, uint32_t mode, uint8_t letter, bool vss) {
  if (!HotMode(mode)) return JRV_OK;
  // HotMode has let through only 4 to 6, so the last word stands for 6.
  const char* word = mode == 4 ? "optional" : mode == 5 ? "lockimpossible" : "always";
  JRV_STATUS rc = g->Write("\thotbackup %s\r\n", word);
  if (rc == JRV_OK && letter != 0) rc = g->Write("\ttempdrive %c\r\n", letter);
  if (rc == JRV_OK && vss) rc = g->Write("\tusevss\r\n");
  return rc;
}

JRV_STATUS PutFile(CGenScript* g, const char* name, const Block& b, uint32_t fileInfoAt,
                   bool lineEnd) {
  const ObjID_tag id = b.Id(fileInfoAt + offsetof(_STUB_FILE_INFO, partId));
  const std::string path =
      b.Text(fileInfoAt + offsetof(_STUB_FILE_INFO, path), sizeof(_STUB_FILE_INFO::path));
  // The reference's first byte is its kind: any value but SFI_HOST_PATH puts the path on the
  // partition in `id`.
  return g->PutSimplePath(name, b.U8(fileInfoAt) != SFI_HOST_PATH, &id, path.c_str(), lineEnd,
                          false);
}

JRV_STATUS PutObjectSelection(CGenScript* g, int32_t code, const ObjID_tag& id) {
  if (IsDisk(id)) {
    const JRV_STATUS rc = g->PutDiskOperation(code, id, false);
    return rc == JRV_OK ? g->Write("select partitions all\r\n") : rc;
  }
  // Types 6 to 8 pass here, so a dynamic volume (7) is selected as a partition.
  if (IsPartKind(id)) return g->PutPartOperation(code, id, false);
  return JRV_E_BAD_OBJECT_TYPE;
}

}  // namespace GenScriptBlock
