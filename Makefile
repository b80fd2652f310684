# The two commands of the README: `make run` and `make test`. Both install what is missing,
# configure and build in Release, then start the program or run every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test soak bench package package-check clean

all: build

deps:
	@bash scripts/install-deps.sh

# CMAKE_ARGS: more settings for the configure step (CI passes warnings as errors).
CMAKE_ARGS ?=

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@./$(BUILD_DIR)/dolbrix

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The killed-save test at SOAK_KILL_POINTS kill points (1000 unless given) instead of the 200 of
# `make test` (and 200 with named temporary files instead of 20), and the killed-extraction test
# at SOAK_EXTRACT_KILL_POINTS per case (200 unless given) instead of 15; the five format-2 loops
# (add, remove, password change, compaction, upgrade) get a fifth of SOAK_KILL_POINTS each, 1000
# kills in all (DOLBRIX_V2_KILL_POINTS sets the number per loop); DOLBRIX_KILL_SEED repeats a run. Runs the test programs themselves, without ctest's time limit: 17 minutes for
# the saves in a run on two busy cores.
SOAK_KILL_POINTS ?= 1000
SOAK_EXTRACT_KILL_POINTS ?= 200

soak: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target test_kill_during_save test_kill_during_extract
	@DOLBRIX_KILL_POINTS=$(SOAK_KILL_POINTS) DOLBRIX_NAMED_KILL_POINTS=200 \
		./$(BUILD_DIR)/tests/reliability/test_kill_during_save
	@DOLBRIX_EXTRACT_KILL_POINTS=$(SOAK_EXTRACT_KILL_POINTS) \
		./$(BUILD_DIR)/tests/reliability/test_kill_during_extract

# Open, save, add and extract on 16 MiB, 256 MiB and 1 GiB vaults (DOLBRIX_BENCH_SIZES=16,256
# for a quick run); needs a few GiB of memory and of space in the temporary folder.
bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target dolbrix_bench
	@./$(BUILD_DIR)/bench/dolbrix_bench
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target dolbrix_bench_index
	@./$(BUILD_DIR)/bench/dolbrix_bench_index
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target dolbrix_bench_kdf
	@./$(BUILD_DIR)/bench/dolbrix_bench_kdf
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target dolbrix_bench_add
	@./$(BUILD_DIR)/bench/dolbrix_bench_add
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target dolbrix_bench_add_many
	@./$(BUILD_DIR)/bench/dolbrix_bench_add_many
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target dolbrix_bench_memory
	@./$(BUILD_DIR)/bench/dolbrix_bench_memory
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target dolbrix_bench_extract
	@./$(BUILD_DIR)/bench/dolbrix_bench_extract
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target dolbrix_bench_format2
	@./$(BUILD_DIR)/bench/dolbrix_bench_format2

package: build
	@cd $(BUILD_DIR) && cpack -G DEB

# Debian's own checks of the package (lintian, from `scripts/install-deps.sh --tools`): no error
# may be reported; the warnings left are listed with their reasons in the README.
package-check: package
	@command -v lintian >/dev/null || { echo "lintian is missing: apt-get install lintian"; exit 1; }
	@lintian --fail-on error --info $(BUILD_DIR)/dolbrix_*.deb

clean:
	rm -rf $(BUILD_DIR)
