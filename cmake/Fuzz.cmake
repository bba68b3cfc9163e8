# SPDX-License-Identifier: GPL-2.0-or-later
# Fuzz targets (libFuzzer) of the parsers of outside data: partition
# tables, file systems, translation and settings files, logs, compressed
# blocks. They are built in the sanitizer tree only (cmake/Sanitize.cmake,
# `make asan`), where everything is compiled with AddressSanitizer,
# UndefinedBehaviorSanitizer and coverage; in any other tree
# vx_fuzz_target does nothing.
#
# A component keeps its targets in a fuzz/ folder beside tests/, with a
# CMakeLists.txt that calls vx_fuzz_target. Such a folder is found by
# itself (vx_fuzz_folders, called by the top CMakeLists before the layer
# check), as test sources are: adding one needs no other CMake edit.
#
# A fuzz folder is a layer of its own in every tree: its sources may
# include what its LIBS declare and the fuzz inputs (testsupport/fuzz/), and
# the layer check (cmake/Vantry.cmake) holds them to it even where the
# targets are not built.
#
# vx_fuzz_target(<name> SOURCES <files...> [LIBS <libraries...>]
#                [CORPUS_SCRIPT <script> [CORPUS_ARGS <args...>]
#                 [CORPUS_DEPENDS <targets...>]]
#                [SEEDS <folder>] [SECONDS <n>] [OPTIONS <libFuzzer flags...>])
#
#   SOURCES        the target's sources; one of them defines
#                  LLVMFuzzerTestOneInput.
#   LIBS           what it links (component targets).
#   CORPUS_SCRIPT  makes the seed corpus at build time, run as
#                  `<script> <folder> <CORPUS_ARGS...>`; it writes one
#                  file per seed into the folder, from images and files
#                  that outside tools made. It runs again when it changes.
#                  CORPUS_DEPENDS names targets it needs built (programs
#                  passed in CORPUS_ARGS as $<TARGET_FILE:...>).
#   SEEDS          a folder of small committed inputs: inputs that once
#                  failed, kept so they are tried on every run.
#   SECONDS        how long the ctest run fuzzes (VX_FUZZ_SECONDS by
#                  default).
#   OPTIONS        further libFuzzer flags, such as -max_len=N.
#
# Each target gets:
#   - the program <name> and the target <name>_corpus;
#   - the ctest test fuzz.<name> (label "fuzz"): its corpus and seeds, then
#     fuzzing for SECONDS; new inputs go to a scratch folder, and a failing
#     input is kept under <build>/fuzz/<name>/artifacts. In the fuzz
#     check's tree the corpus must first reach the target's line of
#     tools/fuzz/coverage_floors.txt (a new target records its own);
#   - <build>/fuzz/<name>.env, which tools/fuzz.sh reads for longer runs:
#     `make fuzz TARGET=<name> SECONDS=600`.
# The target vx_fuzz builds every fuzz target with its corpus.

set(VX_FUZZ_SECONDS 2 CACHE STRING "Seconds each fuzz target runs under ctest")

# The coverage each target's corpus must reach (tools/fuzz/coverage_floors.txt),
# as counted in the fuzz check's tree (-O0); other optimisation levels count
# other points, so only that tree checks it.
if(VX_SANITIZE_OPT STREQUAL "-O0")
  set(VX_FUZZ_CHECK_FLOOR true)
else()
  set(VX_FUZZ_CHECK_FLOOR false)
endif()
set(VX_FUZZ_FLOORS ${PROJECT_SOURCE_DIR}/tools/fuzz/coverage_floors.txt)
file(STRINGS ${VX_FUZZ_FLOORS} VX_FUZZ_FLOOR_LINES REGEX "^[A-Za-z0-9_]+ [0-9]+$")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VX_FUZZ_FLOORS})

if(VX_SANITIZE AND VX_HAVE_LIBFUZZER)
  set(VX_FUZZ ON)
  add_custom_target(vx_fuzz)
else()
  set(VX_FUZZ OFF)
endif()

