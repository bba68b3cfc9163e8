// SPDX-License-Identifier: GPL-2.0-or-later
// Everything of the file-system driver library's interface in one include,
// for the few places that use most of it.
#pragma once
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_base.h"
#include "compat/omvl/services/omvl_compress.h"
#include "compat/omvl/services/omvl_crypt.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_hash.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/services/omvl_services.h"
