// SPDX-License-Identifier: GPL-2.0-or-later
// A stored password scrambled or unscrambled in place (374), as a host
// keeps one in its settings. The text never reaches a log. It installs
// itself in the dispatcher when this code is loaded.
#include <cstring>

#include "engine/api/actblocks_services.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/services/passwordscramble.h"
#include "mirel/errorcodes.h"

namespace {

static_assert(kPasswordTextBytes >= kScrambledPasswordBytes);

JRV_STATUS Password374(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  if (length < sizeof(_PASSWORD_TRANSFORM)) return JRV_E_NOT_SUPPORTED;
  if (!block) return JRV_E_OPERATION_FAILED;
  auto& request = *static_cast<_PASSWORD_TRANSFORM*>(block);
  // A text without its end in the field is refused, not read past it.
  if (strnlen(request.text, kPasswordTextBytes) == kPasswordTextBytes)
    return JRV_E_OPERATION_FAILED;
  const PasswordTransform direction =
      uint32_t{request.scramble} != 0 ? PasswordTransform::scramble : PasswordTransform::unscramble;
  return EncryptDecryptPassword(request.text, kPasswordTextBytes, direction)
             ? JRV_OK
             : JRV_E_OPERATION_FAILED;
}

constexpr actdispatch::HandlerRow kPasswordHandler[] = {
    {ActCode::encryptDecryptPassword, &Password374},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_password_handler;
constinit const actdispatch::HandlerRows vx_stub1_password_handler{kPasswordHandler};
