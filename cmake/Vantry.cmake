# SPDX-License-Identifier: GPL-2.0-or-later
# Build helpers shared by every component.
#
# A component is a folder whose *.cpp files form one static library (or a
# header-only folder); its tests/ folder holds gtest sources that become
# one test program. New files are picked up without editing the
# CMakeLists (CONFIGURE_DEPENDS).
#
# Layers point one way: every component names the components it builds on
# (DEPENDS). Those are linked, and they are the only components whose
# headers it may include, directly or through their own dependencies. Two
# checks make a wrong dependency fail the build:
#  - the layer check (tools/check_layers.py, target vx_layer_check) reads
#    every include of every component and refuses one that reaches a
#    component not among its dependencies;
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
#              [HEADER_ONLY] [KEEP <symbols>])
# RECURSE takes the sources of every subfolder but tests/ and fuzz/ (the fuzz
# targets, cmake/Fuzz.cmake).
# KEEP names symbols that every program linking the component must keep:
# the objects that define them are linked even when nothing calls into
# them (answers that a component fills in for the layers below it, or a
# service that another library finds by name at run time).
function(vx_component target)
  cmake_parse_arguments(ARG "HEADER_ONLY;RECURSE" "" "DIRS;DEPENDS;KEEP" ${ARGN})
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
endfunction()

# vx_tests(<name> FOR <component> [LIBS <test-only libraries>] [LONG <tests>]
#          [EXHAUSTIVE <tests>])
# Builds tests/*.cpp of the current folder into <name>, linked with the
# component alone (and what it declares) plus the test-only libraries, and
# registers its cases with CTest. LONG names the program's long tests as a
# gtest filter ("Suite.Test:Other.*"); they get the label "long";
# EXHAUSTIVE names the exhaustive variants, labelled "exhaustive"
# (vx_register_gtests).
function(vx_tests name)
  cmake_parse_arguments(ARG "" "FOR;LONG;EXHAUSTIVE" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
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
# default) before any other. Call once, after Python3 is found.
function(vx_test_environment)
  set(bin ${PROJECT_BINARY_DIR}/testbin)
  file(MAKE_DIRECTORY ${bin})
  file(CREATE_LINK ${Python3_EXECUTABLE} ${bin}/python3 SYMBOLIC)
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
# How a test program is compiled: with line tables only (-g1) unless the
# build is a Debug one. Full debug information doubled the time to compile
# a test file (the test macros make large functions), and test files are
# most of what a build compiles; a backtrace still names files and lines.
function(vx_test_program program)
  target_compile_options(${program} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-g1>)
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
  endif()
endfunction()

# vx_register_gtests(<program> [LONG <gtest filter>] [EXHAUSTIVE <gtest filter>])
# Registers a gtest program's cases with CTest, in the test environment.
# The cases LONG matches (seconds each, not milliseconds: whole volumes
# made, resized and read back by outside tools) carry the label "long";
# `ctest -LE long` leaves them out. The cases EXHAUSTIVE matches (minutes:
# every point or round trip where CI takes a sample) carry "exhaustive";
# `make test` and `make quick` leave them out, `make exhaustive` runs them.
function(vx_register_gtests program)
  cmake_parse_arguments(ARG "" "LONG;EXHAUSTIVE" "" ${ARGN})
  get_property(props GLOBAL PROPERTY VX_TEST_PROPERTIES)
  set(common DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_EXHAUSTIVE)
    gtest_discover_tests(${program} ${common} TEST_FILTER "${ARG_EXHAUSTIVE}"
      PROPERTIES ${props} LABELS exhaustive)
    if(ARG_LONG)
      gtest_discover_tests(${program} ${common} TEST_FILTER "${ARG_LONG}-${ARG_EXHAUSTIVE}"
        PROPERTIES ${props} LABELS long)
      gtest_discover_tests(${program} ${common} TEST_FILTER "-${ARG_LONG}:${ARG_EXHAUSTIVE}"
        PROPERTIES ${props})
    else()
      gtest_discover_tests(${program} ${common} TEST_FILTER "-${ARG_EXHAUSTIVE}"
        PROPERTIES ${props})
    endif()
  elseif(ARG_LONG)
    gtest_discover_tests(${program} ${common} TEST_FILTER "${ARG_LONG}"
      PROPERTIES ${props} LABELS long)
    gtest_discover_tests(${program} ${common} TEST_FILTER "-${ARG_LONG}"
      PROPERTIES ${props})
  else()
    gtest_discover_tests(${program} ${common} PROPERTIES ${props})
  endif()
endfunction()

# vx_shared(<target> <static components...>)
# A deliverable shared library made of whole static components. For the
# layer check it stands for its components.
function(vx_shared target)
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  # Whole archives by hand: the components also reach each other as plain
  # dependencies, which CMake's WHOLE_ARCHIVE feature refuses to mix.
  set(archives)
  foreach(c IN LISTS ARGN)
    list(APPEND archives "$<TARGET_FILE:${c}>")
  endforeach()
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" ${archives}
                      "LINKER:--no-whole-archive")
  target_link_libraries(${target} PRIVATE ${ARGN})
  set_property(GLOBAL PROPERTY VX_LAYER_STANDS_FOR_${target} ${ARGN})
endfunction()

# The folders a target's sources may include: its own and those of
# everything it depends on, directly or not; a shared library counts as its
# components. A test program may also include the test fixtures of what it
# depends on.
function(vx_layer_closure target out)
  get_property(own GLOBAL PROPERTY VX_LAYER_FOLDER_${target})
  set(isTests FALSE)
  if(own MATCHES "/tests$")
    set(isTests TRUE)
  endif()
  set(todo ${target})
  set(seen)
  set(folders)
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_property(parts GLOBAL PROPERTY VX_LAYER_STANDS_FOR_${t})
    list(APPEND todo ${parts})
    get_property(folder GLOBAL PROPERTY VX_LAYER_FOLDER_${t})
    if(folder)
      list(APPEND folders ${folder})
      if(isTests AND NOT t STREQUAL target AND NOT folder MATCHES "/tests$")
        list(APPEND folders ${folder}/tests)
      endif()
    endif()
    get_property(deps GLOBAL PROPERTY VX_LAYER_DEPENDS_${t})
    list(APPEND todo ${deps})
  endwhile()
  list(REMOVE_DUPLICATES folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Writes the layer map and makes the layer check part of every build. Call
# once, after every component is defined.
function(vx_layer_check)
  get_property(targets GLOBAL PROPERTY VX_LAYER_TARGETS)
  set(map "# folder: the folders its sources may include (generated by CMake)\n")
  set(sources)
  foreach(t IN LISTS targets)
    get_property(folder GLOBAL PROPERTY VX_LAYER_FOLDER_${t})
    vx_layer_closure(${t} allowed)
    list(JOIN allowed " " line)
    string(APPEND map "${folder}: ${line}\n")
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.hpp
         ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c
         ${PROJECT_SOURCE_DIR}/${folder}/*.S)
    list(APPEND sources ${found})
  endforeach()
  list(REMOVE_DUPLICATES sources)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/layers.txt CONTENT "${map}")
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/layers.stamp
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_layers.py
            ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/layers.txt
    COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/layers.stamp
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/check_layers.py ${PROJECT_BINARY_DIR}/layers.txt ${sources}
    COMMENT "Checking that every include points down the layers"
    VERBATIM)
  add_custom_target(vx_layer_check ALL DEPENDS ${PROJECT_BINARY_DIR}/layers.stamp)
endfunction()
