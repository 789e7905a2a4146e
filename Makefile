# SPDX-License-Identifier: MIT
# Everyday commands. `make run` and `make test` are all a fresh Debian 12 machine needs.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# make install builds here, without the tests, for PREFIX.
INSTALL_BUILD ?= build-install
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
FUZZ_CAMPAIGN_SECONDS ?= 600
CMAKE ?= cmake
CMAKE_FLAGS ?=
export ASAN_OPTIONS ?= halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1

.PHONY: all deps build run test sanitize tsan bench fuzz fuzz-build fuzz-campaign install format \
	check-format check-exports check-headers coverage clean

all: build

deps:
	@scripts/deps

# configure(dir, flags): configures dir with Ninja when it has not been, or was last configured
# with other flags or compilers (dir/kel-configure.args keeps what it was configured with). A
# change starts from a fresh cache, so a setting left out of the flags goes back to its default.
define configure
	@want='-G Ninja $(strip $(2)) CC=$(origin CC):$(CC) CXX=$(origin CXX):$(CXX)'; \
	stamp=$(1)/kel-configure.args; \
	if [ ! -f $(1)/build.ninja ] || [ "$$(cat $$stamp 2>/dev/null)" != "$$want" ]; then \
	    fresh=; if [ -f $(1)/CMakeCache.txt ]; then fresh=--fresh; fi; \
	    echo "configuring $(1): $(strip $(2))"; \
	    $(CMAKE) $$fresh -S . -B $(1) -G Ninja $(2) >/dev/null && \
	    printf '%s\n' "$$want" >$$stamp; \
	fi
endef

build: deps
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKEL_WERROR=ON $(CMAKE_FLAGS))
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

run: build
	@LD_LIBRARY_PATH=$(CURDIR)/$(BUILD)/lib $(BUILD)/bin/kel tour

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize: deps
	$(call configure,build-asan,-DKEL_SANITIZE=address -DKEL_WERROR=ON -DCMAKE_BUILD_TYPE=Debug)
	@$(CMAKE) --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

tsan: deps
	$(call configure,build-tsan,-DKEL_SANITIZE=thread -DKEL_WERROR=ON -DCMAKE_BUILD_TYPE=Debug)
	@$(CMAKE) --build build-tsan -j $(JOBS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -L concurrency

bench: deps
	$(call configure,build-bench,-DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_BENCH=ON -DKEL_BUILD_TESTS=OFF)
	@$(CMAKE) --build build-bench -j $(JOBS)
	@scripts/bench build-bench

fuzz-build: deps
	$(call configure,build-fuzz,-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKEL_BUILD_FUZZ=ON -DKEL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
	@$(CMAKE) --build build-fuzz -j $(JOBS)

# Every target for FUZZ_SECONDS, FUZZ_JOBS of them at a time.
fuzz: fuzz-build
	@scripts/fuzz build-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The long run: FUZZ_CAMPAIGN_SECONDS (ten minutes) per target.
fuzz-campaign: fuzz-build
	@scripts/fuzz build-fuzz $(FUZZ_CAMPAIGN_SECONDS) $(FUZZ_JOBS)

# Line and branch coverage of the test suite (gcc, gcovr): a summary per folder, written into
# the README too, and build-coverage/coverage/index.html.
coverage: deps
	@scripts/coverage build-coverage $(JOBS)

# The libraries, modules, headers and kel, built for PREFIX in a folder of their own (the
# built-in module directory is PREFIX/lib/kel-util-1), without the tests.
install: deps
	$(call configure,$(INSTALL_BUILD),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKEL_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS))
	@$(CMAKE) --build $(INSTALL_BUILD) -j $(JOBS)
	@$(CMAKE) --install $(INSTALL_BUILD)

format:
	@scripts/format

# The checks CI runs beside the tests: every C and C++ file formatted, only the API exported by
# the installed libraries and modules, every public header compiling alone (C99, C11, C++20,
# with gcc and with clang).
check-format: deps
	@scripts/format --check

check-exports: build
	@scripts/check-exports $(BUILD)

check-headers: deps
	@tests/headers/check-headers.sh include gcc g++
	@tests/headers/check-headers.sh include clang clang++

clean:
	rm -rf $(BUILD) $(INSTALL_BUILD) build-asan build-tsan build-bench build-fuzz build-coverage
