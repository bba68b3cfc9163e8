# SPDX-License-Identifier: GPL-2.0-or-later
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test quick demo clean

all: build

deps:
	@tools/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# Every test but those labelled long (seconds each: whole volumes made,
# resized and read back by outside tools, the fixture disk, valgrind).
quick: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -LE long

demo: build
	@tools/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
