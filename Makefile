# Set-up, build, run and test in one command each. The build lives in build/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test clean

all: build

# The Debian packages each command needs, by their groups in tools/debian-packages.txt: the
# set-up installs those of every command given, once, before anything is configured.
deps_all = build
deps_build = build
deps_configure = build
deps_run = build run
deps_package = build package
deps_test = build run package test desktops
deps_asan = $(deps_test)
deps_asan-build = $(deps_test)
deps_soak = $(deps_test)
deps_monkey = $(deps_test)
deps_bench = build run test desktops bench kwin
deps_fuzz = build fuzz
deps_format = format
deps_format-check = format
deps_tidy = build test tidy
DEPS = $(sort $(foreach goal,$(or $(MAKECMDGOALS),all),$(deps_$(goal))))
# Commands that need the tests configure the build directory again, so that CMake finds the
# test tools the set-up has just installed.
TEST_GOALS = test asan asan-build soak monkey bench tidy

deps:
	@$(if $(DEPS),tools/install-deps.sh $(DEPS),true)

# Configures a new build directory, and an existing one again whenever CMAKE_FLAGS are given
# (CMake keeps them in its cache for later runs). Configuring waits for the set-up.
ifneq ($(strip $(CMAKE_FLAGS))$(filter $(TEST_GOALS),$(MAKECMDGOALS)),)
configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
else
configure: deps $(BUILD_DIR)/CMakeCache.txt
endif

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/tsifmig

# --no-tests=error: a build directory configured without the tests fails here, not silently.
# CTEST_FLAGS go to ctest (-R/-E to choose tests).
CTEST_FLAGS ?=
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j $(JOBS) $(CTEST_FLAGS)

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
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_DIR) --output-on-failure --no-tests=error -j $(JOBS)

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DTSIFMIG_FUZZ=ON \
		-DTSIFMIG_SANITIZE=ON -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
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

# Random real clicks, keys, pastes and close requests on the sanitizer build under a window
# manager, restarting the trainer whenever it exits (MONKEY_SEED=... replays a run).
MONKEY_SECONDS ?= 60
.PHONY: monkey
monkey: asan-build
	$(SANITIZER_ENV) MONKEY_SECONDS=$(MONKEY_SECONDS) $(ASAN_DIR)/tools/monkey/tsifmig_monkey \
		$(ASAN_DIR)/tsifmig

# The screen benchmark, on an X server of its own: how long each showing is up, start-up,
# peak memory and the time from a click on "Проверить" to the verdict. BENCH_COMPARE=COMMIT
# measures that commit's trainer beside this tree's on every path, in the same run; the floor
# client (tools/floor_client) is measured on each path too, unless BENCH_FLOOR=0.
BENCH_COMPARE ?=
.PHONY: bench
bench: build
	BENCH_TREE="$$(git rev-parse --short HEAD)$$(git diff --quiet HEAD || echo +changes)" \
	BENCH_OUTPUT=$(BUILD_DIR)/bench-results \
	$(if $(BENCH_COMPARE),BENCH_COMPARE_NAME=$(BENCH_COMPARE) \
	BENCH_COMPARE_TRAINER="$$(tools/build-tree.sh $(BENCH_COMPARE) $(BUILD_DIR)/compare)") \
	$(BUILD_DIR)/bench/screen_bench

# Formatting (.clang-format) over every C++ file of the tree, and the static checks
# (.clang-tidy) over the program, its layers and the tests.
CXX_FILES = $(shell git ls-files --cached --others --exclude-standard '*.cpp' '*.h')
TIDY_SCOPE = ^$(CURDIR)/(core|platform|src|tests|tools/layout)/
# Headers are also reached through the layers' links in the build tree.
TIDY_HEADERS = ^$(CURDIR)/([^/]+/layers/[a-z_/]+/)?(core|platform|src|tests|tools/layout)/
.PHONY: format format-check tidy

format: deps
	clang-format -i $(CXX_FILES)

format-check: deps
	@echo clang-format --dry-run -Werror '<every C++ file>'
	@clang-format --dry-run -Werror $(CXX_FILES)

tidy: build
	run-clang-tidy -quiet -j $(JOBS) -p $(BUILD_DIR) -header-filter='$(TIDY_HEADERS)' '$(TIDY_SCOPE)'

clean:
	rm -rf $(BUILD_DIR)
