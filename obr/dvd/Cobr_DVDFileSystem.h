// SPDX-License-Identifier: GPL-2.0-or-later
// The DVD-Video image in the UDF bridge form: one image that carries an
// ISO 9660 volume of level 2 and a UDF volume over the same file data.
// The ISO 9660 side (the mirror file system) has no sections of its own:
// its descriptors, path tables and directory extents are sections of this
// image, laid out in front of the UDF partition, and take their values
// from it. Only 8-bit names are taken; a DVD-Video image carries no El
// Torito boot record.
#pragma once
#include "obr/dvd/Cobr_DVDTreeNode.h"
#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/udf/Cobr_UDFFileSystem.h"

class OBR_EXPORT Cobr_DVDFileSystem : public Cobr_UDFFileSystem {
 public:
  Cobr_DVDFileSystem(_OBR_UDF_VERSION version, const char* imageIdentifier,
                     const _UDF_TIMESTAMP* timeStamp, OBR_CRITICAL_CALLBACK callback);
  ~Cobr_DVDFileSystem() override;

  void InitDataSections() override;
  int Precalculate() override;
  Cobr_ISO9660FileSystem* GetISO9660FileSystem() override;
  void PutVolumeIdentifier(const char* identifier) override;
  int CheckIdentifier(char16_t* name, int isDirectory) override;
  int CreateUDFTreeNode(int isDirectory, int hidden, Cobr_ContentReader* reader,
                        const _UDF_TIMESTAMP* time, const char* name,
                        Cobr_UDFTreeNode** out) override;
  // Refused with 17: names of a DVD-Video image are 8-bit.
  int CreateUDFTreeNode(int isDirectory, int hidden, Cobr_ContentReader* reader,
                        const _UDF_TIMESTAMP* time, const char16_t* name,
                        Cobr_UDFTreeNode** out) override;
  int IsDVD() override;

  Cobr_ISO9660FileSystem* GetMirror() { return &Mirror; }

 private:
  Cobr_ISO9660FileSystem Mirror;
};
