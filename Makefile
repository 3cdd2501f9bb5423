# Entry points for newcomers and CI. Every target that builds first makes sure
# the Debian packages it needs are present.

SHELL := /bin/bash
BUILD_DIR ?= build
TSAN_DIR ?= build-tsan
REL_DIR ?= build-release
BENCH_DIR ?= build-bench
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 120
JOBS ?= $(shell nproc)

DEB_PACKAGES := build-essential cmake ninja-build pkg-config \
	libftdi1-dev libgtest-dev libgmock-dev \
	qt6-base-dev qt6-tools-dev libqt6opengl6-dev libasound2-dev \
	libcurl4-openssl-dev python3 python3-dbusmock dbus-daemon dbus-bin python3-aiosmtpd openssl \
	xvfb at-spi2-core python3-pyatspi
# clang with its libFuzzer and sanitizer runtimes and the symbolizer that
# names the lines of a crash, for `make fuzz` only.
FUZZ_PACKAGES := clang libclang-rt-dev llvm

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps fuzz-deps build test test-asan test-tsan bench fuzz release run clean

# Installs those of the packages given that dpkg does not already report as
# installed, so it can run before every build.
define install-missing
	@missing=""; for p in $(1); do \
		dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
		echo "installing:$$missing"; \
		$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
		$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install-missing,$(DEB_PACKAGES))

fuzz-deps: deps
	$(call install-missing,$(FUZZ_PACKAGES))

# The test builds carry the test seams (control socket, recorded shutdowns and
# beeps, fast-forward clock); the release build never does.
build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined -DRORERU947_TEST_SEAMS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

test-asan: build
	cd $(BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --output-on-failure --no-tests=error -j $(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DRORERU947_TEST_SEAMS=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --output-on-failure --no-tests=error -j $(JOBS) -L threaded

test: test-asan test-tsan

release: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DRORERU947_TEST_SEAMS=OFF
	cmake --build $(REL_DIR) -j $(JOBS)

# Builds and starts the monitor against the emulated controller running a
# short demo (needs a desktop session).
run: release
	tools/run_demo.sh $(REL_DIR)

# A release build of its own with the test seams: the monitor bench reads the
# gauge window through the control socket.
bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DRORERU947_TEST_SEAMS=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target link_bench events_bench monitor_bench firmware_bench
	$(BENCH_DIR)/bench/link_bench
	$(BENCH_DIR)/bench/events_bench
	$(BENCH_DIR)/bench/monitor_bench
	$(BENCH_DIR)/bench/firmware_bench

# The fuzz targets (tests/fuzz) built with clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, each run for FUZZ_SECONDS
# on a copy of its corpus. New inputs stay in $(FUZZ_DIR)/fuzz-corpus; an
# input that crashed, hung or leaked is left in $(FUZZ_DIR)/fuzz-findings.
# The targets' scratch files go to /dev/shm where it can be written: on a disk,
# the fsync of every ini write would set the pace. (`make test` replays the
# corpora in the tree under the usual build.)
fuzz: fuzz-deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link" -DSANITIZE=address,undefined \
		-DRORERU947_TEST_SEAMS=ON -DRORERU947_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	@scratch=$${TMPDIR:-/tmp}; [ -w /dev/shm ] && scratch=/dev/shm; \
	failed=""; for corpus in tests/fuzz/corpus/*/; do \
		target=$$(basename $$corpus); \
		work=$(FUZZ_DIR)/fuzz-corpus/$$target; findings=$(FUZZ_DIR)/fuzz-findings/$$target; \
		mkdir -p $$work $$findings && cp $$corpus* $$work/; \
		echo "== $$target: $(FUZZ_SECONDS) s"; \
		TMPDIR=$$scratch UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $(FUZZ_DIR)/tests/fuzz/$$target $$work \
			-max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
			-artifact_prefix=$$findings/ 2> $$findings/log.txt || failed="$$failed $$target"; \
		tail -n 12 $$findings/log.txt; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzzing found something in:$$failed (see $(FUZZ_DIR)/fuzz-findings)"; exit 1; fi

clean:
	rm -rf $(BUILD_DIR) $(TSAN_DIR) $(REL_DIR) $(BENCH_DIR) $(FUZZ_DIR)
