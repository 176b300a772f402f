# The commands of the README. Everything else is a helper of these.
BUILD        ?= build
FUZZ_BUILD   ?= build-fuzz
JOBS         ?= $(shell nproc)
# fuzz-long: the time per fuzzer, and the seed (0: a new one each run).
FUZZ_SECONDS ?= 600
FUZZ_SEED    ?= 0

.PHONY: run test deps build fuzz fuzz-build fuzz-long web web-test window-test package shell-asan

run: build
	$(BUILD)/desktop/plovan-studio

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) --no-print-directory fuzz
	$(MAKE) --no-print-directory web-test
	$(MAKE) --no-print-directory window-test

deps:
	@scripts/install-deps

build: deps web
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The fuzz step of test: every fuzzer replays its committed corpus, then tries
# a fixed number of inputs from a fixed seed, the same on every machine.
fuzz: fuzz-build
	scripts/run-fuzzers $(abspath $(FUZZ_BUILD))

# Random, longer fuzzing; what it finds goes into fuzz/corpus with its note.
fuzz-long: fuzz-build
	scripts/run-fuzzers --long $(FUZZ_SECONDS) $(FUZZ_SEED) $(abspath $(FUZZ_BUILD))

fuzz-build: deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DPV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target pv_fuzzers

# The page: built before the program, which embeds it.
web: deps
	@if [ -f web/package.json ]; then cd web && npm ci --no-audit --no-fund && npm run build; fi

web-test: web
	@if [ -f web/package.json ]; then cd web && npm test; fi

# The Debian package of the installed program, in $(BUILD)/.
package: build
	cmake --build $(BUILD) -j $(JOBS) --target package

window-test: build
	@scripts/run-window-tests $(BUILD)

# The shell's unit and window tests in a build under AddressSanitizer (build-asan); not in test:
# its first build is a second build of most of the tree.
shell-asan: deps web
	JOBS=$(JOBS) scripts/run-shell-asan build-asan
