# SPDX-License-Identifier: GPL-2.0-or-later
# The sanitizer build: AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer over the whole tree, built with clang.
#
#   make asan          (build-asan: configure, build, the whole suite)
#   make fuzz-check    (build-fuzz: the fuzz targets only, at -O0)
#   cmake -S . -B build-asan -G Ninja -DCMAKE_C_COMPILER=clang \
#         -DCMAKE_CXX_COMPILER=clang++ -DVX_SANITIZE=ON
#
# Undefined behaviour stops the program (-fno-sanitize-recover), so a test
# cannot pass over it. Every program and shared library shares one
# sanitizer runtime, linked as a shared library: libjrv, libomvl and the
# other deliverables then resolve the runtime's names at link time, as
# --no-undefined demands, and the programs find it by their run path.
#
# The same tree builds the fuzz targets (cmake/Fuzz.cmake): the code is
# also instrumented for coverage, which the unit tests do not notice.
option(VX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (clang only)" OFF)

if(NOT VX_SANITIZE)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VX_SANITIZE needs clang: configure with -DCMAKE_C_COMPILER=clang "
                      "-DCMAKE_CXX_COMPILER=clang++ (make asan does)")
endif()

# -O1 with line tables: what the reports need (every frame with its line),
# and much quicker to build than the default optimisation with full debug
# information. NDEBUG stays, so that the code is the code that ships.
# The fuzz check's own tree (preset fuzz, build-fuzz/) takes -O0: CI builds
# it from nothing for a few seconds of each target, and -O0 builds it in
# two thirds of the time (its targets run a little slower, which two
# seconds of fuzzing each do not feel); longer runs (make fuzz) and the
# sanitized suite keep -O1.
set(VX_SANITIZE_OPT "-O1" CACHE STRING "Optimisation level of the sanitizer tree")
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${VX_SANITIZE_OPT} -gline-tables-only -DNDEBUG")
endforeach()

set(VX_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)

# Coverage for the fuzz targets, when this clang has libFuzzer.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
check_cxx_source_compiles([[
  #include <cstddef>
  #include <cstdint>
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
]] VX_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
if(VX_HAVE_LIBFUZZER)
  list(APPEND VX_SANITIZE_FLAGS -fsanitize=fuzzer-no-link)
else()
  message(STATUS "clang without libFuzzer (Debian libclang-rt-*-dev): no fuzz targets")
endif()

add_compile_options(${VX_SANITIZE_FLAGS})
add_link_options(${VX_SANITIZE_FLAGS} -shared-libasan)

# The shared runtime lives in clang's own folder, outside the loader's path.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
  OUTPUT_VARIABLE VX_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${VX_ASAN_RUNTIME}")
  message(FATAL_ERROR "the shared AddressSanitizer runtime is missing (Debian libclang-rt-*-dev)")
endif()
get_filename_component(VX_ASAN_RUNTIME_DIR "${VX_ASAN_RUNTIME}" DIRECTORY)
add_link_options(LINKER:-rpath,${VX_ASAN_RUNTIME_DIR})

# The options of every sanitized run under ctest, unless the caller's
# environment sets its own: ctest reads this file before it runs a test.
# clang links libFuzzer's C++ library ahead of the shared runtime, which
# then refuses to start; it still comes before the C library, whose
# allocator it replaces, so its order check is turned off.
set(VX_ASAN_OPTIONS "detect_leaks=1:strict_string_checks=1:verify_asan_link_order=0")
set(VX_UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1")
# Leaks of outside libraries that hold their caches until the process
# ends (cmake/lsan.supp names each and why); the application's window
# tests check that it exits cleanly, fonts loaded.
set(VX_LSAN_OPTIONS "suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
file(WRITE ${PROJECT_BINARY_DIR}/sanitize_env.cmake
     "if(NOT DEFINED ENV{ASAN_OPTIONS})\n  set(ENV{ASAN_OPTIONS} \"${VX_ASAN_OPTIONS}\")\nendif()\n"
     "if(NOT DEFINED ENV{UBSAN_OPTIONS})\n  set(ENV{UBSAN_OPTIONS} \"${VX_UBSAN_OPTIONS}\")\nendif()\n"
     "if(NOT DEFINED ENV{LSAN_OPTIONS})\n  set(ENV{LSAN_OPTIONS} \"${VX_LSAN_OPTIONS}\")\nendif()\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
             TEST_INCLUDE_FILES ${PROJECT_BINARY_DIR}/sanitize_env.cmake)
