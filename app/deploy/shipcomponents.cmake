# SPDX-License-Identifier: GPL-2.0-or-later
# cmake -DHELPER=folder -DTABLE=file.cpp -DFILES=a;b;... [-DEXTRA_RUNPATH=dir]
#       -P shipcomponents.cmake
# Copies the daemon's files into the Helper folder under their shipped
# names, in the order of the component table, and writes the table's
# digests. The table is rewritten only when a digest changed.
#
# A shipped file looks for libraries beside itself and in the system's
# folders only: its run path is $ORIGIN, never a folder of the build tree,
# which root would otherwise search first for every library the daemon
# loads. (A sanitized tree adds its runtime's folder, EXTRA_RUNPATH: such
# a tree is never shipped.) The digests are taken of those bytes.
set(names vantryx-helper libjrv.so libmirel.so libpolder.so libunitext.so libobr.so libomvl.so
    vantryx-fsck-hfs)
set(runpath "\$ORIGIN")
if(EXTRA_RUNPATH)
  string(APPEND runpath ":${EXTRA_RUNPATH}")
endif()
file(MAKE_DIRECTORY ${HELPER})
set(rows "")
foreach(name source IN ZIP_LISTS names FILES)
  set(staged ${HELPER}/.${name}.staged)
  file(COPY_FILE ${source} ${staged})
  file(RPATH_SET FILE ${staged} NEW_RPATH "${runpath}")
  file(COPY_FILE ${staged} ${HELPER}/${name} ONLY_IF_DIFFERENT)
  file(REMOVE ${staged})
  file(SHA1 ${HELPER}/${name} digest)
  string(REGEX REPLACE "(..)" "0x\\1, " bytes ${digest})
  string(APPEND rows "    {\"${name}\", {${bytes}}},\n")
endforeach()
file(WRITE ${TABLE}.new
"// SPDX-License-Identifier: GPL-2.0-or-later
// Made by the build (app/deploy/shipcomponents.cmake): the daemon's files
// this build ships, with their SHA-1 digests.
#include \"app/deploy/shippedcomponents.h\"

namespace vxapp {

const ShippedComponent kShippedComponents[] = {
${rows}    {nullptr, {}},
};

}  // namespace vxapp
")
file(COPY_FILE ${TABLE}.new ${TABLE} ONLY_IF_DIFFERENT)
file(REMOVE ${TABLE}.new)
