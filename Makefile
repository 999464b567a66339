# The two commands of the README. Both install what is missing, configure and build.
PRESET ?= dev
JOBS ?= $(shell nproc)
BUILD := build/$(PRESET)

.PHONY: deps configure build test run asan tsan release fuzz clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

# Without RUN_ARGS: the built package installed into a fresh kind-1 notebook through its co-installer, a
# tone through the default endpoint and the control panel's window, their files in $(BUILD)/run.
RUN_OUT := $(BUILD)/run
run: build
ifeq ($(strip $(RUN_ARGS)),)
	@mkdir -p $(RUN_OUT)
	@echo "== package folder: $(BUILD)/package"
	@echo "== installing it into a fresh kind-1 notebook (Windows 7)"
	@$(BUILD)/machine/qhda-sim install $(BUILD)/package --panel-shot $(RUN_OUT)/panel.png --tone $(RUN_OUT)/tone-capture.wav
	@echo "== files: render capture $(RUN_OUT)/tone-capture.wav, panel screenshot $(RUN_OUT)/panel.png"
else
	@$(BUILD)/machine/qhda-sim $(RUN_ARGS)
endif

asan:
	@$(MAKE) --no-print-directory test PRESET=asan

tsan:
	@$(MAKE) --no-print-directory test PRESET=tsan

release: export QHDA_BENCH_DEPS = 1
release:
	@$(MAKE) --no-print-directory test PRESET=release

# Every fuzz target on its corpus for FUZZ_SECONDS each (60 by default).
FUZZ_SECONDS ?= 60
fuzz: deps
	@cmake --preset fuzz $(CMAKE_ARGS) >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target fuzz_targets
	@scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
