# Set-up, build, test and run in one place. Every target installs missing packages first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WORKSPACE ?= examples/workspace

.PHONY: deps build test run bench clean workspace

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

workspace: build
	@bash scripts/make-workspace.sh $(WORKSPACE) $(BUILD_DIR)

run: workspace
	@cd $(WORKSPACE) && $(abspath $(BUILD_DIR))/tessellor

bench: build
	@bash scripts/bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-*
