# Front door. `make run` sets up and runs the agent; `make test` sets up and
# runs every test.
BUILD ?= build
JOBS  ?= $(shell nproc)
DEPS_STAMP := $(BUILD)/.deps-installed

DEB_PACKAGES := build-essential cmake pkg-config duktape-dev zlib1g-dev \
  libsqlite3-dev sqlite3 libssl-dev openssl libusb-1.0-0-dev libsnmp-dev snmp snmpd \
  libexpat1-dev libgtest-dev googletest socat umockdev libumockdev-dev \
  python3 python3-aiosmtpd procps time hyperfine iproute2 util-linux tzdata \
  curl chromium wrk clang libclang-rt-14-dev nut-server nut-client

.PHONY: deps build test run clean bench tsan asan fuzz

deps: $(DEPS_STAMP)
$(DEPS_STAMP): Makefile
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "deps: installing $$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@mkdir -p $(BUILD) && touch $@

$(BUILD)/CMakeCache.txt: $(DEPS_STAMP)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	$(BUILD)/kestun -start

# Sanitizer builds live in their own trees.
tsan: deps
	cmake -S . -B build-tsan -DKESTUN_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-tsan -j $(JOBS) --target kestun-packed
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure -L tsan

asan: deps
	cmake -S . -B build-asan -DKESTUN_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure

# libFuzzer harnesses (tests/fuzz) in their own tree, built with clang; each
# runs FUZZ_SECONDS on seeds from our own files.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTUN_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	bash tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	bash bench/run_all.sh

clean:
	rm -rf $(BUILD) build-tsan build-asan build-fuzz
