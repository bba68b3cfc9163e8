# SPDX-License-Identifier: GPL-2.0-or-later
# The build kinds are the configure presets of CMakePresets.json: release
# (the default, in build/), debug (build-debug/), ci (build-ci/: release
# with warnings as errors) and asan (build-asan/).
# `make test PRESET=debug` builds and tests the debug tree.
PRESET ?= release
BUILD ?= $(if $(filter release,$(PRESET)),build,build-$(PRESET))
JOBS  ?= $(shell nproc)
# Tests spend about half their time waiting for the disk (image files
# written, flushed and read back by outside tools): a two-core run kept
# its cores busy half the time. On a few cores twice as many tests run at
# once as there are cores; on more, four more than the cores.
TEST_JOBS ?= $(shell n=$(JOBS); if [ $$n -le 4 ]; then echo $$((2 * n)); else echo $$((n + 4)); fi)
CMAKE_FLAGS ?=
# Compiler warnings are errors in the ci build kind (PRESET=ci), never in
# a developer's own build unless asked (WERROR=ON). Passed at every
# configure, so a tree once built that way does not keep it.
WERROR ?= $(if $(filter ci,$(PRESET)),ON,OFF)
# Unity builds (cmake/Unity.cmake): UNITY=OFF compiles every source alone,
# which shows a source that compiles only after another one of its batch.
# Passed at every configure, as WERROR is.
UNITY ?= ON
# The sanitizer tree (cmake/Sanitize.cmake), which also holds the fuzz
# targets (cmake/Fuzz.cmake).
ASAN_BUILD ?= build-asan
# The fuzz check's tree (preset fuzz): the sanitizer tree at -O0, which CI
# builds from nothing in two thirds of build-asan's time.
FUZZ_BUILD ?= build-fuzz
SECONDS ?= 300

.PHONY: all deps configure build test quick exhaustive crash-test demo app clean asan asan-configure fuzz-configure \
        fuzz fuzz-check tidy tidy-all format format-check

all: build

deps:
	@tools/deps.sh

configure: deps
	@cmake --preset $(PRESET) -B $(BUILD) -DVX_WERROR=$(WERROR) -DVX_UNITY=$(UNITY) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# Every test but the exhaustive variants (make exhaustive runs those).
test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(TEST_JOBS) -LE exhaustive

# The exhaustive variants of the long tests: every point or round trip
# where make test takes a sample (minutes each).
exhaustive: build
	@cd $(BUILD) && ctest --output-on-failure -j$(TEST_JOBS) -L exhaustive

# The command-line redistribution cut at every one of its writes to the
# disk, in every layout and direction, killed and with failing writes
# (tools/crashtest, label crash-all, a part of exhaustive): hours, not
# minutes; `make test` runs a sample.
crash-test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(TEST_JOBS) -L crash-all

# Every test but those labelled long (seconds each: whole volumes made,
# resized and read back by outside tools, the fixture disk, valgrind).
quick: build
	@cd $(BUILD) && ctest --output-on-failure -j$(TEST_JOBS) -LE 'long|exhaustive'

# Every fuzz target for a few seconds (ctest label fuzz), built in the fuzz
# check's sanitizer tree: only the targets and what they link. .ci/run
# runs it after the suite; without clang it is skipped, except under
# CI=true (tools/packages.txt installs clang).
fuzz-check:
	@if command -v clang++ >/dev/null; then \
	  $(MAKE) --no-print-directory fuzz-configure && \
	  cmake --build $(FUZZ_BUILD) -j$(JOBS) --target vx_fuzz && \
	  cd $(FUZZ_BUILD) && ctest --output-on-failure -j$(JOBS) -L fuzz; \
	elif [ "$$CI" = true ]; then echo "fuzz-check: clang++ is missing" >&2; exit 1; \
	else echo "fuzz-check: no clang++, fuzz targets not run"; fi

asan-configure: deps
	@cmake --preset asan -B $(ASAN_BUILD) -DVX_WERROR=$(WERROR) -DVX_UNITY=$(UNITY) $(CMAKE_FLAGS) >/dev/null

fuzz-configure: deps
	@cmake --preset fuzz -B $(FUZZ_BUILD) -DVX_WERROR=$(WERROR) -DVX_UNITY=$(UNITY) $(CMAKE_FLAGS) >/dev/null

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: asan-configure
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j$(JOBS) -LE crash-all

# One fuzz target for longer: make fuzz TARGET=gpt_fuzz SECONDS=600; without
# TARGET, the list of targets.
fuzz: asan-configure
	@if [ -z "$(TARGET)" ]; then tools/fuzz.sh --list $(ASAN_BUILD); else \
	  cmake --build $(ASAN_BUILD) -j$(JOBS) --target $(TARGET) $(TARGET)_corpus && \
	  tools/fuzz.sh $(ASAN_BUILD) $(TARGET) $(SECONDS); fi

# clang-tidy's profile (.clang-tidy) over the sources changed since the
# branch left main (FILES="a.cpp b.h" for others), starting none after
# TIDY_SECONDS, so that CI stays within its time (the sources left are
# named); tidy-all over every source the build compiles (most of an hour on
# two cores).
TIDY_SECONDS ?= 240
tidy: build
	@tools/check_tidy.py $(BUILD) --jobs $(JOBS) --seconds $(TIDY_SECONDS) $(FILES)

tidy-all: build
	@tools/check_tidy.py $(BUILD) --all --jobs $(JOBS)

# The tree's style (.clang-format, clang-format 14): format-check shows
# what differs, format rewrites. Both take the files changed since the
# branch left main (as CI does); FILES="a.cpp b.h" or RANGE=base..end for
# others; tools/check_format.sh alone checks the whole tree.
FORMAT_WHAT = $(or $(FILES),$(RANGE),--changed)
format-check: deps
	@tools/check_format.sh $(FORMAT_WHAT)

format: deps
	@tools/check_format.sh --fix $(FORMAT_WHAT)

demo: build
	@tools/demo.sh $(BUILD)

# The desktop application on a demo disk, with the helper from the build
# tree (tools/app.sh); DISK=image for another disk image.
app: build
	@tools/app.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
