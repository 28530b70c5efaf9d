# The two commands of the README, plus the developer's helpers.
BUILD ?= build
SAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: run test bootstrap build sanitize fuzz fuzz-sanitize bench format format-check clean

run: build
	./$(BUILD)/pellix

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bootstrap:
	bash scripts/bootstrap

build: bootstrap
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: bootstrap
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELLIX_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -E "^browser$$"

# Seeded random bodies and CSV files against the real server, time-bounded.
FUZZ_SEED ?= 20261214
FUZZ_SECONDS ?= 420
fuzz: build
	cmake --build $(BUILD) --target pellix_fuzz -j $(JOBS)
	./$(BUILD)/pellix_fuzz --seed $(FUZZ_SEED) --seconds $(FUZZ_SECONDS)

# The same against the sanitizer build of the server (after make sanitize):
# memory faults that do not crash end the server with a report.
fuzz-sanitize: build
	cmake --build $(BUILD) --target pellix_fuzz -j $(JOBS)
	cmake --build $(SAN_BUILD) --target pellix -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ./$(BUILD)/pellix_fuzz --seed $(FUZZ_SEED) --requests 3000 --files 2000 \
		--seconds $(FUZZ_SECONDS) --binary $(SAN_BUILD)/pellix

bench: build
	cmake --build $(BUILD) --target pellix_bench -j $(JOBS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
