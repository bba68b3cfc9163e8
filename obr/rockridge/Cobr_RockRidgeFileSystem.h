// SPDX-License-Identifier: GPL-2.0-or-later
// An ISO 9660 image whose tree is made of Rock Ridge nodes: the layout,
// labels, dates and El Torito of the ISO 9660 builder, with POSIX
// attributes and long names in every directory record.
#pragma once
#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/rockridge/Cobr_RockRidgeTreeNode.h"

class OBR_EXPORT Cobr_RockRidgeFileSystem : public Cobr_ISO9660FileSystem {
 public:
  Cobr_RockRidgeFileSystem(int level2, const _OBR_ISO9660_DATE_TIME* rootDate, int create,
                           OBR_CRITICAL_CALLBACK callback);

  int CreateRockRidgeTreeNode(int isDirectory, int hidden, Cobr_ContentReader* reader,
                              const _OBR_ISO9660_DATE_TIME* date, const char* identifier,
                              const char* alternateName, const uint8_t* px, const uint8_t* further,
                              Cobr_RockRidgeTreeNode** out);
};
