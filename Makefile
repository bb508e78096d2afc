# Entry points: `make demo` and `make test`. Both install what is missing first. `make check` builds and
# tests the normal variant only, for the edit-build-test loop; `make test` is the full gate.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Ninja checks ~150 targets in well under a second when nothing changed. A build directory keeps the
# generator it was first configured with.
GENERATOR ?= Ninja
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G "$(GENERATOR)")

.PHONY: deps configure build build-asan build-clang build-aarch64 test test-aarch64 check demo bench fuzz package \
	package-aarch64 install format clean

# What is installed (packaging/CMakeLists.txt, docs/) and what the demo runs: `make install` and `make demo`
# build these alone, not the tests.
INSTALLED_TARGETS = plenar noment mosetool plenarctl nomentctl plenar_control_if QueryClientShared brimor_query \
	mosquitto_plenar man_pages
DEMO_TARGETS = plenar noment mosetool plenarctl nomentctl mosquitto_plenar
PREFIX ?= /usr/local

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B build $(call generator,build) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan $(call generator,build-asan) -DCMAKE_BUILD_TYPE=Debug -DBRIMOR_SANITIZE=ON \
	  -DBRIMOR_UNSIGNED_CHAR=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)

# Every library and program compiled by clang with -Wthread-safety, so that a lock annotation the code
# does not keep fails the run. No tests are built or run here: the analysis is all it is for.
build-clang: deps
	CC=clang CXX=clang++ cmake -S . -B build-clang $(call generator,build-clang) -DCMAKE_BUILD_TYPE=Debug \
	  -DBRIMOR_THREAD_SAFETY=ON -DBRIMOR_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-clang -j $(JOBS)

# The target's build: aarch64 with Debian's cross compiler and the :arm64 libraries (cmake/ has the toolchain
# file, which also takes a sysroot of one's own). Its tests run under qemu-user (scripts/setup-aarch64).
build-aarch64: deps
	./scripts/setup-aarch64 build-aarch64
	cmake -S . -B build-aarch64 $(call generator,build-aarch64) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake \
	  -DMOSQUITTO_BROKER=$(CURDIR)/build-aarch64/mosquitto-arm64/usr/sbin/mosquitto $(CMAKE_FLAGS)
	cmake --build build-aarch64 -j $(JOBS)

# Every test of the aarch64 build, under emulation.
test-aarch64: build-aarch64
	ctest --test-dir build-aarch64 --output-on-failure -j $(JOBS)

# The packages are made once for each architecture; the package tests of each build check them.
test: build build-asan build-clang build-aarch64 package package-aarch64
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)
	ctest --test-dir build-aarch64 --output-on-failure -j $(JOBS)

check: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

demo: configure
	cmake --build build -j $(JOBS) --target $(DEMO_TARGETS)
	./scripts/demo

bench: build
	./scripts/bench

fuzz: deps
	./scripts/fuzz

# The Debian packages (debian/) in build-deb/, made by dpkg-buildpackage from a copy of the tree with a build
# tree of its own that holds only what the packages need (packaging/build-debs).
package: deps
	./packaging/build-debs build-deb

# The same for the target, cross-built: build-deb-arm64/*_arm64.deb. Its tests in build-aarch64/ run the
# packaged programs under emulation.
package-aarch64: deps
	./packaging/build-debs build-deb-arm64 arm64

# The programs, libraries, headers, pkg-config files, man pages, units and example settings below PREFIX
# (/usr/local unless given; DESTDIR is honoured), from build/ with only what is installed built.
install: configure
	cmake --build build -j $(JOBS) --target $(INSTALLED_TARGETS)
	cmake --install build --prefix $(PREFIX)

format:
	find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | xargs clang-format -i

clean:
	rm -rf build build-asan build-clang build-aarch64 build-deb build-deb-arm64
