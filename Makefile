# The two quick-start commands:
#   make demo   builds and runs the shipped example program (listing, and
#               the report examples/demo.html)
#   make test   builds and runs every test, also under ASan and UBSan
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20
# The Makefile's builds treat warnings as errors; a plain cmake build does not.
WERROR = -DKAV_WERROR=ON

.PHONY: all deps build demo test test-release test-sanitize fuzz bench golden clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	cd examples && ../$(BUILD)/bin/poolstats --html demo.html demo.kav

test: test-release test-sanitize fuzz

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKAV_SANITIZE=ON -DKAV_BENCHMARKS=OFF $(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Each libFuzzer target runs for FUZZ_SECONDS on its committed seed corpus.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_FUZZERS=ON -DKAV_BENCHMARKS=OFF $(WERROR) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@for f in $(FUZZ_BUILD)/fuzz/fuzz_*; do \
	  name=$$(basename $$f); corpus=fuzz/corpus/$${name#fuzz_}; mkdir -p $(FUZZ_BUILD)/corpus-$$name; \
	  echo "fuzzing $$name for $(FUZZ_SECONDS)s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=5 $(FUZZ_BUILD)/corpus-$$name $$corpus || exit 1; \
	done

bench: build
	@for b in $(BUILD)/bench/bench_*; do $$b; done

# Writes the golden outputs (tests/e2e/golden/*/expected, tests/output/golden)
# anew from the current build; review the difference before committing it.
golden: build
	cd $(BUILD) && KAV_UPDATE_GOLDEN=1 ./tests/test_e2e --gtest_filter='Cases/Golden.*' && \
	  KAV_UPDATE_GOLDEN=1 ./tests/test_output --gtest_filter='OutputTest.*'

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
