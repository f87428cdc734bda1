# make demo   vesk demo: one key's life in tessera on a throwaway state directory
# make test   every test in the 64-bit, 32-bit and 32-bit sanitised trees
# make bench  basalt beside OpenSSL and mbedTLS, both word sizes
JOBS    ?= $(shell nproc)
BUILD   ?= build
CMAKE   ?= cmake
CTEST   ?= ctest
M32     := -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/m32.cmake

.PHONY: all deps build64 build32 buildsan test demo bench clean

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

# Threads the stand-in stops on purpose are not leaks; the sanitisers still
# stop the run at the first memory or UB fault.
SAN_ENV := ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:detect_stack_use_after_return=0 \
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# All three trees run even when one fails; the last line counts them all.
test: build64 build32 buildsan
	CTEST="$(CTEST)" bash cmake/run-tests.sh $(JOBS) $(BUILD)/64 $(BUILD)/32 $(SAN_ENV) $(BUILD)/32-san

# vesk demo makes and removes its own throwaway state directory.
demo: build32
	@$(BUILD)/32/tools/vesk demo

# Each word size writes its measured rows; the summary puts both side by
# side (build/bench/summary.json holds the ratios).
bench: build64 build32
	@mkdir -p $(BUILD)/bench
	@rows=""; \
	for t in 64 32; do \
	  if [ -x $(BUILD)/$$t/bench/vesk-bench ]; then echo "== $$t-bit =="; \
	    $(BUILD)/$$t/bench/vesk-bench --rows=$(BUILD)/bench/rows-$$t.json || exit 1; \
	    rows="$$rows $(BUILD)/bench/rows-$$t.json"; \
	  else echo "== $$t-bit: no benchmarks yet =="; fi; done; \
	bin=$(BUILD)/64/bench/vesk-bench; [ -x $$bin ] || bin=$(BUILD)/32/bench/vesk-bench; \
	if [ -n "$$rows" ]; then $$bin --summary=$(BUILD)/bench/summary.json $$rows; fi

clean:
	rm -rf $(BUILD)
