# Entry points: `make demo` and `make test`. Both install what is missing first. `make check` builds and
# tests the normal variant only, for the edit-build-test loop; `make test` is the full gate.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Ninja checks ~150 targets in well under a second when nothing changed. A build directory keeps the
# generator it was first configured with.
GENERATOR ?= Ninja
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G "$(GENERATOR)")

.PHONY: deps build build-asan build-clang build-aarch64 test test-aarch64 check demo bench fuzz package \
	package-aarch64 format clean

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B build $(call generator,build) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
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

test: build build-asan build-clang build-aarch64
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)
	ctest --test-dir build-aarch64 --output-on-failure -j $(JOBS)

check: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

demo: build
	./scripts/demo

bench: build
	./scripts/bench

fuzz: deps
	./scripts/fuzz

# The Debian package brimor_<version>_<arch>.deb in build/, made from the normal build.
package: build
	cd build && cpack -G DEB

# The same for the target: brimor_<version>_arm64.deb in build-aarch64/.
package-aarch64: build-aarch64
	cd build-aarch64 && cpack -G DEB

format:
	find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | xargs clang-format -i

clean:
	rm -rf build build-asan build-clang build-aarch64
