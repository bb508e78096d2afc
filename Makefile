# Entry points: `make demo` and `make test`. Both install what is missing first. `make check` builds and
# tests the normal variant only, for the edit-build-test loop; `make test` is the full gate.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Ninja checks ~150 targets in well under a second when nothing changed. A build directory keeps the
# generator it was first configured with.
GENERATOR ?= Ninja
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G "$(GENERATOR)")

.PHONY: deps build build-asan build-clang test check demo bench fuzz package format clean

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B build $(call generator,build) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan $(call generator,build-asan) -DCMAKE_BUILD_TYPE=Debug -DBRIMOR_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)

# Every library and program compiled by clang with -Wthread-safety, so that a lock annotation the code
# does not keep fails the run. No tests are built or run here: the analysis is all it is for.
build-clang: deps
	CC=clang CXX=clang++ cmake -S . -B build-clang $(call generator,build-clang) -DCMAKE_BUILD_TYPE=Debug \
	  -DBRIMOR_THREAD_SAFETY=ON -DBRIMOR_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-clang -j $(JOBS)

test: build build-asan build-clang
	ctest --test-dir build --output-on-failure -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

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

format:
	find . -path ./build -prune -o -path ./build-asan -prune -o -path ./build-clang -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | xargs clang-format -i

clean:
	rm -rf build build-asan build-clang
