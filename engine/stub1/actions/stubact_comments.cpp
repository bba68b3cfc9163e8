// SPDX-License-Identifier: GPL-2.0-or-later
// The two comments an engine object carries (314, 315 set the first and
// second; 316, 317 read them). The block is the comment record itself,
// whose first eight bytes name the object by its handle; the object keeps
// its own copy of the bytes. They install themselves in the dispatcher
// when this code is loaded.
#include <cstdint>
#include <cstring>

#include "engine/base/baseobj.h"
#include "engine/base/comment.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "mirel/errorcodes.h"

namespace {

using CommentFn = JRV_STATUS (CBaseObj::*)(_OBJECT_COMMENT*);

// The record is read out of the caller's block and written back whole, as
// the host's block need not be aligned for it.
JRV_STATUS CommentAct(void* block, uint32_t length, CommentFn act) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_OBJECT_COMMENT)) return JRV_E_NOT_SUPPORTED;
  _OBJECT_COMMENT rec;
  std::memcpy(&rec, block, sizeof rec);
  uint64_t handle = 0;
  std::memcpy(&handle, block, sizeof handle);
  CBaseObj* object = ObjectFromHandle(handle);
  if (!CBaseObj::Valid(object)) return JRV_E_BAD_PARAMETER;
  const JRV_STATUS rc = (object->*act)(&rec);
  std::memcpy(block, &rec, sizeof rec);
  return rc;
}

template <CommentFn act>
JRV_STATUS CommentHandler(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  return CommentAct(block, length, act);
}

constexpr actdispatch::HandlerRow kCommentHandlers[] = {
    {ActCode::setComment, &CommentHandler<&CBaseObj::SetComment>},
    {ActCode::setComment2, &CommentHandler<&CBaseObj::SetComment2>},
    {ActCode::getComment, &CommentHandler<&CBaseObj::GetComment>},
    {ActCode::getComment2, &CommentHandler<&CBaseObj::GetComment2>},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_comment_handlers;
constinit const actdispatch::HandlerRows vx_stub1_comment_handlers{kCommentHandlers};
