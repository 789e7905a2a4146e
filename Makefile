# SPDX-License-Identifier: MIT
# Everyday commands. `make run` and `make test` are all a fresh Debian 12 machine needs.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# make install builds here, without the tests, for PREFIX (make uninstall reads what it put
# in place from there).
INSTALL_BUILD ?= build-install
# make package builds the Debian packages here, into PACKAGE_BUILD/packages.
PACKAGE_BUILD ?= build-package
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
FUZZ_CAMPAIGN_SECONDS ?= 600
CMAKE ?= cmake
CMAKE_FLAGS ?=
export ASAN_OPTIONS ?= halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1

.PHONY: all deps build run test sanitize tsan bench fuzz fuzz-build fuzz-campaign install \
	uninstall package check-packages format check-format check-exports check-headers docs \
	check-docs coverage clean

all: build

# Every group of packages at once; each target below installs only the groups it needs.
deps:
	@scripts/deps all

# need(groups): the Debian packages of the groups (scripts/deps), for the build's flags.
need = @CMAKE_FLAGS='$(CMAKE_FLAGS)' scripts/deps $(1)

BUILD_FLAGS = -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKEL_WERROR=ON $(CMAKE_FLAGS)
configure_args = -G Ninja $(strip $(1)) CC=$(origin CC):$(CC) CXX=$(origin CXX):$(CXX)

# configure(dir, flags[, other flags]): configures dir with Ninja when it has not been, or was
# last configured with other flags or compilers (dir/kel-configure.args keeps what it was
# configured with); a folder configured with the other flags is taken as it is. A change
# starts from a fresh cache, so a setting left out of the flags goes back to its default.
define configure
	@want='$(call configure_args,$(2))'; \
	also='$(if $(3),$(call configure_args,$(3)))'; \
	stamp=$(1)/kel-configure.args; have=$$(cat $$stamp 2>/dev/null || true); \
	if [ ! -f $(1)/build.ninja ] || { [ "$$have" != "$$want" ] && \
	        { [ -z "$$also" ] || [ "$$have" != "$$also" ]; }; }; then \
	    fresh=; if [ -f $(1)/CMakeCache.txt ]; then fresh=--fresh; fi; \
	    echo "configuring $(1): $(strip $(2))"; \
	    $(CMAKE) $$fresh -S . -B $(1) -G Ninja $(2) >/dev/null && \
	    printf '%s\n' "$$want" >$$stamp; \
	fi
endef

build:
	$(call need,build test)
	$(call configure,$(BUILD),$(BUILD_FLAGS))
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

# The tour needs no test program: a fresh folder is configured without the tests (and with
# them by make test later, which compiles only the tests then); one made by make build or
# make test is used as it is.
run:
	$(call need,build)
	$(call configure,$(BUILD),$(BUILD_FLAGS) -DKEL_BUILD_TESTS=OFF,$(BUILD_FLAGS))
	@$(CMAKE) --build $(BUILD) -j $(JOBS)
	@LD_LIBRARY_PATH=$(CURDIR)/$(BUILD)/lib $(BUILD)/bin/kel tour

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize:
	$(call need,build test)
	$(call configure,build-asan,-DKEL_SANITIZE=address -DKEL_WERROR=ON -DCMAKE_BUILD_TYPE=Debug)
	@$(CMAKE) --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

tsan:
	$(call need,build test)
	$(call configure,build-tsan,-DKEL_SANITIZE=thread -DKEL_WERROR=ON -DCMAKE_BUILD_TYPE=Debug)
	@$(CMAKE) --build build-tsan -j $(JOBS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -L concurrency

bench:
	$(call need,build bench)
	$(call configure,build-bench,-DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_BENCH=ON -DKEL_BUILD_TESTS=OFF)
	@$(CMAKE) --build build-bench -j $(JOBS)
	@scripts/bench build-bench

fuzz-build:
	$(call need,build fuzz)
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
coverage:
	$(call need,build test coverage)
	@scripts/coverage build-coverage $(JOBS)

# The libraries, modules, headers and kel, built for PREFIX in a folder of their own (the
# built-in module directory is PREFIX/LIBDIR/kel-util-1), without the tests.
install:
	$(call need,build)
	$(call configure,$(INSTALL_BUILD),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKEL_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS))
	@$(CMAKE) --build $(INSTALL_BUILD) -j $(JOBS)
	@$(CMAKE) --install $(INSTALL_BUILD)

# Removes what the last make install put in place (INSTALL_BUILD/install_manifest.txt), and
# the folders of ours it leaves empty.
uninstall:
	@$(CMAKE) -DKEL_MANIFEST=$(INSTALL_BUILD)/install_manifest.txt -P cmake/KelUninstall.cmake

# Debian packages of the libraries, the development files and kel, for the prefix /usr, into
# PACKAGE_BUILD/packages; check-packages installs them, builds and runs programs on them, and
# removes them again.
package:
	$(call need,build package)
	$(call configure,$(PACKAGE_BUILD),-DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKEL_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr -DKEL_BUILD_STATIC=ON -DKEL_PKGCONFIG_RELOCATABLE=OFF -DCMAKE_SKIP_INSTALL_RPATH=ON $(CMAKE_FLAGS))
	@$(CMAKE) --build $(PACKAGE_BUILD) -j $(JOBS)
	@rm -f $(PACKAGE_BUILD)/packages/*.deb
	@cd $(PACKAGE_BUILD) && cpack --config CPackConfig.cmake >cpack.log 2>&1 || \
	    { cat cpack.log >&2; exit 1; }
	@ls -1 $(PACKAGE_BUILD)/packages/*.deb

check-packages: package
	@scripts/check-packages $(PACKAGE_BUILD)/packages

format:
	@scripts/format

# The HTML reference from the public headers (Doxygen) into BUILD/docs/html; any Doxygen
# warning fails it. Like run, it needs no test program, and takes a folder make build made.
docs:
	$(call need,build docs)
	$(call configure,$(BUILD),$(BUILD_FLAGS) -DKEL_BUILD_TESTS=OFF,$(BUILD_FLAGS))
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target docs
	@echo "docs: $(BUILD)/docs/html/index.html"

# The checks CI runs beside the tests: every C and C++ file formatted, only the API exported by
# the installed libraries and modules, every public header compiling alone (C99, C11, C++20,
# with gcc and with clang; the C++ headers as C++20 with and without exceptions and RTTI).
check-format:
	$(call need,check)
	@scripts/format --check

check-exports: build
	@scripts/check-exports $(BUILD)

# The reference builds without a warning and documents every name the libraries export.
check-docs: build docs
	@scripts/check-docs $(BUILD)

check-headers:
	$(call need,build check)
	@tests/headers/check-headers.sh include gcc g++
	@tests/headers/check-headers.sh include clang clang++
	@CHECK_JOBS=$(JOBS) tests/cxx/check-hpp.sh include g++ clang++

clean:
	rm -rf $(BUILD) $(INSTALL_BUILD) $(PACKAGE_BUILD) build-asan build-tsan build-bench \
	    build-fuzz build-coverage
