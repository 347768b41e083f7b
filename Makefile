# Entry points: `make run` builds and starts the standalone instrument, `make test` builds
# everything and runs every test. Both first install whatever this Debian 12 machine lacks.

BUILD ?= build
CONFIG ?= RelWithDebInfo
CMAKE_FLAGS ?=
PREFIX ?= $(HOME)

# clang and clang-22 with their runtimes build the fuzz targets and the sanitizer programs (tests/fuzz,
# tests/sanitizers); clang-22 is the only one in Debian 12 with RealtimeSanitizer.
APT_PACKAGES = cmake ninja-build pkg-config ccache g++ clang libclang-rt-14-dev clang-22 libclang-rt-22-dev clang-format-14 \
  juce-modules-source juce-tools \
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev \
  libxinerama-dev libxcursor-dev libxext-dev libgtk-3-dev libwebkit2gtk-4.1-dev \
  libfftw3-dev libebur128-dev libgtest-dev libbenchmark-dev \
  libxtst-dev xvfb xauth x11-utils imagemagick chromium lilv-utils ardour

# Only the LV2 host benchmark needs these: lilv's headers and Debian's LV2 synthesizers to compare with.
BENCH_LV2_PACKAGES = liblilv-dev synthv1-lv2 zynaddsubfx-lv2

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Installs whichever of the given Debian packages are missing.
define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef

.PHONY: deps configure build run test bench install clean report bench-lv2

deps:
	$(call install_missing,$(APT_PACKAGES))
	@# Node.js may come from elsewhere than Debian; install Debian's only when there is none.
	@command -v node >/dev/null && command -v npm >/dev/null || { $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends nodejs npm; }
	@if [ -f package-lock.json ] && ! npm ls --silent >/dev/null 2>&1; then npm ci --no-audit --no-fund; fi

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(CONFIG) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD)

run: configure
	cmake --build $(BUILD) --target ALVERIQ_Standalone
	$(BUILD)/ALVERIQ_artefacts/$(CONFIG)/Standalone/ALVERIQ

test: build
	cd $(BUILD) && xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure --timeout 1200 -j2

# The measured audition of every factory preset: tables, spectrograms, contact sheet, recordings.
report: configure
	cmake --build $(BUILD) --target alveriq-report
	$(BUILD)/tools/report/alveriq-report --out $(BUILD)/report

# What an instance costs a host next to Debian's LV2 synthesizers at 48 kHz (bench/lv2/Lv2Bench.cpp):
# first 32 instances of each in a process of its own (memory per instance, creation time, idle CPU),
# then idle, one note, a 12-note chord and a fast passage in interleaved rounds (CPU time, the 99th
# percentile and the slowest of the blocks). ALVERIQ plays its first preset, a plain sound of two
# sawtooths into the low-pass without effects (restored from bench/lv2/two-saws.state.json, to set
# beside the peers' two-saw patch) and, by program change 64, I1, the factory preset with the most
# oscillator units.
BENCH_LV2_BLOCK ?= 64
BENCH_LV2_INSTANCES ?= 32
ALVERIQ_LV2_BUNDLE = $(BUILD)/ALVERIQ_artefacts/$(CONFIG)/LV2/ALVERIQ.lv2
BENCH_LV2_TARGETS = \
  "ALVERIQ (A1)=urn:tarvexia:alveriq@$(ALVERIQ_LV2_BUNDLE)" \
  "ALVERIQ (2-saw)=urn:tarvexia:alveriq@$(ALVERIQ_LV2_BUNDLE),state=bench/lv2/two-saws.state.json" \
  "ALVERIQ (I1, heaviest)=urn:tarvexia:alveriq@$(ALVERIQ_LV2_BUNDLE),program=64" \
  "synthv1 (default)=http://synthv1.sourceforge.net/lv2" \
  "synthv1 (2-saw)=http://synthv1.sourceforge.net/lv2,DCO1_SHAPE1=1,DCO1_SHAPE2=1,DCO1_BALANCE=0,CHO1_WET=0,FLA1_WET=0,PHA1_WET=0,DEL1_WET=0,REV1_WET=0,DYN1_COMPRESS=0,DYN1_LIMITER=0" \
  "ZynAddSubFX (default)=http://zynaddsubfx.sourceforge.net"
bench-lv2: deps
	$(call install_missing,$(BENCH_LV2_PACKAGES))
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(CONFIG) $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target bench_lv2 ALVERIQ_LV2
	$(BUILD)/bench/lv2/bench_lv2 --block $(BENCH_LV2_BLOCK) --instances $(BENCH_LV2_INSTANCES) $(BENCH_LV2_TARGETS)
	$(BUILD)/bench/lv2/bench_lv2 --block $(BENCH_LV2_BLOCK) $(BENCH_LV2_TARGETS)

install: build
	mkdir -p $(PREFIX)/.vst3 $(PREFIX)/.lv2 $(PREFIX)/.local/bin $(PREFIX)/.local/share/applications
	rm -rf $(PREFIX)/.vst3/ALVERIQ.vst3 $(PREFIX)/.lv2/ALVERIQ.lv2
	cp -r $(BUILD)/ALVERIQ_artefacts/$(CONFIG)/VST3/ALVERIQ.vst3 $(PREFIX)/.vst3/
	cp -r $(BUILD)/ALVERIQ_artefacts/$(CONFIG)/LV2/ALVERIQ.lv2 $(PREFIX)/.lv2/
	cp $(BUILD)/ALVERIQ_artefacts/$(CONFIG)/Standalone/ALVERIQ* $(BUILD)/ALVERIQ_artefacts/$(CONFIG)/Standalone/alveriq-webview-helper $(PREFIX)/.local/bin/
	sed "s|@BIN@|$(PREFIX)/.local/bin/ALVERIQ|" resources/alveriq.desktop > $(PREFIX)/.local/share/applications/alveriq.desktop

clean:
	rm -rf $(BUILD)
