# SPDX-License-Identifier: GPL-2.0-or-later
# Build helpers shared by every component.
#
# A component is a folder whose *.cpp files form one static library (or a
# header-only folder); its tests/ folder holds gtest sources that become
# one test program. New files are picked up without editing the
# CMakeLists (CONFIGURE_DEPENDS).
#
# Layers point one way: every component names the components it builds on
# (DEPENDS), and every component has a rank (cmake/Ranks.cmake). Those it
# names are linked, and they are the only components whose headers it may
# include, directly or through their own dependencies. Two checks make a
# wrong dependency fail the build:
#  - the layer check (tools/check_layers.py, target vx_layer_check) refuses
#    a declared dependency that does not point down the ranks, and reads
#    what the compiler read for every file of every component (Ninja's
#    dependency records, the preprocessor for the files no object shows) to
#    refuse an include that reaches a component not among its dependencies;
#  - every static component is linked alone, with only what it declares,
#    into a shared object with --no-undefined (<target>_linkcheck), and
#    every test program links only its component: a symbol of an
#    undeclared component is missing there.

# vx_layer(<target> <folder> [DEPENDS <targets>])
# Records the folder a target's sources live in and what it declares, for
# the layer check. vx_component calls it; targets made otherwise (the
# shared libraries built directly) call it themselves.
function(vx_layer target folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${folder})
  set_property(GLOBAL APPEND PROPERTY VX_LAYER_TARGETS ${target})
  set_property(GLOBAL PROPERTY VX_LAYER_FOLDER_${target} ${rel})
  set_property(GLOBAL PROPERTY VX_LAYER_DEPENDS_${target} ${ARG_DEPENDS})
endfunction()

