# Thin wrapper over CMake.
#   make demo   install missing packages, build, run the main example program
#   make check  install missing packages, build, run every test
#   make bench  build and run the benchmark programs
#   make clean  remove the build directories

BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 4)
CMAKE_FLAGS ?=

.PHONY: all deps build check demo bench clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/run-demo $(BUILD)

bench: build
	@bash scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD) build-*
