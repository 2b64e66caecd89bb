# Set-up, build, test and run in one place. Every target installs missing packages first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WORKSPACE ?= examples/workspace

.PHONY: deps build build-program build-tests build-asan build-tsan test test-tools run bench \
  bench-peers fuzz clean workspace install format format-check
PREFIX ?= /usr/local
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
# What runs under ThreadSanitizer: the threaded parts (the pool, render pipeline, hand-over queue,
# DNA supply, layer cache) and whole runs with GIF and metadata, some ending in a failure
# while later artworks render; their binary is instrumented too.
TSAN_TESTS ?= Parallel|Pipeline|Channel|GenerateDNAs|LayerCache|RunE2e\.(WholeRunWithExportsOffAndOn|StillBefore)|ArtworkE2e\.(MetadataDocuments|GifTooWide)|BadInputE2e\.BadLayerFile
# The sanitizer trees compile at -O1 with line tables only (-g1): enough for the sanitizers'
# reports with file and line, at a fraction of the compile time of -O2 -g.
SANITIZED_FLAGS ?= -O1 -g1 -DNDEBUG
# Left out under the sanitizers: the tests that drive Chromium or the npm ipfs-car tool. They
# check the page's script and our CAR bytes against another program; the C++ they run is run
# under the sanitizers by the other report and CAR tests.
SANITIZED_SKIP ?= Chromium|InBrowser|CarE2e
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
# What each test tree builds: the test executable and what its end-to-end tests run.
TEST_TARGETS ?= tessellor tessellor_tests make_layers
# ccache (used by CMakeLists.txt when installed) hashes paths beneath this folder relative
# to it, and leaves the build folder out of the hash of the sanitizer trees' debug builds,
# so other clones reuse the objects of this one wherever the flags agree (the three trees
# differ in flags, so they share nothing with each other). Without ccache, or with an empty
# cache as on a fresh machine, everything builds from scratch.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what a run needs: the program, and make_layers for the sample workspace. Tests and
# benchmarks are left out, so `make run` on a fresh clone does not wait for them.
build-program: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tessellor make_layers

# The release tree without the benchmarks (`make build` and `make bench` build those).
build-tests: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(TEST_TARGETS)

# The sources are checked against .clang-format first. The whole suite runs twice: on the
# release build and under AddressSanitizer and UndefinedBehaviorSanitizer; the threaded part
# runs a third time under ThreadSanitizer, from its own executable of the files that hold
# it, which must have every test TSAN_TESTS picks in the release tree. Long sweeps run
# whole in the release tree and strided under the sanitizers (TESSELLOR_SANITIZED_TESTS).
test: format-check build-tests build-asan build-tsan test-tools
	@bash scripts/check-tsan-tests.sh $(BUILD_DIR) $(TSAN_DIR) '$(TSAN_TESTS)'
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -E '$(SANITIZED_SKIP)'
	@cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# The npm packages the CAR tests check our writer against (ipfs-car, @ipld/unixfs), into
# $(BUILD_DIR)/test-tools; every tree's tests find them there.
export TESSELLOR_TEST_TOOLS_DIR ?= $(abspath $(BUILD_DIR))/test-tools
test-tools:
	@bash scripts/install-test-tools.sh $(BUILD_DIR)

# Every tracked C++ file against .clang-format: format-check lists what would change and
# fails if anything would; format rewrites the files in place.
format-check: deps
	@git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror

format: deps
	@git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format -i

build-asan: deps
	@cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='$(SANITIZED_FLAGS)' -DTESSELLOR_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS) --target $(TEST_TARGETS)

build-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='$(SANITIZED_FLAGS)' -DTESSELLOR_TSAN=ON >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target tessellor tessellor_threaded_tests make_layers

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

bench: build
	@bash scripts/bench.sh $(BUILD_DIR)

# The same artworks composited by a Node script on the sharp library (installed with npm
# into $(BUILD_DIR)/peers), beside ours.
bench-peers: build
	@bash scripts/bench-peers.sh $(BUILD_DIR)

# The program and its manual page under $(PREFIX) (bin/, share/man/man1/); DESTDIR, when
# set, is put in front of every installed path, as packagers expect.
install: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tessellor
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
