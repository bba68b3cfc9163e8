# SPDX-License-Identifier: GPL-2.0-or-later
# The ranks of the layers, bottom first: one line per rank, each naming the
# folders of the components of that rank. A component may declare (DEPENDS),
# link and include only components of a lower line; components of one line
# know nothing of each other. Its tests (tests/), fuzz targets (fuzz/) and
# test services (testing/) share its rank and may also use the component
# itself. Code that ships never uses test code: tests/, fuzz/, testing/ and
# testsupport/.
#
# The layer check (tools/check_layers.py, cmake/Vantry.cmake) holds every
# component to this list; a new component gets a line here, or a place on
# one, before it builds (CONTRIBUTING "Layers" says how to choose it). An
# entry "tools/*" ranks every folder one level under tools/ as a component
# of its own; a folder named on a line wins over such a pattern. A folder
# may be listed before its component is built.
set(VX_RANKS
  # Helpers of every test program: what it runs, where the trees are.
  "testsupport"
  "prim"
  # The services the engine and the file-system driver library share:
  # block I/O, errors, memory, strings, compression, hashing, ciphers.
  "compat/omvl/services"
  # The fuzz targets' inputs as disks, blocks and folders.
  "testsupport/fuzz"
  "unitext"
  # The keystream generator the engine's ciphers and the container share.
  "ketra"
  "mirel"
  "polder"
  "compat compat/dispatch compat/prefs compat/question compat/ipc compat/diskwatch"
  "compat/scsi"
  "compat/omvl"
  "compat/fsckhfs"
  "obr"
  # libjrv, the engine: its header-only interfaces at the bottom.
  "engine/api engine/api/fdisk engine/api/imagemgm"
  # The image library needs only what lies below the engine.
  "engine/base engine/imagemgm"
  "engine/cryptolibs"
  "engine/platform"
  # The partition-table library; the registry hive engine; files taken
  # out of CAB archives.
  "engine/fdisk engine/reg engine/cabpack"
  # The boot data inside volumes, which reads tables and edits hives; disk
  # backups opened as virtual disks, which lay out tables over archives.
  "engine/boot engine/qbfrwb"
  # Wiping: bitmaps, masks, the wiper engine and its algorithms.
  "engine/wiper"
  # The archive table and its file's format, the planned disk copy's
  # document, the adaptation action file and the rules of script text,
  # which know nothing of disks.
  "engine/archtable engine/diskfacet engine/p2action engine/p2vdb engine/scripttext engine/VM"
  # The statement writers of scripts, which ask the model through an
  # interface of their own.
  # The engine's records in a backup's index file, which reach the model
  # through an interface of their own.
  "engine/backupindex"
  "engine/scriptgen"
  "engine/stub1"
  "engine/archdb"
  # libjrv as it is delivered (its tests: engine/tests).
  "engine"
  # Where the helper, its installer and the application lie on the
  # machine; the installer's wire protocol.
  "helper/paths installer/protocol"
  # The log collector; the installer's service.
  "helper/logsaver installer/core"
  # The helper: its driver of the engine, and the wire protocol, which
  # knows nothing of the engine.
  "helper/stub helper/protocol"
  "helper/service app/client"
  # The application: the helper's deployment, the log bundle, the wizard
  # apart from the window toolkit; then its window.
  "app/deploy app/logbundle app/wizard"
  "app/window"
  # Programs: nothing builds on them.
  "helper/daemon installer/tool app/program tools/*"
)

# Private headers that a file names beside a header it may include, which
# reaches the same private header: "<file> <private header>". The layer
# check refuses such an include (a private header is read through what its
# component offers, never named), except for the pairs listed here while a
# component's offered headers still reach into its private folder; an entry
# goes once those headers declare what it uses themselves (then the check
# refuses the include anyway). None is left.
set(VX_LAYER_PENDING_PRIVATE)

# The ranks of the folders inside one component, bottom first, as above:
# VX_FOLDER_RANKS_<target> lists folders of the component's folder, one
# line per rank. A file of the component reads files of its own line and
# of lower ones only (the longest folder listed that holds it gives its
# rank); its tests and fuzz targets are exempt, and every other folder of
# the component needs a place here. A folder may be listed before it
# exists.
set(VX_FOLDER_RANKS_jrv_stub1
  # The engine-wide settings, paths, texts and code conversions.
  "services"
  # Plain records of the engine that the model and what lies above it
  # keep: the actions a step stores.
  "records"
  # The block dedup store that partitions add their volumes to.
  "dedup"
  # The model: the computer, its disks, their tables, partitions and
  # volumes.
  "model model/disk model/part model/table model/volume"
  # The operations on the model, the virtual drives and the backups kept
  # in virtual disk containers.
  "redistribute restart copy wipe winrecords arc rwb p2v move vdrive vdarc"
  # The action handlers, and the recovery environment's actions.
  "actions recovery"
  # The operation manager, and the script writer that walks its steps.
  "manager scripts"
  # The actions on backups kept in virtual disk containers and the
  # archive support they share: they call the operation manager, which
  # reaches them only through its action table.
  "vdarcsupp"
)

# Includes that read against the folder ranks still, where they are
# written: "<file> <header>". A pair goes once its include is gone (the
# header moved down, or the code up); the list only shrinks, and a pair
# that no longer occurs fails the check. The check prints the list as the
# tree has it after a build:
#   tools/check_layers.py . build/layers.json --build build --print-folder-pending
set(VX_FOLDER_RANK_PENDING
)
