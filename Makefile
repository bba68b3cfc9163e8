# SPDX-License-Identifier: GPL-2.0-or-later
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=
# The sanitizer tree (cmake/Sanitize.cmake), which also holds the fuzz
# targets (cmake/Fuzz.cmake).
ASAN_BUILD ?= build-asan
SECONDS ?= 300

.PHONY: all deps configure build test quick exhaustive crash-test demo app clean asan asan-configure fuzz fuzz-check

all: build

deps:
	@tools/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# Every test but the exhaustive variants (make exhaustive runs those).
test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -LE exhaustive

# The exhaustive variants of the long tests: every point or round trip
# where make test takes a sample (minutes each).
exhaustive: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -L exhaustive

# The command-line redistribution cut at every one of its writes to the
# disk, in every layout and direction, killed and with failing writes
# (tools/crashtest, label crash-all, a part of exhaustive): hours, not
# minutes; `make test` runs a sample.
crash-test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -L crash-all

# Every test but those labelled long (seconds each: whole volumes made,
# resized and read back by outside tools, the fixture disk, valgrind).
quick: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -LE 'long|exhaustive'

# Every fuzz target for a few seconds (ctest label fuzz), built in the
# sanitizer tree: only the targets and what they link. .ci/run runs it
# after the suite; without clang it is skipped, except under CI=true
# (tools/packages.txt installs clang).
fuzz-check:
	@if command -v clang++ >/dev/null; then \
	  $(MAKE) --no-print-directory asan-configure && \
	  cmake --build $(ASAN_BUILD) -j$(JOBS) --target vx_fuzz && \
	  cd $(ASAN_BUILD) && ctest --output-on-failure -j$(JOBS) -L fuzz; \
	elif [ "$$CI" = true ]; then echo "fuzz-check: clang++ is missing" >&2; exit 1; \
	else echo "fuzz-check: no clang++, fuzz targets not run"; fi

asan-configure: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DVX_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null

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

demo: build
	@tools/demo.sh $(BUILD)

# The desktop application on a demo disk, with the helper from the build
# tree (tools/app.sh); DISK=image for another disk image.
app: build
	@tools/app.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
