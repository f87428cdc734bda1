# make demo   vesk demo: one key's life in tessera on a throwaway state directory
# make test   every test in the 64-bit, 32-bit and 32-bit sanitised trees, and
#             in the 32-bit ARM tree under qemu-arm when the cross tools are there
# make bench  basalt beside OpenSSL and mbedTLS, both word sizes (and ARM,
#             emulated); vesk beside openssl enc
# make test-slow  the slow cases (label slow) in the 64-bit and 32-bit trees
# make fuzz   the fuzzing tree (build/32-fuzz: clang, libFuzzer, ASan and
#             UBSan) and every fuzz target side by side for FUZZ_SECONDS
#             (default 60); one line per target: executions, coverage,
#             findings
JOBS    ?= $(shell nproc)
BUILD   ?= build
CMAKE   ?= cmake
CTEST   ?= ctest
M32     := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/m32.cmake
ARM32   := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm32.cmake
FUZZ32  := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/fuzz32.cmake
FUZZ_SECONDS ?= 60
# Asked when a recipe runs, so that tools `deps` has just installed count.
ARM_TOOLS := command -v arm-linux-gnueabihf-g++ >/dev/null 2>&1 && command -v qemu-arm >/dev/null 2>&1
ARM_SKIP  := echo "== ARM lane skipped: arm-linux-gnueabihf-g++ or qemu-arm is missing (make deps as root installs them) =="

.PHONY: all deps build64 build32 buildsan buildarm test test-slow demo bench fuzz clean

all: build64 build32

deps:
	@bash cmake/install-deps.sh

$(BUILD)/64/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD)/64 -DCMAKE_BUILD_TYPE=RelWithDebInfo
$(BUILD)/32/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD)/32 -DCMAKE_BUILD_TYPE=RelWithDebInfo $(M32)
$(BUILD)/32-san/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD)/32-san -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=ON $(M32)

build64: deps $(BUILD)/64/CMakeCache.txt
	$(CMAKE) --build $(BUILD)/64 -j $(JOBS)
build32: deps $(BUILD)/32/CMakeCache.txt
	$(CMAKE) --build $(BUILD)/32 -j $(JOBS)
buildsan: deps $(BUILD)/32-san/CMakeCache.txt
	$(CMAKE) --build $(BUILD)/32-san -j $(JOBS)
# The ARM tree: Debian's cross compiler, the tests under qemu-arm.
buildarm: deps
	@if $(ARM_TOOLS); then \
	  [ -f $(BUILD)/arm32/CMakeCache.txt ] || \
	    $(CMAKE) -S . -B $(BUILD)/arm32 -DCMAKE_BUILD_TYPE=RelWithDebInfo $(ARM32) || exit 1; \
	  $(CMAKE) --build $(BUILD)/arm32 -j $(JOBS); \
	else $(ARM_SKIP); fi

# Threads the stand-in stops on purpose are not leaks; the sanitisers still
# stop the run at the first memory or UB fault.
SAN_ENV := ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:detect_stack_use_after_return=0 \
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Every tree runs even when one fails (the ARM one when its tools are
# there); the last line counts them all.
test: build64 build32 buildsan buildarm
	@trees="$(BUILD)/64 $(BUILD)/32 $(SAN_ENV) $(BUILD)/32-san"; \
	if $(ARM_TOOLS); then trees="$$trees $(BUILD)/arm32"; else $(ARM_SKIP); fi; \
	CTEST="$(CTEST)" CTEST_ARGS="-LE slow" bash cmake/run-tests.sh $(JOBS) $$trees

# The slow label: what make test leaves out (RSA-4096 generation).
test-slow: build64 build32
	CTEST="$(CTEST)" CTEST_ARGS="-L slow" bash cmake/run-tests.sh $(JOBS) $(BUILD)/64 $(BUILD)/32

# Not part of make test; its own tree, its own packages.
$(BUILD)/32-fuzz/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD)/32-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_FUZZ=ON $(FUZZ32)
fuzz:
	@bash cmake/install-deps.sh fuzz
	@$(MAKE) --no-print-directory $(BUILD)/32-fuzz/CMakeCache.txt
	$(CMAKE) --build $(BUILD)/32-fuzz -j $(JOBS) --target fuzzers
	@bash fuzz/run-fuzz.sh $(BUILD)/32-fuzz $(FUZZ_SECONDS)

# vesk demo makes and removes its own throwaway state directory.
demo: build32
	@$(BUILD)/32/tools/vesk demo

# Each x86 word size writes its measured rows; the summary puts both side by
# side (build/bench/summary.json holds the ratios). The emulated ARM run
# stays out of the summary: its figures say nothing about an ARM core.
bench: build64 build32 buildarm
	@mkdir -p $(BUILD)/bench
	@rows=""; \
	for t in 64 32; do \
	  if [ -x $(BUILD)/$$t/bench/vesk-bench ]; then echo "== $$t-bit =="; \
	    $(BUILD)/$$t/bench/vesk-bench --rows=$(BUILD)/bench/rows-$$t.json || exit 1; \
	    rows="$$rows $(BUILD)/bench/rows-$$t.json"; \
	  else echo "== $$t-bit: no benchmarks yet =="; fi; done; \
	bin=$(BUILD)/64/bench/vesk-bench; [ -x $$bin ] || bin=$(BUILD)/32/bench/vesk-bench; \
	if [ -n "$$rows" ]; then $$bin --summary=$(BUILD)/bench/summary.json $$rows; fi
	@if $(ARM_TOOLS) && [ -x $(BUILD)/arm32/bench/vesk-bench ]; then \
	  echo "== 32-bit ARM, EMULATED under qemu-arm: times and ratios say nothing about an ARM core =="; \
	  VESK_BENCH_EMULATED=qemu-arm qemu-arm $(BUILD)/arm32/bench/vesk-bench; \
	else $(ARM_SKIP); fi
	@if [ -x $(BUILD)/32/bench/vesk-cli-bench ]; then echo "== vesk beside openssl =="; $(BUILD)/32/bench/vesk-cli-bench; fi

clean:
	rm -rf $(BUILD)