# vx_component(<target> [DIRS <extra source folders> | RECURSE] [DEPENDS <targets>]
#              [PRIVATE_DIRS <folders>] [HEADER_ONLY] [KEEP <symbols>])
# RECURSE takes the sources of every subfolder but tests/ and fuzz/ (the fuzz
# targets, cmake/Fuzz.cmake).
# PRIVATE_DIRS names folders of the component that only the component
# itself, its tests and its fuzz targets may include: the others use the
# headers it offers outside them.
# KEEP names symbols that every program linking the component must keep:
# the objects that define them are linked even when nothing calls into
# them (answers that a component fills in for the layers below it, or a
# service that another library finds by name at run time).
function(vx_component target)
  cmake_parse_arguments(ARG "HEADER_ONLY;RECURSE" "" "DIRS;DEPENDS;KEEP;PRIVATE_DIRS" ${ARGN})
  if(ARG_HEADER_ONLY)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    foreach(d IN LISTS ARG_DIRS)
      file(GLOB more CONFIGURE_DEPENDS
           ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
      list(APPEND srcs ${more})
    endforeach()
    if(ARG_RECURSE)
      file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
           ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
      list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/(tests|fuzz)/")
    endif()
    if(NOT srcs)
      # An empty component still exists so that others can link it.
      set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    endif()
    add_library(${target} STATIC ${srcs})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
    foreach(symbol IN LISTS ARG_KEEP)
      target_link_options(${target} INTERFACE "LINKER:--undefined=${symbol}")
    endforeach()
    add_library(${target}_linkcheck SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    target_link_libraries(${target}_linkcheck PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
  endif()
  vx_layer(${target} ${CMAKE_CURRENT_SOURCE_DIR} DEPENDS ${ARG_DEPENDS})
  set(private)
  foreach(d IN LISTS ARG_PRIVATE_DIRS)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${d})
    list(APPEND private ${rel})
  endforeach()
  set_property(GLOBAL PROPERTY VX_LAYER_PRIVATE_${target} ${private})
endfunction()

# vx_tests(<name> FOR <component> [LIBS <test-only libraries>] [LONG <tests>]
#          [EXHAUSTIVE <tests>] [DIRS <folders under tests/>])
# Builds tests/*.cpp of the current folder (and of the DIRS under tests/,
# where a large component keeps its tests by concern) into <name>, linked with the
# component alone (and what it declares) plus the test-only libraries, and
# registers its cases with CTest. LONG names the program's long tests as a
# gtest filter ("Suite.Test:Other.*"); they get the label "long";
# EXHAUSTIVE names the exhaustive variants, labelled "exhaustive"
# (vx_register_gtests).
function(vx_tests name)
  cmake_parse_arguments(ARG "" "FOR;LONG;EXHAUSTIVE" "LIBS;DIRS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  foreach(d IN LISTS ARG_DIRS)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${d}/*.cpp)
    list(APPEND srcs ${more})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_FOR} ${ARG_LIBS} vx_testsupport
                        GTest::gtest GTest::gtest_main GTest::gmock)
  vx_test_program(${name})
  vx_register_gtests(${name} LONG "${ARG_LONG}" EXHAUSTIVE "${ARG_EXHAUSTIVE}")
  vx_layer(${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests DEPENDS ${ARG_FOR} ${ARG_LIBS} vx_testsupport)
endfunction()

# What every test runs with: the tree's place, and a PATH that finds the
# python3 chosen at configure time (Python3_EXECUTABLE, Debian's by
# default) and the partitioning tools' wrappers before any other. Call
# once, after Python3 is found.
function(vx_test_environment)
  set(bin ${PROJECT_BINARY_DIR}/testbin)
  file(MAKE_DIRECTORY ${bin})
  # Every configure puts these in place again, also while tests of the same
  # tree run (a build started beside a ctest run configures first). Written
  # in place, a tool started in that moment found a missing link or a script
  # cut short, which ran nothing and said nothing: each is made under
  # another name and renamed over the old one, so a test finds the old file
  # or the new one, whole.
  file(CREATE_LINK ${Python3_EXECUTABLE} ${bin}/.python3.new SYMBOLIC)
  file(RENAME ${bin}/.python3.new ${bin}/python3)
  # The partitioning tools through the sync shim (testsupport/syncshim.cpp):
  # on an image file they skip their machine-wide flush and sgdisk's second
  # of sleep. A sanitized shim cannot be preloaded into them.
  if(NOT VX_SANITIZE)
    foreach(tool sgdisk sfdisk fdisk)
      find_program(VX_REAL_${tool} ${tool} PATHS /usr/sbin /sbin)
      if(VX_REAL_${tool})
        file(WRITE ${bin}/.${tool}.new
             "#!/bin/sh\nshim='${bin}/libvx_syncshim.so'\n"
             "[ -e \"$shim\" ] && export LD_PRELOAD=\"$shim\${LD_PRELOAD:+ $LD_PRELOAD}\"\n"
             "exec '${VX_REAL_${tool}}' \"$@\"\n")
        file(CHMOD ${bin}/.${tool}.new PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
             GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        file(RENAME ${bin}/.${tool}.new ${bin}/${tool})
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY VX_TEST_PROPERTIES
    ENVIRONMENT "VX_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${bin}")
endfunction()

# vx_test_properties(<tests...>)
# Gives tests added with add_test the environment of every test.
function(vx_test_properties)
  get_property(props GLOBAL PROPERTY VX_TEST_PROPERTIES)
  set_tests_properties(${ARGN} PROPERTIES ${props})
endfunction()

# vx_test_program(<program>)
# How a test program is compiled: with line tables only (-g1) and the
# optimisations that keep code debuggable (-Og) unless the build is a Debug
# one. Test files are most of what a build compiles, and the test macros
# make large functions: full debug information doubled the time to compile
# one, and -O2's passes over them take half of what is left, while the code
# they test (the libraries) keeps the build's own level. A backtrace still
# names files and lines.
# Its unity batches have their own size (cmake/Unity.cmake).
#
# A test program is linked at a fixed address (-no-pie): CTest starts it
# once for every case, thousands of times a run, and a position-independent
# program first has every pointer in its tables relocated, page by page
# (a fifth of the start of the largest one). The programs the tests run
# (the daemon, the command line) stay position-independent.
function(vx_test_program program)
  target_compile_options(${program} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-g1;-Og>")
  target_link_options(${program} PRIVATE -no-pie)
  set_target_properties(${program} PROPERTIES VX_TEST_PROGRAM TRUE)
endfunction()

# vx_tool_test(<name> <tool> [LABELS <labels>] COMMAND <tool> <arguments...>)
# A test that an outside tool runs (valgrind over a test program). Without
# the tool it stops as a gtest case does for a missing tool
# (testsupport/needs.h): skipped, or failed under CI.
function(vx_tool_test name tool)
  cmake_parse_arguments(ARG "" "" "LABELS;COMMAND" ${ARGN})
  # valgrind cannot run sanitized programs; in the sanitizer tree the same
  # cases run as plain tests and LeakSanitizer checks them.
  if(VX_SANITIZE AND tool STREQUAL "valgrind")
    return()
  endif()
  find_program(VX_TOOL_${tool} ${tool})
  if(VX_TOOL_${tool})
    list(POP_FRONT ARG_COMMAND)
    add_test(NAME ${name} COMMAND ${VX_TOOL_${tool}} ${ARG_COMMAND})
  else()
    add_test(NAME ${name} COMMAND sh ${PROJECT_SOURCE_DIR}/tools/missing_tool.sh ${tool})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  vx_test_properties(${name})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    if("long" IN_LIST ARG_LABELS OR "exhaustive" IN_LIST ARG_LABELS)
      set_tests_properties(${name} PROPERTIES COST ${VX_LONG_COST})
    endif()
  endif()
endfunction()

# vx_register_gtests(<program> [LONG <gtest filter>] [EXHAUSTIVE <gtest filter>]
#                    [LEAVE <gtest filter>])
# Registers a gtest program's cases with CTest, in the test environment.
# The cases LONG matches (seconds each, not milliseconds: whole volumes
# made, resized and read back by outside tools) carry the label "long";
# `ctest -LE long` leaves them out. The cases EXHAUSTIVE matches (minutes:
# every point or round trip where CI takes a sample) carry "exhaustive";
# `make test` and `make quick` leave them out, `make exhaustive` runs them.
# The cases LEAVE matches are not registered here: the caller adds them as
# tests of its own (under labels of their own).
#
# Long and exhaustive cases also carry a cost (VX_LONG_COST): a tree run
# for the first time has no record of how long each case took, and CTest
# then starts cases in the order they were declared, so that a few long
# ones declared last ran on after everything else was done. With a cost
# they start first and the short ones fill the gaps.
set(VX_LONG_COST 30)
function(vx_register_gtests program)
  cmake_parse_arguments(ARG "" "LONG;EXHAUSTIVE;LEAVE" "" ${ARGN})
  get_property(props GLOBAL PROPERTY VX_TEST_PROPERTIES)
  # NO_PRETTY_VALUES: a case is named as gtest names it. Otherwise a
  # parameter without a printer of its own went into the name as its raw
  # bytes (pointers that differ at every run, padding never set), so a case
  # had another name after each build and CTest's record of times and
  # failures never found it again; the spaces in such a name also broke
  # that record's lines.
  set(common DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  # Every case runs through the launcher that gives it a TMPDIR of its own
  # and removes it afterwards (tools/test_case.sh): what the killed child
  # processes of a crash test leave goes with the case.
  set_target_properties(${program} PROPERTIES
    CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/test_case.sh)
  if(ARG_EXHAUSTIVE)
    gtest_discover_tests(${program} ${common} TEST_FILTER "${ARG_EXHAUSTIVE}"
      PROPERTIES ${props} LABELS exhaustive COST ${VX_LONG_COST})
    if(ARG_LONG)
      gtest_discover_tests(${program} ${common} TEST_FILTER "${ARG_LONG}-${ARG_EXHAUSTIVE}"
        PROPERTIES ${props} LABELS long COST ${VX_LONG_COST})
      gtest_discover_tests(${program} ${common} TEST_FILTER "-${ARG_LONG}:${ARG_EXHAUSTIVE}"
        PROPERTIES ${props})
    else()
      gtest_discover_tests(${program} ${common} TEST_FILTER "-${ARG_EXHAUSTIVE}"
        PROPERTIES ${props})
    endif()
  elseif(ARG_LONG AND ARG_LEAVE)
    gtest_discover_tests(${program} ${common} TEST_FILTER "${ARG_LONG}-${ARG_LEAVE}"
      PROPERTIES ${props} LABELS long COST ${VX_LONG_COST})
    gtest_discover_tests(${program} ${common} TEST_FILTER "-${ARG_LONG}:${ARG_LEAVE}"
      PROPERTIES ${props})
  elseif(ARG_LONG)
    gtest_discover_tests(${program} ${common} TEST_FILTER "${ARG_LONG}"
      PROPERTIES ${props} LABELS long COST ${VX_LONG_COST})
    gtest_discover_tests(${program} ${common} TEST_FILTER "-${ARG_LONG}"
      PROPERTIES ${props})
  else()
    gtest_discover_tests(${program} ${common} PROPERTIES ${props})
  endif()
endfunction()

# vx_shared(<target> <static components...> [OFFERS <files and folders>])
# A deliverable shared library made of whole static components. For the
# layer check it stands for its components: it has their ranks, and a
# component that links it may include theirs. OFFERS narrows that for
# the code above it (tests excepted): of the components inside the top
# folders of what it offers, only the files and folders offered may be
# included from outside the library.
function(vx_shared target)
  cmake_parse_arguments(ARG "" "" "OFFERS" ${ARGN})
  set(components ${ARG_UNPARSED_ARGUMENTS})
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  # Whole archives by hand: the components also reach each other as plain
  # dependencies, which CMake's WHOLE_ARCHIVE feature refuses to mix.
  set(archives)
  foreach(c IN LISTS components)
    list(APPEND archives "$<TARGET_FILE:${c}>")
  endforeach()
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" ${archives}
                      "LINKER:--no-whole-archive")
  target_link_libraries(${target} PRIVATE ${components})
  set_property(GLOBAL PROPERTY VX_LAYER_STANDS_FOR_${target} ${components})
  set_property(GLOBAL PROPERTY VX_LAYER_OFFERS_${target} ${ARG_OFFERS})
  set_property(GLOBAL APPEND PROPERTY VX_LAYER_SHARED ${target})
endfunction()

# vx_layer_built(<targets...>)
# Targets whose objects the layer check reads besides the layers' own (the
# fuzz targets, whose layer is their folder): it runs after they are built.
function(vx_layer_built)
  set_property(GLOBAL APPEND PROPERTY VX_LAYER_BUILT ${ARGN})
endfunction()

# _vx_json_lists(<out> <separator> <lines...>)
# Each line (words separated by spaces) as a JSON list of strings, the
# lists joined by separator: the ranks and pairs of cmake/Ranks.cmake as
# the layer map holds them.
function(_vx_json_lists out separator)
  set(lists)
  foreach(line IN LISTS ARGN)
    separate_arguments(words UNIX_COMMAND "${line}")
    list(TRANSFORM words PREPEND "\"")
    list(TRANSFORM words APPEND "\"")
    list(JOIN words ", " joined)
    list(APPEND lists "[${joined}]")
  endforeach()
  list(JOIN lists "${separator}" joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# Writes the layer map (build/layers.json: the ranks, and every component
# with its folder, what it declares, the ranks of its folders and, for a
# shared library, its parts; the pending lists of cmake/Ranks.cmake)
# and makes the layer check part of every build, after everything it reads
# is compiled. Call once, after every component is defined.
function(vx_layer_check)
  include(${PROJECT_SOURCE_DIR}/cmake/Ranks.cmake)
  _vx_json_lists(ranks ",\n    " ${VX_RANKS})
  _vx_json_lists(pending ",\n    " ${VX_LAYER_PENDING_PRIVATE})
  _vx_json_lists(folder_pending ",\n    " ${VX_FOLDER_RANK_PENDING})

  get_property(targets GLOBAL PROPERTY VX_LAYER_TARGETS)
  get_property(shared GLOBAL PROPERTY VX_LAYER_SHARED)
  set(entries)
  set(sources)
  foreach(t IN LISTS targets shared)
    get_property(folder GLOBAL PROPERTY VX_LAYER_FOLDER_${t})
    get_property(deps GLOBAL PROPERTY VX_LAYER_DEPENDS_${t})
    get_property(parts GLOBAL PROPERTY VX_LAYER_STANDS_FOR_${t})
    get_property(private GLOBAL PROPERTY VX_LAYER_PRIVATE_${t})
    get_property(offers GLOBAL PROPERTY VX_LAYER_OFFERS_${t})
    # Outside libraries (z, Threads::Threads) are no layers; the check
    # leaves out what it does not know.
    foreach(field IN ITEMS deps parts private offers)
      list(TRANSFORM ${field} PREPEND "\"")
      list(TRANSFORM ${field} APPEND "\"")
      list(JOIN ${field} ", " ${field})
    endforeach()
    # A component that ranks its own folders: their lines, bottom first.
    _vx_json_lists(folder_ranks ", " ${VX_FOLDER_RANKS_${t}})
    list(APPEND entries "{\"name\": \"${t}\", \"folder\": \"${folder}\", \"depends\": [${deps}], \"parts\": [${parts}], \"private\": [${private}], \"offers\": [${offers}], \"folder_ranks\": [${folder_ranks}]}")
    if(folder)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS
           ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.hpp
           ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c)
      list(APPEND sources ${found})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(JOIN entries ",\n    " layers)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/layers.json CONTENT
"{
  \"ranks\": [
    ${ranks}
  ],
  \"layers\": [
    ${layers}
  ],
  \"pending_private\": [
    ${pending}
  ],
  \"folder_pending\": [
    ${folder_pending}
  ]
}
")
  # The check reads what the compiler read, so it runs after every target
  # whose objects it reads; a target named here is a dependency of the
  # stamp, so that a changed object runs it again.
  get_property(built GLOBAL PROPERTY VX_LAYER_BUILT)
  foreach(t IN LISTS targets)
    if(TARGET ${t})
      get_target_property(type ${t} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND built ${t})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES built)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/layers.stamp
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_layers.py
            ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/layers.json --build ${PROJECT_BINARY_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/layers.stamp
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/check_layers.py ${PROJECT_BINARY_DIR}/layers.json
            ${PROJECT_SOURCE_DIR}/cmake/Ranks.cmake ${sources} ${built}
    COMMENT "Checking that every dependency and include points down the layers"
    VERBATIM)
  add_custom_target(vx_layer_check ALL DEPENDS ${PROJECT_BINARY_DIR}/layers.stamp)
endfunction()
