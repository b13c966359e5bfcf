# The two commands of the README: `make run` and `make test`. Each installs
# what is missing and builds first, so a fresh Debian 12 machine needs nothing else.

BUILD_DIR ?= build
BUILD_TYPE ?= Debug
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test test-asan test-tsan bench format clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/src/app/sarvik $(ARGS)

# The tests' processes carry the run's mark and keep their folders in the
# run's own temporary folder, so the check after them finds whatever they
# left behind.
test: build
	@run=$$(mktemp -d /tmp/sarvik-run-XXXXXX); \
	SARVIK_TEST_RUN=$$run TMPDIR=$$run ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS); rc=$$?; \
	scripts/check-test-leftovers.sh $$run || rc=1; exit $$rc

# Sanitizer builds of every test, each in its own build folder.
# The suppressions name system libraries only, each with its reason.
test-asan:
	LSAN_OPTIONS="suppressions=$(CURDIR)/scripts/sanitizers/lsan.supp $$LSAN_OPTIONS" \
	$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS=-DSARVIK_SANITIZE=address

test-tsan:
	TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/sanitizers/tsan.supp $$TSAN_OPTIONS" \
	$(MAKE) test BUILD_DIR=build-tsan CMAKE_FLAGS=-DSARVIK_SANITIZE=thread

# The benchmarks and what they link, in Release (the tests are not built again).
bench:
	$(MAKE) configure BUILD_DIR=build-bench BUILD_TYPE=Release CMAKE_FLAGS="-DSARVIK_BENCH=ON $(CMAKE_FLAGS)"
	@cmake --build build-bench -j $(JOBS) --target benchmarks

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-bench