function(vx_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS_SCRIPT;SEEDS;SECONDS"
                        "SOURCES;LIBS;CORPUS_ARGS;CORPUS_DEPENDS;OPTIONS" ${ARGN})
  # One layer entry per folder; every target of the folder adds its LIBS.
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(MAKE_C_IDENTIFIER "vx_fuzz_${rel}" layer)
  get_property(known GLOBAL PROPERTY VX_LAYER_FOLDER_${layer} SET)
  if(known)
    set_property(GLOBAL APPEND PROPERTY VX_LAYER_DEPENDS_${layer} ${ARG_LIBS})
  else()
    vx_layer(${layer} ${CMAKE_CURRENT_SOURCE_DIR} DEPENDS ${ARG_LIBS} vx_fuzzsupport)
  endif()
  if(NOT VX_FUZZ)
    return()
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vx_fuzz_target(${name}): no SOURCES")
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS ${VX_FUZZ_SECONDS})
  endif()

  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vx_fuzzsupport)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(vx_fuzz ${name})
  vx_layer_built(${name})

  set(work ${PROJECT_BINARY_DIR}/fuzz/${name})
  set(corpora "")
  if(ARG_CORPUS_SCRIPT)
    get_filename_component(script ${ARG_CORPUS_SCRIPT} ABSOLUTE)
    add_custom_command(
      OUTPUT ${work}/corpus.stamp
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${work}/corpus
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}/corpus
      COMMAND ${script} ${work}/corpus ${ARG_CORPUS_ARGS}
      COMMAND ${CMAKE_COMMAND} -E touch ${work}/corpus.stamp
      DEPENDS ${script} ${ARG_CORPUS_DEPENDS}
      COMMENT "Seed corpus of ${name}"
      VERBATIM)
    add_custom_target(${name}_corpus ALL DEPENDS ${work}/corpus.stamp)
    add_dependencies(vx_fuzz ${name}_corpus)
    list(APPEND corpora ${work}/corpus)
  endif()
  if(ARG_SEEDS)
    get_filename_component(seeds ${ARG_SEEDS} ABSOLUTE)
    list(APPEND corpora ${seeds})
  endif()

  set(corpusWords "")
  foreach(c IN LISTS corpora)
    string(APPEND corpusWords " \"${c}\"")
  endforeach()
  set(floor "")
  foreach(line IN LISTS VX_FUZZ_FLOOR_LINES)
    if(line MATCHES "^${name} ([0-9]+)$")
      set(floor ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(optionWords "")
  foreach(o IN LISTS ARG_OPTIONS)
    string(APPEND optionWords " \"${o}\"")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz/${name}.env CONTENT
"# Written by cmake/Fuzz.cmake; read by tools/fuzz.sh.
program=\"$<TARGET_FILE:${name}>\"
work=\"${work}\"
corpora=(${corpusWords} )
options=(${optionWords} )
check_floor=${VX_FUZZ_CHECK_FLOOR}
floor=\"${floor}\"
")
  add_test(NAME fuzz.${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tools/fuzz.sh --scratch ${PROJECT_BINARY_DIR} ${name}
                   ${ARG_SECONDS})
  math(EXPR timeout "${ARG_SECONDS} * 4 + 120")
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
endfunction()

# Every processed folder below `dir`, `dir` included, into `out`.
function(vx_processed_folders dir out)
  set(all ${dir})
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subs)
    vx_processed_folders(${sub} more)
    list(APPEND all ${more})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Adds the fuzz/ folder of every component that has one and does not add
# it itself.
function(vx_fuzz_folders)
  vx_processed_folders(${PROJECT_SOURCE_DIR} processed)
  # A fixed depth, so that build folders are never walked.
  file(GLOB lists LIST_DIRECTORIES false RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/*/fuzz/CMakeLists.txt
       ${PROJECT_SOURCE_DIR}/*/*/fuzz/CMakeLists.txt
       ${PROJECT_SOURCE_DIR}/*/*/*/fuzz/CMakeLists.txt)
  foreach(list IN LISTS lists)
    get_filename_component(folder ${PROJECT_SOURCE_DIR}/${list} DIRECTORY)
    get_filename_component(component ${folder} DIRECTORY)
    # Only for components of this build, and only once.
    if(NOT component IN_LIST processed OR folder IN_LIST processed)
      continue()
    endif()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${folder})
    add_subdirectory(${folder} ${PROJECT_BINARY_DIR}/${rel})
  endforeach()
endfunction()
