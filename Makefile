# Entry points for newcomers and CI. Every target that builds first makes sure
# the Debian packages it needs are present.

SHELL := /bin/bash
BUILD_DIR ?= build
TSAN_DIR ?= build-tsan
REL_DIR ?= build-release
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc)

DEB_PACKAGES := build-essential cmake ninja-build pkg-config \
	libftdi1-dev libgtest-dev libgmock-dev \
	qt6-base-dev qt6-tools-dev libqt6opengl6-dev libasound2-dev \
	libcurl4-openssl-dev python3 python3-dbusmock dbus-daemon dbus-bin

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps build test test-asan test-tsan bench release run clean

# Idempotent: installs only what dpkg does not already report as installed.
deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
		dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
		echo "installing:$$missing"; \
		$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
		$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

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
	cmake --build $(BENCH_DIR) -j $(JOBS) --target link_bench events_bench monitor_bench
	$(BENCH_DIR)/bench/link_bench
	$(BENCH_DIR)/bench/events_bench
	$(BENCH_DIR)/bench/monitor_bench

clean:
	rm -rf $(BUILD_DIR) $(TSAN_DIR) $(REL_DIR) $(BENCH_DIR)
