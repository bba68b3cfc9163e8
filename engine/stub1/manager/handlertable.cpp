// SPDX-License-Identifier: GPL-2.0-or-later
// The handler table: every code's handler, from the rows each file of
// handlers keeps beside its handlers (one {code, handler} pair a line).
// The table names every file's rows, so a program that links the
// dispatcher links every handler with it, whatever the build puts into
// one object; a file of handlers that is not named here serves nothing,
// and the action table's test (notimplemented_test.cpp) names the codes it
// leaves without a handler.
#include "engine/stub1/actions/actdispatch.h"

extern const actdispatch::HandlerRows vx_stub1_archivedb_handlers, vx_stub1_bootfix_handlers,
    vx_stub1_bootman_handlers, vx_stub1_comment_handlers, vx_stub1_convert_handlers,
    vx_stub1_copy_handlers, vx_stub1_create_handler, vx_stub1_delete_flags_handlers,
    vx_stub1_direct_handlers, vx_stub1_diskstate_handlers, vx_stub1_estimate_handlers,
    vx_stub1_format_handlers, vx_stub1_freespace_handler, vx_stub1_fscheck_handlers,
    vx_stub1_getter_handlers, vx_stub1_inspect_handlers, vx_stub1_iso_handlers,
    vx_stub1_layout_handlers, vx_stub1_ldmimport_handler, vx_stub1_move_handlers,
    vx_stub1_objectinfo_handlers, vx_stub1_p2changes_handler, vx_stub1_p2vdb_handlers,
    vx_stub1_partattr_handlers, vx_stub1_password_handler, vx_stub1_query_handlers,
    vx_stub1_redistribute_handlers, vx_stub1_table_handlers, vx_stub1_truncatelog_handler,
    vx_stub1_undelete_handlers, vx_stub1_volmaint_handlers, vx_stub1_volumeid_handlers,
    vx_stub1_volumeloan_handlers, vx_stub1_wipe_handlers, vx_stub1_manager_handlers,
    vx_stub1_handed_memory_handlers, vx_stub1_ntsearch_handler, vx_stub1_arcdbupkeep_handlers,
    vx_stub1_backupkist_handlers, vx_stub1_burnoldimage_handler, vx_stub1_dedupbase_handlers,
    vx_stub1_incbackup_handlers, vx_stub1_makeincrement_handler, vx_stub1_vhdconnect_handlers,
    vx_stub1_vdcreate_handlers, vx_stub1_zvr_handlers, vx_stub1_zvrrestore_handler,
    vx_stub1_vdarcinfo_handlers, vx_stub1_vdarcvolume_handlers, vx_stub1_vdbackup_handler,
    vx_stub1_vdbackupincrement_handler, vx_stub1_bootfix_vhd_handler, vx_stub1_vdboottest_handler,
    vx_stub1_vdcdp_handler, vx_stub1_vdchain_handlers, vx_stub1_vdcreateindex_handler,
    vx_stub1_vdhv_handlers, vx_stub1_vdintegrity_handler, vx_stub1_vdmanage_handlers,
    vx_stub1_vdpartdeps_handlers, vx_stub1_vdrearrange_handler, vx_stub1_vdrestore_handlers,
    vx_stub1_vmconfig_handlers;

namespace actdispatch {

namespace {

constinit const HandlerRows* const kHandlerFiles[] = {
    // The manager's own: steps, apply, the dispatcher's state, memory it hands out, and its
    // operations.
    &vx_stub1_manager_handlers,
    &vx_stub1_handed_memory_handlers,
    &vx_stub1_ntsearch_handler,
    &vx_stub1_arcdbupkeep_handlers,
    &vx_stub1_backupkist_handlers,
    &vx_stub1_burnoldimage_handler,
    &vx_stub1_dedupbase_handlers,
    &vx_stub1_incbackup_handlers,
    &vx_stub1_makeincrement_handler,
    &vx_stub1_vhdconnect_handlers,
    &vx_stub1_vdcreate_handlers,
    // The handlers of the actions on disks, partitions and volumes.
    &vx_stub1_archivedb_handlers,
    &vx_stub1_bootfix_handlers,
    &vx_stub1_bootman_handlers,
    &vx_stub1_comment_handlers,
    &vx_stub1_convert_handlers,
    &vx_stub1_copy_handlers,
    &vx_stub1_create_handler,
    &vx_stub1_delete_flags_handlers,
    &vx_stub1_direct_handlers,
    &vx_stub1_diskstate_handlers,
    &vx_stub1_estimate_handlers,
    &vx_stub1_format_handlers,
    &vx_stub1_freespace_handler,
    &vx_stub1_fscheck_handlers,
    &vx_stub1_getter_handlers,
    &vx_stub1_inspect_handlers,
    &vx_stub1_iso_handlers,
    &vx_stub1_layout_handlers,
    &vx_stub1_ldmimport_handler,
    &vx_stub1_move_handlers,
    &vx_stub1_objectinfo_handlers,
    &vx_stub1_p2changes_handler,
    &vx_stub1_p2vdb_handlers,
    &vx_stub1_partattr_handlers,
    &vx_stub1_password_handler,
    &vx_stub1_query_handlers,
    &vx_stub1_redistribute_handlers,
    &vx_stub1_table_handlers,
    &vx_stub1_truncatelog_handler,
    &vx_stub1_undelete_handlers,
    &vx_stub1_volmaint_handlers,
    &vx_stub1_volumeid_handlers,
    &vx_stub1_volumeloan_handlers,
    &vx_stub1_wipe_handlers,
    // The recovery environment.
    &vx_stub1_zvr_handlers,
    &vx_stub1_zvrrestore_handler,
    // Backups kept in virtual disk containers.
    &vx_stub1_vdarcinfo_handlers,
    &vx_stub1_vdarcvolume_handlers,
    &vx_stub1_vdbackup_handler,
    &vx_stub1_vdbackupincrement_handler,
    &vx_stub1_bootfix_vhd_handler,
    &vx_stub1_vdboottest_handler,
    &vx_stub1_vdcdp_handler,
    &vx_stub1_vdchain_handlers,
    &vx_stub1_vdcreateindex_handler,
    &vx_stub1_vdhv_handlers,
    &vx_stub1_vdintegrity_handler,
    &vx_stub1_vdmanage_handlers,
    &vx_stub1_vdpartdeps_handlers,
    &vx_stub1_vdrearrange_handler,
    &vx_stub1_vdrestore_handlers,
    &vx_stub1_vmconfig_handlers,
};

}  // namespace

std::span<const HandlerRows* const> HandlerTable() { return kHandlerFiles; }

}  // namespace actdispatch
