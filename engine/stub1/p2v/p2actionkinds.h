// SPDX-License-Identifier: GPL-2.0-or-later
// The kinds of adaptation action, each run by its own unit: the file kinds
// (p2actfiles.cpp) and the registry kinds (p2actreg.cpp). An action ends
// with a status and, in some cases, one of the messages below; a message
// without a status is a warning.
#pragma once
#include <cstdint>

#include "engine/stub1/p2v/p2actions.h"

struct P2ActionResult {
  JRV_STATUS status = JRV_OK;
  const char* message = nullptr;
};

inline P2ActionResult P2Fail(JRV_STATUS status, const char* message) { return {status, message}; }
inline P2ActionResult P2Warn(const char* message) { return {JRV_OK, message}; }

P2ActionResult P2FileCopy(const _P2_ACTION& action, const P2ActionContext& context);
P2ActionResult P2FileRename(const _P2_ACTION& action, const P2ActionContext& context);
P2ActionResult P2FileDelete(const _P2_ACTION& action, const P2ActionContext& context);
P2ActionResult P2AddReg(const _P2_ACTION& action, const P2ActionContext& context);
P2ActionResult P2DelReg(const _P2_ACTION& action, const P2ActionContext& context);

// The messages of the actions.
inline constexpr char sP2_ActErr_SrcInvalid[] = "Source path is invalid";
inline constexpr char sP2_ActErr_VMDriverPathNotSet[] = "Additional driver path is not set";
inline constexpr char sP2_ActErr_DstInvalid[] = "Target path is invalid";
inline constexpr char sP2_ActErr_FileNotExtractedButExists[] =
    "File have not been extracted but destination file exists";
inline constexpr char sP2_ActErr_CantExtractSrcFile[] =
    "Source file have not been extracted from archive but found";
inline constexpr char sP2_ActErr_SrcFileNotFoundInImage[] =
    "Source file have not been found inside image";
inline constexpr char sP2_ActErr_SrcPathNotFound[] = "Source path have not been found";
inline constexpr char sP2_ActErr_FileNotCopiedButExists[] =
    "File have not been copied but destination file exists";
inline constexpr char sP2_ActErr_CantCopySrcFile[] = "Can not copy source file";
inline constexpr char sP2_ActErr_SrcFileNotFound[] = "Source file have not been found";
inline constexpr char sP2_ActErr_FileNotCopiedFlg1[] =
    "File have not been copied because COPYFLG_NO_OVERWRITE flag is set and destination file "
    "exists";
inline constexpr char sP2_ActErr_FileNotCopiedFlg2[] =
    "File have not been copied because COPYFLG_REPLACEONLY flag is set and destination file does "
    "not exist";
inline constexpr char sP2_ActErr_SrcFileNameInvalid[] = "Source filename is invalid";
inline constexpr char sP2_ActErr_DstFileNameInvalid[] = "Target filename is invalid";
inline constexpr char sP2_ActErr_CantRenameSrcFile[] = "Can not rename source file";
inline constexpr char sP2_ActErr_CantDeleteSrcFile[] = "Can not delete source file";
inline constexpr char sP2_ActErr_RegOpsNA[] = "Registry operations are unavailable";
inline constexpr char sP2_ActErr_RegKeyUnsupported[] =
    "Registry key is unsupported. Ignore this item";
inline constexpr char sP2_ActErr_RegKeyInvalid[] = "Registry key is invalid. Ignore this item";
inline constexpr char sP2_ActErr_RegDataInvalid[] = "Registry value data is invalid";
inline constexpr char sP2_ActErr_CCSNA[] = "CurrentControlSet key is unavailable";
inline constexpr char sP2_ActErr_RegDataInvalidFlg1[] =
    "FLG_ADDREG_APPEND flag is set but data is invalid";
inline constexpr char sP2_ActErr_CantCreateRegKey[] = "Can not create new registry key";
inline constexpr char sP2_ActErr_CantQueryVal[] = "Can not query registry value";
inline constexpr char sP2_ActErr_NoMemForVal[] =
    "Not enough memory for setting new registry value data";
inline constexpr char sP2_ActErr_DataFoundInRegVal[] =
    "FLG_ADDREG_APPEND flag is set but input data already exists inside value. Do nothing";
inline constexpr char sP2_ActErr_RegValTypeInvalid1[] =
    "FLG_ADDREG_APPEND flag is set but value does not have REG_MULTI_SZ type. Will be replaced";
inline constexpr char sP2_ActErr_CantSetRegValData[] = "Can not set registry value data";
inline constexpr char sP2_ActErr_RegValTypeNotImpl[] =
    "Adding of this registry value type is not implemented";
inline constexpr char sP2_ActErr_RegValNotCreatedFlg1[] =
    "Registry value have not been created because FLG_ADDREG_NOCLOBBER flag is set and "
    "destination value exists";
inline constexpr char sP2_ActErr_RegValNotCreatedFlg2[] =
    "Registry value have not been created because FLG_ADDREG_OVERWRITEONLY flag is set and "
    "destination value does not exist";
inline constexpr char sP2_ActErr_RegDataInvalidFlg2[] =
    "FLG_DELREG_MULTI_SZ_DELSTRING flag is set but data is invalid";
inline constexpr char sP2_ActErr_DataNotFoundInRegVal[] =
    "FLG_DELREG_MULTI_SZ_DELSTRING flag is set but input data have not been found inside value. "
    "Do nothing";
inline constexpr char sP2_ActErr_RegValTypeInvalid2[] =
    "FLG_DELREG_MULTI_SZ_DELSTRING flag is set but value does not have REG_MULTI_SZ type. Will be "
    "deleted";
inline constexpr char sP2_ActErr_RegValueNotFound[] = "Registry value have not been found";
inline constexpr char sP2_ActErr_CantDeleteRegVal[] = "Can not delete registry value";
inline constexpr char sP2_ActErr_CantDeleteRegKey[] = "Can not delete registry key";
inline constexpr char sP2_ActErr_RegKeyNotFound[] = "Registry key have not been found";
inline constexpr char sP2_ActErr_CantOpenRegKey[] = "Can not open registry key";

// Flags of the actions, with the values of Windows setup information files.
inline constexpr uint32_t COPYFLG_NO_OVERWRITE = 0x10;
inline constexpr uint32_t COPYFLG_REPLACEONLY = 0x400;
inline constexpr uint32_t FLG_ADDREG_NOCLOBBER = 0x2;
inline constexpr uint32_t FLG_ADDREG_APPEND = 0x8;
inline constexpr uint32_t FLG_ADDREG_OVERWRITEONLY = 0x20;
inline constexpr uint32_t FLG_DELREG_MULTI_SZ_DELSTRING = 0x18002;
