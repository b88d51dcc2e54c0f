# Set-up, build, run and test in one command each. The build lives in build/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test clean

all: build

deps:
	@tools/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/tsifmig

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The Debian package, $(BUILD_DIR)/tsifmig_<version>_<arch>.deb.
.PHONY: package
package: build
	cmake --build $(BUILD_DIR) --target package

# Sanitizers, fuzzing and the soak run, each in a build directory of its own.
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
SOAK_ASAN ?= 1
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan-suppressions.txt:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: asan asan-build fuzz soak

asan-build: deps
	cmake -S . -B $(ASAN_DIR) -DTSIFMIG_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)

asan: asan-build
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DTSIFMIG_FUZZ=ON \
		-DTSIFMIG_SANITIZE=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target spin_text_fuzzer
	mkdir -p $(FUZZ_DIR)/corpus
	$(SANITIZER_ENV) $(FUZZ_DIR)/tests/fuzz/spin_text_fuzzer -max_total_time=$(FUZZ_SECONDS) \
		-print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus tests/fuzz/corpus

# 10,000 tasks with a check each, plainly and then (SOAK_ASAN=0 skips it) under the sanitizers.
soak: build $(if $(filter 0,$(SOAK_ASAN)),,asan-build)
	$(BUILD_DIR)/tests/soak/tsifmig_soak
ifneq ($(SOAK_ASAN),0)
	$(SANITIZER_ENV) $(ASAN_DIR)/tests/soak/tsifmig_soak
endif

# The screen benchmark, on an X server of its own: how long each showing is up, start-up,
# peak memory and the time from a click on "Проверить" to the verdict.
.PHONY: bench
bench: build
	$(BUILD_DIR)/bench/screen_bench

clean:
	rm -rf $(BUILD_DIR)
