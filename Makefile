# The two everyday commands: `make test` and `make run`.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30

.PHONY: deps test build build-release bench fuzz run install-printer clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

build-release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

# The whole suite twice: under AddressSanitizer and UndefinedBehaviorSanitizer,
# and optimised, where faults the sanitizers cannot see (freed memory read
# inside an uninstrumented library, code the optimiser turns on its head) show.
# Both runs go ahead, so one failing does not hide the other's result.
test: build build-release
	@status=0; \
	echo "== suite: sanitized (build/dev)"; \
	(cd build/dev && ctest -j $(JOBS) --output-on-failure --timeout 300) || status=1; \
	echo "== suite: optimised (build/release)"; \
	(cd build/release && ctest -j $(JOBS) --output-on-failure --timeout 300) || status=1; \
	exit $$status

bench: build-release
	@for b in build/release/bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.05 || exit 1; done

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz/*_fuzz; do echo "== $$f"; $$f -max_total_time=$(FUZZ_SECONDS) || exit 1; done

# The program on its embedded default setup under the user's data folder:
# registry hives and drive C: (vessa's defaults), the program folder with
# Stikora.ini and lib\ in STIKORA_HOME. Off screen when there is no display.
STIKORA_HOME ?= $(or $(XDG_DATA_HOME),$(HOME)/.local/share)/stikora
run: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target stikora stikora-setup virtual-printer
	@build/release/tools/setup-default/stikora-setup "$(STIKORA_HOME)"
	@echo "stikora: running (end it from the tray menu, or: build/release/stikora/stikora -close)"
	@VESSA_EXE_PATH="$(STIKORA_HOME)/stikora" build/release/stikora/stikora $(ARGS)

# The CUPS queue "Stikora": any program's print dialog reaches the label queue
# through it. Installs the virtual printer under $(PREFIX)/lib/stikora (with
# $(PREFIX)/bin/virtual-printer) and as the CUPS backend "stikora" (owned by
# root, mode 0700, so that it may act as each job's user), then adds the queue.
# Needs root and a running cupsd. Remove the queue with: lpadmin -x Stikora
PREFIX ?= /usr/local
install-printer: deps
	@cmake --preset release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build --preset release -j $(JOBS) --target virtual-printer
	@cmake --install build/release --component virtual-printer
	@lpadmin -p Stikora -E -v stikora:/ -P $(PREFIX)/share/stikora/stikora.ppd -D "Stikora label queue"
	@echo "install-printer: CUPS queue Stikora added"

clean:
	rm -rf build
