# The two commands of the README: `make run` and `make test`. Both install what is missing,
# configure and build in Release, then start the program or run every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench package clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@./$(BUILD_DIR)/dolbrix

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Open, save, add and extract on 16 MiB, 256 MiB and 1 GiB vaults (DOLBRIX_BENCH_SIZES=16,256
# for a quick run); needs a few GiB of memory and of space in the temporary folder.
bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target dolbrix_bench
	@./$(BUILD_DIR)/bench/dolbrix_bench

package: build
	@cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR)
