# make test  - install what is missing, build with AddressSanitizer and UBSan, run every test
# make run   - install what is missing, build (Release), start VeskDiag on a demo "Logs" folder
# make bench - build (Release) and run the benchmarks
# make fuzz  - build the libFuzzer targets with clang and run each for FUZZ_SECONDS (default 60)
JOBS ?= $(shell nproc)
TEST_DIR := build/test
REL_DIR := build/release
FUZZ_DIR := build/fuzz

.PHONY: deps test run bench fuzz clean

deps:
	@scripts/install-deps

test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

run: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF
	cmake --build $(REL_DIR) -j $(JOBS)
	@scripts/run-diag $(REL_DIR)

bench: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=ON
	cmake --build $(REL_DIR) -j $(JOBS)
	@scripts/run-bench $(REL_DIR)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVESK_FUZZ=ON -DVESK_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	@scripts/run-fuzz $(FUZZ_DIR)

clean:
	rm -rf build
