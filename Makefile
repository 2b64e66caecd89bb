# Set-up, build, test and run in one place. `make deps` installs the Debian packages the
# build, the tests and the benchmarks need; `make run`, `make test`, `make bench` and
# `make fuzz` install what is missing first. `make build`, `make install` and `make format`
# install nothing (without the packages they fail).
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WORKSPACE ?= examples/workspace
ANIMATED_WORKSPACE ?= examples/animated-workspace

.PHONY: deps build build-program build-tests test test-tools test-tools-start test-tools-wait \
  browser-start browser-wait run run-animated bench \
  bench-peers fuzz clean workspace install format format-check
PREFIX ?= /usr/local
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
# What `make test` builds in the release tree: the program three times (plain, under
# AddressSanitizer with UBSan, under ThreadSanitizer; see CMakeLists.txt), a test
# executable for each, and what the end-to-end tests run.
TEST_TARGETS ?= tessellor tessellor_tests tessellor_asan tessellor_tests_asan \
  tessellor_tsan tessellor_threaded_tests make_layers car_pack
# ccache (used by CMakeLists.txt when installed) hashes paths beneath this folder relative
# to it, and leaves the build folder out of the hash of the sanitized builds' line tables,
# so other clones reuse the objects of this one wherever the flags agree. Without ccache,
# or with an empty cache as on a fresh machine, everything builds from scratch.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

deps:
	@bash scripts/install-deps.sh

build:
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what a run needs: the program, and make_layers for the sample workspace. Tests and
# benchmarks are left out, so `make run` on a fresh clone does not wait for them.
build-program: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tessellor make_layers

# The release tree with the sanitized builds, without the benchmarks (`make build` and
# `make bench` build those).
build-tests: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DTESSELLOR_SANITIZED_BUILDS=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(TEST_TARGETS)

# The sources are checked against .clang-format first. Then one ctest run takes every
# test: the whole suite on the release build (long sweeps whole), again as asan/<test> on
# the build under AddressSanitizer and UndefinedBehaviorSanitizer (long sweeps strided,
# the browser and ipfs-car tests left out), and the threaded part as tsan/<test> under
# ThreadSanitizer (the filters live in tests/CMakeLists.txt).
test: deps format-check browser-start test-tools-start build-tests test-tools-wait browser-wait
	@cd $(BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# Chromium, which the report page's tests drive, installs in the background while the tree
# builds; the tests wait for it.
browser-start:
	@bash scripts/install-browser.sh start $(BUILD_DIR)

browser-wait:
	@bash scripts/install-browser.sh wait $(BUILD_DIR)

# The npm packages the CAR tests check our writer against (ipfs-car, @ipld/unixfs), into
# $(BUILD_DIR)/test-tools; every tree's tests find them there.
export TESSELLOR_TEST_TOOLS_DIR ?= $(abspath $(BUILD_DIR))/test-tools
# `make test` installs them in the background while the tree builds, as it does Chromium.
test-tools:
	@bash scripts/install-test-tools.sh $(BUILD_DIR)

test-tools-start:
	@bash scripts/background.sh start $(BUILD_DIR) test-tools-install \
	  bash scripts/install-test-tools.sh $(BUILD_DIR)

test-tools-wait:
	@bash scripts/background.sh wait $(BUILD_DIR) test-tools-install

# Every tracked C++ file against .clang-format: format-check lists what would change and
# fails if anything would; format rewrites the files in place.
format-check:
	@git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror

format:
	@git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format -i

# Each fuzz target runs for FUZZ_SECONDS from its seed corpus; new inputs go to a
# temporary folder, findings (crash-*, leak-*) to build-fuzz/findings.
fuzz:
	@bash scripts/install-deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTESSELLOR_FUZZ=ON -DTESSELLOR_SANITIZE=ON -DTESSELLOR_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target config_fuzz decode_fuzz count_fuzz writers_fuzz \
	  filename_fuzz metadata_fuzz
	@bash scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

workspace: build-program
	@bash scripts/make-workspace.sh $(WORKSPACE) $(BUILD_DIR)

run: workspace
	@cd $(WORKSPACE) && $(abspath $(BUILD_DIR))/tessellor

# The same with the animated sample (`tessellor init --sample --animated`), made once.
run-animated: build-program
	@[ -f $(ANIMATED_WORKSPACE)/config.json ] || \
	  $(BUILD_DIR)/tessellor init --sample --animated $(ANIMATED_WORKSPACE)
	@cd $(ANIMATED_WORKSPACE) && $(abspath $(BUILD_DIR))/tessellor

bench: deps build
	@bash scripts/install-deps.sh bench
	@bash scripts/bench.sh $(BUILD_DIR)

# The same artworks composited by a Node script on the sharp library (installed with npm
# into $(BUILD_DIR)/peers), beside ours.
bench-peers: deps build
	@bash scripts/bench-peers.sh $(BUILD_DIR)

# The program and its manual page under $(PREFIX) (bin/, share/man/man1/); DESTDIR, when
# set, is put in front of every installed path, as packagers expect.
install:
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tessellor
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
