# SPDX-License-Identifier: GPL-2.0-or-later
# Unity builds: every target compiles its sources in batches, each batch one
# translation unit that includes its sources in turn, so that the headers
# they share (GoogleTest's above all, most of a test file's front-end time)
# are read once per batch rather than once per file.
#
# A batch holds sources of one folder only, at most VX_UNITY_BATCH of them
# (VX_UNITY_TEST_BATCH in a test program), the folder's sources spread
# evenly over as few batches as that allows, in the order of their names.
# A new file therefore changes the batches of its own folder only, and a
# change to one source recompiles the others of its batch. Test batches
# are twice as large: a test batch spends a fifth of its time on the
# headers every test file reads (GoogleTest, the model, the fixtures),
# so halving their number took about two minutes off a two-core build.
# Batches of sixteen library sources and thirty-two test sources rather
# than eight and sixteen: the sources of one folder read the same heavy
# headers, most of all in the sanitizer tree, which compiles the
# operation layer unoptimised; two test batches of the operation layer's
# actions took 48 s of processor time, one batch of both 37 s, and the
# script writers' folder 20 s in four library batches, 12 s in one.
#
# The price: the file-local names of the sources of one target (anonymous
# namespaces, static functions and constants, macros, using-directives)
# must not clash (CONTRIBUTING.md, "Build time"). A clash is a compile
# error in build/.../Unity/unity_<folder>_<n>_cxx.cxx naming both sources.
#
# Compiled alone, as before, are:
#   - a source that includes, directly or through the tree's headers, an
#     outside header whose global names clash with the tree's own
#     (VX_UNITY_ALONE_HEADERS: zlib's crc32 function and prim's crc32
#     namespace, libntfs-3g's GUID and prim's);
#   - a source with compile flags of its own (CMake leaves it out);
#   - a folder's only source, a source the build makes, and a target's
#     sources that come from a library's interface (obr's simulated
#     drives).
#
# VX_UNITY=OFF (make build UNITY=OFF) compiles every source alone: a source
# that compiles only after another one of its batch (a missing include)
# shows itself there.
option(VX_UNITY "Compile each target's sources in batches (unity build)" ON)
set(VX_UNITY_BATCH 16 CACHE STRING "Most sources of a library's folder in one unity batch")
set(VX_UNITY_TEST_BATCH 32 CACHE STRING "Most sources of a test program's folder in one unity batch")
set(VX_UNITY_ALONE_HEADERS "zlib\\.h" "ntfs-3g/")

if(VX_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ warns of a class whose base or member has a type of an anonymous
  # namespace unless the class is defined in the main file, because in a
  # header it would differ between translation units. A source in a batch
  # is no main file, so every test fixture with an anonymous parameter
  # type would be reported; the warning still holds with VX_UNITY=OFF.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# _vx_unity_alone(<file> <out>): TRUE when file includes, directly or
# through the tree's headers, one of VX_UNITY_ALONE_HEADERS. The answer of
# every file read is kept for the rest of the configure run.
function(_vx_unity_alone file out)
  string(MD5 key "${file}")
  get_property(known GLOBAL PROPERTY VX_UNITY_ALONE_${key} SET)
  if(known)
    get_property(answer GLOBAL PROPERTY VX_UNITY_ALONE_${key})
    set(${out} ${answer} PARENT_SCOPE)
    return()
  endif()
  # Provisionally no, so that headers including each other end.
  set_property(GLOBAL PROPERTY VX_UNITY_ALONE_${key} FALSE)
  list(JOIN VX_UNITY_ALONE_HEADERS "|" outside)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  get_filename_component(dir ${file} DIRECTORY)
  set(answer FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "[<\"](${outside})")
      set(answer TRUE)
      break()
    endif()
    if(line MATCHES "\"([^\"]+)\"")
      set(name ${CMAKE_MATCH_1})
      foreach(base IN ITEMS ${dir} ${PROJECT_SOURCE_DIR})
        if(EXISTS ${base}/${name} AND NOT IS_DIRECTORY ${base}/${name})
          _vx_unity_alone(${base}/${name} found)
          if(found)
            set(answer TRUE)
          endif()
          break()
        endif()
      endforeach()
      if(answer)
        break()
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY VX_UNITY_ALONE_${key} ${answer})
  set(${out} ${answer} PARENT_SCOPE)
endfunction()

# vx_unity(<target>): the batches of one target.
function(vx_unity target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(home ${target} SOURCE_DIR)
  get_target_property(test ${target} VX_TEST_PROGRAM)
  set(batch ${VX_UNITY_BATCH})
  if(test)
    set(batch ${VX_UNITY_TEST_BATCH})
  endif()
  set(folders)
  foreach(src IN LISTS srcs)
    if(src MATCHES "^\\$<" OR NOT src MATCHES "\\.(cpp|c)$")
      continue()
    endif()
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${home})
    if(NOT EXISTS ${path})
      continue()  # made by the build
    endif()
    _vx_unity_alone(${path} alone)
    if(alone)
      continue()
    endif()
    get_filename_component(dir ${path} DIRECTORY)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${rel}" id)
    if(NOT id IN_LIST folders)
      list(APPEND folders ${id})
      set(in_${id})
    endif()
    list(APPEND in_${id} ${path})
  endforeach()
  foreach(id IN LISTS folders)
    list(SORT in_${id})
    list(LENGTH in_${id} n)
    if(n LESS 2)
      continue()
    endif()
    math(EXPR batches "(${n} + ${batch} - 1) / ${batch}")
    set(i 0)
    foreach(path IN LISTS in_${id})
      math(EXPR b "${i} * ${batches} / ${n}")
      set_source_files_properties(${path} TARGET_DIRECTORY ${target}
                                  PROPERTIES UNITY_GROUP ${id}_${b})
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# vx_unity_all(): the batches of every target of the tree. Call once, after
# every target is defined.
function(vx_unity_all)
  if(NOT VX_UNITY)
    return()
  endif()
  vx_processed_folders(${PROJECT_SOURCE_DIR} folders)
  foreach(folder IN LISTS folders)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      vx_unity(${t})
    endforeach()
  endforeach()
endfunction()
