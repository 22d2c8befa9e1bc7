# Set-up, build and test entry points. Every target installs what it needs first.
JOBS    ?= $(shell nproc)
CMAKE   ?= cmake
MANAGER := build/bin/quorvanta_agent_managerd
CONFIG  := conf/quorvanta_agentd.xml
# make run works on a copy, so a save request changes var/, never conf/.
RUN_CONFIG := var/quorvanta_agentd.xml
FUZZ_SECONDS ?= 60
# make ... WERROR=ON turns compiler warnings into errors (CI sets it). Every
# configure passes it, so a value cached in a build directory never outlives
# the command that set it.
WERROR  := OFF
$(if $(filter ON OFF,$(WERROR)),,$(error WERROR must be ON or OFF, not "$(WERROR)"))
WFLAGS  := -DQV_WERROR=$(WERROR)

.PHONY: all deps build test asan test-asan run bench fuzz fuzz-build soak clean

all: build

deps:
	@./scripts/install-deps

build: deps
	@$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WFLAGS) >/dev/null
	@$(CMAKE) --build build -j $(JOBS)

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

asan: deps
	@$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON $(WFLAGS) >/dev/null
	@$(CMAKE) --build build-asan -j $(JOBS)

test-asan: asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# Builds only the manager and the net command it runs.
run: deps
	@$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WFLAGS) >/dev/null
	@$(CMAKE) --build build -j $(JOBS) --target quorvanta_agent_managerd quorvanta_net
	@mkdir -p var/log var/cache var/agent_manager
	@[ -f $(RUN_CONFIG) ] || cp $(CONFIG) $(RUN_CONFIG)
	QV_STATE_DIR=$(CURDIR)/var/state $(MANAGER) -c $(RUN_CONFIG)

bench: deps
	@$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON $(WFLAGS) >/dev/null
	@$(CMAKE) --build build-bench -j $(JOBS)
	@./scripts/run-benchmarks build-bench

# The manager under 100,000 mixed requests from 4 clients, then the metric
# engine's test host under 100,000 from 8 (several minutes each), then the
# log reader under rotation (about a minute).
soak: build
	@$(CMAKE) -S . -B build -DQV_SOAK=ON $(WFLAGS) >/dev/null
	@$(CMAKE) --build build -j $(JOBS) --target manager_soak metric_host_soak logreader_soak
	build/soak/manager_soak build/bin
	build/soak/metric_host_soak build/bin
	build/soak/logreader_soak
	build/soak/logreader_soak 24000 20 1000 compress

fuzz-build:
	@./scripts/install-deps --fuzz
	@CC=clang CXX=clang++ $(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON $(WFLAGS) >/dev/null
	@$(CMAKE) --build build-fuzz -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	@./scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-bench build-fuzz
