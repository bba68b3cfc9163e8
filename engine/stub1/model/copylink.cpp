// SPDX-License-Identifier: GPL-2.0-or-later
// The model's link to the disk copy operations (copylink.h).
#include "engine/stub1/model/copylink.h"

CopyLink g_copyLink;
