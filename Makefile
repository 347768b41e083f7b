# Entry points: `make run` builds and starts the standalone instrument, `make test` builds
# everything and runs every test. Both first install whatever this Debian 12 machine lacks.

BUILD ?= build
CONFIG ?= RelWithDebInfo
CMAKE_FLAGS ?=
PREFIX ?= $(HOME)

APT_PACKAGES = cmake ninja-build pkg-config ccache g++ clang libclang-rt-14-dev \
  juce-modules-source juce-tools \
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev \
  libxinerama-dev libxcursor-dev libxext-dev libgtk-3-dev libwebkit2gtk-4.1-dev \
  libfftw3-dev libebur128-dev libgtest-dev libbenchmark-dev \
  libxtst-dev xvfb xauth x11-utils imagemagick chromium lilv-utils ardour

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps configure build run test bench install clean report

deps:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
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

install: build
	mkdir -p $(PREFIX)/.vst3 $(PREFIX)/.lv2 $(PREFIX)/.local/bin $(PREFIX)/.local/share/applications
	rm -rf $(PREFIX)/.vst3/ALVERIQ.vst3 $(PREFIX)/.lv2/ALVERIQ.lv2
	cp -r $(BUILD)/ALVERIQ_artefacts/$(CONFIG)/VST3/ALVERIQ.vst3 $(PREFIX)/.vst3/
	cp -r $(BUILD)/ALVERIQ_artefacts/$(CONFIG)/LV2/ALVERIQ.lv2 $(PREFIX)/.lv2/
	cp $(BUILD)/ALVERIQ_artefacts/$(CONFIG)/Standalone/ALVERIQ* $(BUILD)/ALVERIQ_artefacts/$(CONFIG)/Standalone/alveriq-webview-helper $(PREFIX)/.local/bin/
	sed "s|@BIN@|$(PREFIX)/.local/bin/ALVERIQ|" resources/alveriq.desktop > $(PREFIX)/.local/share/applications/alveriq.desktop

clean:
	rm -rf $(BUILD)
