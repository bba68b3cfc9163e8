// SPDX-License-Identifier: GPL-2.0-or-later
// Where a file or folder of the block dedup store lies: on the host, or
// inside the volume of a partition of the model, reached through the
// engine's file objects on that volume (the image library opens the
// store's data files by the same connection text).
#pragma once
#include <string>

#include "engine/api/objid.h"
#include "engine/api/stubfileinfo.h"
#include "mirel/errorcodes.h"

namespace DEDUP {

class DedupPlace {
 public:
  DedupPlace() = default;
  static DedupPlace OnHost(std::string path);
  static DedupPlace OnVolume(const ObjID_tag& partition, std::string path);
  // A file record: a host path as it stands, or a path inside the
  // partition its handle (or, without one, its identifier) names.
  // JRV_E_BAD_PARAMETER for a path inside a volume that climbs out of it.
  static JRV_STATUS FromFileInfo(const _STUB_FILE_INFO& file, DedupPlace* place);
  // A path of the settings: "omvl://..." names a partition of the model
  // (the engine's layout paths), anything else a host path.
  static JRV_STATUS FromLayoutPath(const std::string& text, DedupPlace* place);

  bool IsOnVolume() const { return m_onVolume; }
  const ObjID_tag& Partition() const { return m_partition; }
  // The path: on the host, or inside the volume with '/' between folders
  // and a leading one.
  const std::string& Path() const { return m_path; }
  void SetPath(std::string path);
  // The same place with `name` appended as a folder's entry.
  DedupPlace Child(const std::string& name) const;
  // The text the engine's file service and the image library open: the
  // host path, or "omvl://" with the partition and the path.
  std::string Connection() const;
  // As the user reads it in the store's messages.
  std::string Text() const { return m_onVolume ? Connection() : m_path; }

 private:
  bool m_onVolume = false;
  ObjID_tag m_partition{};
  std::string m_path;
};

// Appends `name` to `folder` with one separator between them.
std::string JoinDedupPath(const std::string& folder, const std::string& name);

}  // namespace DEDUP
