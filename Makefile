# The two everyday commands: `make test` and `make run`.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30

.PHONY: deps test build build-release bench fuzz run install-printer uninstall-printer clean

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
# Needs root and a running CUPS scheduler, which is asked first: without one
# nothing is installed. `make uninstall-printer` removes the queue and exactly
# the files installed (the component "virtual-printer" of
# tools/virtual-printer/CMakeLists.txt), and the folders of ours left empty.
PREFIX ?= /usr/local
CUPS_SERVERBIN ?= $(or $(shell cups-config --serverbin 2>/dev/null),/usr/lib/cups)
PRINTER_FILES = $(PREFIX)/bin/virtual-printer $(PREFIX)/lib/stikora/virtual-printer \
	$(PREFIX)/lib/stikora/libvessa_platform.so $(PREFIX)/share/stikora/stikora.ppd \
	$(CUPS_SERVERBIN)/backend/stikora
PRINTER_FOLDERS = $(PREFIX)/lib/stikora $(PREFIX)/share/stikora

# lpstat answers "scheduler is running" or "... not running" and exits with 0
# either way; its words are read in the C locale.
CUPSD_CHECK = if ! command -v lpstat >/dev/null 2>&1; then \
	  echo "$@: the CUPS tools (lpstat, lpadmin) are missing: 'make deps' installs CUPS;" \
	    "then start its scheduler (sudo systemctl start cups) and run 'sudo make $@' again" >&2; \
	  exit 1; \
	elif ! LC_ALL=C lpstat -r 2>/dev/null | grep -qx "scheduler is running"; then \
	  echo "$@: no CUPS scheduler answers. Start it with: sudo systemctl start cups" \
	    "(without systemd: sudo service cups start, or sudo cupsd), then run 'sudo make $@' again" >&2; \
	  exit 1; \
	fi

install-printer:
	@$(CUPSD_CHECK)
	@scripts/install-deps
	@cmake --preset release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build --preset release -j $(JOBS) --target virtual-printer
	@cmake --install build/release --component virtual-printer
	@lpadmin -p Stikora -E -v stikora:/ -P $(PREFIX)/share/stikora/stikora.ppd -D "Stikora label queue"
	@echo "install-printer: CUPS queue Stikora added (remove it with: sudo make uninstall-printer)"

# The queue goes first, so that no job reaches a backend that is gone.
uninstall-printer:
	@$(CUPSD_CHECK)
	@if lpstat -p Stikora >/dev/null 2>&1; then \
	  lpadmin -x Stikora && echo "uninstall-printer: CUPS queue Stikora removed"; \
	fi
	@for file in $(PRINTER_FILES); do \
	  if [ -e "$(DESTDIR)$$file" ] || [ -L "$(DESTDIR)$$file" ]; then rm -f "$(DESTDIR)$$file" && echo "  removed $$file"; fi; \
	done
	@for folder in $(PRINTER_FOLDERS); do rmdir "$(DESTDIR)$$folder" 2>/dev/null || true; done
	@echo "uninstall-printer: done"

clean:
	rm -rf build
