# make play [WAV=file.wav]   build and play a file (default: a generated sample)
# make test                  build and run every test
# make test JOBS=N            ... with N compile jobs and N tests at a time (default: every core)
# BRISKO_WERROR=ON make ...   warnings are errors (CI)
BUILD ?= build
SAN_BUILD ?= build-asan
WAV ?=
BRISKO_WERROR ?= OFF
JOBS ?= $(shell nproc)

.PHONY: all bootstrap build play test test-asan fuzz bench clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: bootstrap $(BUILD)/build.ninja
	@cmake -S . -B $(BUILD) -DBRISKO_WERROR=$(BRISKO_WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Builds the program and its codec manager only.
play: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target brisko brisko_acm
	@bash scripts/play.sh $(BUILD) "$(WAV)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

$(SAN_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRISKO_SANITIZE=ON -DBRISKO_FUZZ=ON

test-asan: bootstrap $(SAN_BUILD)/build.ninja
	@cmake -S . -B $(SAN_BUILD) -DBRISKO_WERROR=$(BRISKO_WERROR) >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j$(JOBS) -LE e2e

# The fuzz targets alone, in the sanitizer build (make test-asan runs its tests).
fuzz: bootstrap $(SAN_BUILD)/build.ninja
	@cmake -S . -B $(SAN_BUILD) -DBRISKO_WERROR=$(BRISKO_WERROR) >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS) --target fuzz_targets
	@bash scripts/fuzz.sh $(SAN_BUILD) $${FUZZ_SECONDS:-60}

bench: bootstrap
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISKO_BENCH=ON -DBRISKO_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	@bash bench/run.sh build-bench

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-bench
