# make        - say what the targets are (this list)
# make test   - install what is missing, build with AddressSanitizer and UBSan, run every test
# make run    - install what is missing, build (Release), start VeskDiag on a demo "Logs" folder
# make bench  - build (Release) and run the benchmarks
# make fuzz   - build the libFuzzer targets with clang and run each for FUZZ_SECONDS (default 60)
# JOBS (default: the number of processors) is how many jobs a build and the tests run at once.
JOBS ?= $(shell nproc)
# The checkout this Makefile is in, also under "make -f OTHER/Makefile".
ROOT := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
TEST_DIR := $(ROOT)/build/test
REL_DIR := $(ROOT)/build/release
FUZZ_DIR := $(ROOT)/build/fuzz

.DEFAULT_GOAL := help
.PHONY: help deps test run bench fuzz clean

help:
	@echo 'make run    installs what is missing, builds in Release, starts VeskDiag on a demo "Logs" folder'
	@echo 'make test   installs what is missing, builds with AddressSanitizer and UBSan, runs every test'
	@echo 'make bench  builds in Release and runs the benchmarks (figures only)'
	@echo 'make fuzz   builds the libFuzzer targets with clang, runs each for FUZZ_SECONDS (default 60)'
	@echo 'make deps   installs the Debian packages and the font that the others need'
	@echo 'make clean  removes every build folder (build/)'
	@echo 'JOBS=N      runs N build jobs and tests at once (default: the number of processors, $(JOBS))'

deps:
	@$(ROOT)/scripts/install-deps

test: deps
	cmake -S $(ROOT) -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

run: deps
	cmake -S $(ROOT) -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF
	cmake --build $(REL_DIR) -j $(JOBS)
	@$(ROOT)/scripts/run-diag $(REL_DIR)

bench: deps
	cmake -S $(ROOT) -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=ON
	cmake --build $(REL_DIR) -j $(JOBS)
	@$(ROOT)/scripts/run-bench $(REL_DIR)

fuzz: deps
	CC=clang CXX=clang++ cmake -S $(ROOT) -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVESK_FUZZ=ON -DVESK_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	@$(ROOT)/scripts/run-fuzz $(FUZZ_DIR)

clean:
	rm -rf $(ROOT)/build
