# quorvel: `make run` and `make test` do all set-up on a fresh Debian 12
# machine (missing Debian packages, npm packages), then build and run the
# program or every test. `make build` stops after the build: build/quorvel.

SHELL := /bin/bash
.DEFAULT_GOAL := build

SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

# Build: compilers, libraries. Run: the tray library (opened at run time).
# Test: a virtual X server, a session bus, the WebDriver for the web view;
# for the test LAN (tests/net) namespaces, a DNS server, an mDNS responder
# and a packet filter; a CJK font for the screenshots in Chinese; the tools'
# test peers and the programs their results are compared with.
DEBIAN_PACKAGES := \
  cmake ninja-build g++ pkg-config make \
  libgtk-3-dev libwebkit2gtk-4.1-dev libboost1.81-dev nlohmann-json3-dev \
  libsodium-dev libc-ares-dev libcurl4-openssl-dev libssl-dev libbrotli-dev \
  libgtest-dev libgmock-dev \
  libayatana-appindicator3-1 \
  xvfb xauth dbus dbus-x11 libglib2.0-bin webkit2gtk-driver fonts-dejavu-core \
  iproute2 dnsmasq-base python3-zeroconf nftables fonts-wqy-microhei \
  snmpd snmp unbound nginx-light minisign bind9-dnsutils fping traceroute curl openssl

UI_DIR := ui
E2E_DIR := tests/e2e

.PHONY: deps debian-deps npm-deps build run test unit-test ui-test e2e-test net-test bench bench-deps lint clean

deps: debian-deps npm-deps

# $(call install-missing,PACKAGES): installs those of PACKAGES not installed.
define install-missing
	@missing=$$(for p in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

debian-deps:
	$(call install-missing,$(DEBIAN_PACKAGES))
	@command -v node >/dev/null && command -v npm >/dev/null || { \
	  echo "Installing Node.js from Debian"; \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends nodejs npm; }

# npm ci only when the lockfile changed since the last install.
npm-deps: $(UI_DIR)/node_modules/.install-stamp $(E2E_DIR)/node_modules/.install-stamp

%/node_modules/.install-stamp: %/package-lock.json %/package.json
	cd $* && npm ci --no-audit --no-fund --loglevel=error
	touch $@

build: deps
	cmake --preset ci
	cmake --build --preset ci

run: build
	./build/quorvel

unit-test: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan -j 8

ui-test: npm-deps
	cd $(UI_DIR) && npm test

e2e-test: build
	bash $(E2E_DIR)/run.sh

# Network tests and scans of the program inside a LAN of network namespaces
# (tests/net/run.sh builds and removes it). Needs root.
net-test: build
	cmake --preset asan
	cmake --build --preset asan --target quorvel_net_tests
	$(SUDO) bash tests/net/run.sh

# Every stage above, side by side once both presets are built (tests/run.sh);
# the last line is "N passed, N failed".
test: deps
	bash tests/run.sh

# clang-tidy over the program's own sources (.clang-tidy; src/services adds
# readability-magic-numbers); every finding fails the build.
lint: deps
	cmake --preset lint
	cmake --build --preset lint

# Benchmarks: figures against a peer's, not pass/fail (tests/bench/run.sh;
# QV_BENCH="name ..." picks some). Those in the test LAN need root. The
# network test binary they use is built without the sanitizers (build-bench).
bench: build bench-deps
	cmake --preset bench
	cmake --build --preset bench --target quorvel_net_tests
	$(SUDO) bash tests/bench/run.sh

# Peers only the benchmarks compare with.
BENCH_PACKAGES := nmap

bench-deps:
	$(call install-missing,$(BENCH_PACKAGES))

clean:
	rm -rf build build-asan build-bench build-lint $(UI_DIR)/build $(UI_DIR)/.svelte-kit
