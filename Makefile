# The two commands of the README (run, test) and the developer extras.
JOBS ?= $(shell nproc)
# ccache keys paths relative to the checkout and leaves the working folder out
# of the hash, so a clone in another folder reuses the same cache entries.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
FUZZ_SECONDS ?= 60
DEVICE_IP ?=
# ON makes every compiler warning an error (CI's setting, .ci/run).
WARNINGS_AS_ERRORS ?= OFF
CONFIGURE_FLAGS = -DTELEMETRY_WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS)

.PHONY: run test deps build asan test-asan bench fuzz fuzz-smoke clean

deps:
	@scripts/install-deps

build: deps
	cmake --preset release $(CONFIGURE_FLAGS) >/dev/null
	cmake --build --preset release -j $(JOBS)

# Builds only what the companion needs, so the banner comes up quickly.
run: deps
	cmake --preset release $(CONFIGURE_FLAGS) >/dev/null
	cmake --build --preset release -j $(JOBS) --target dravik
	./build/release/src/dravik $(if $(DEVICE_IP),--device-ip $(DEVICE_IP))

test: build
	ctest --preset release -j $(JOBS)

asan: deps
	cmake --preset asan $(CONFIGURE_FLAGS) >/dev/null
	cmake --build --preset asan -j $(JOBS)

test-asan: asan
	ctest --preset asan -j $(JOBS)

bench: build
	@for b in build/release/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

# A campaign of FUZZ_SECONDS per target; what it finds is merged into fuzz/corpus/.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzz $(FUZZ_SECONDS)

# CI's smoke: a fixed number of runs per target with a fixed seed (fuzz/targets.conf).
fuzz-smoke: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzz --smoke

clean:
	rm -rf build
