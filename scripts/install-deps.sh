#!/usr/bin/env bash
# Installs every Debian package needed to build, test and run the print server.
# Quick when everything is there: dpkg-query decides, apt-get runs only for what is missing.
# Under CI (CI=true) or with LPD_NO_SERVICE_START=1, packages are installed without starting
# their services, so no system cupsd comes up beside the private one the tests start.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    libcups2-dev libfontconfig-dev zlib1g-dev
    # text: font files (FreeType), shaping and subsets (HarfBuzz, hb-subset), bidi (FriBidi)
    libharfbuzz-dev libfreetype-dev libfribidi-dev
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    python3 iproute2 util-linux
    xvfb xauth xdotool poppler-utils
    libharfbuzz-bin  # hb-shape, hb-view: reference shaping and renderings of the text tests
    dbus-daemon at-spi2-core libglib2.0-bin  # the accessibility test: its buses, gdbus
    desktop-file-utils  # the setup test: desktop-file-validate
    rlpr cups cups-client cups-bsd cups-daemon cups-filters
    socat  # bench/run_peers.sh: cups-lpd as a peer server
    systemd  # systemd-analyze: the service unit's checks
    # the Debian package (cpack -G DEB) and its checks: dpkg-shlibdeps, lintian, setcap
    dpkg-dev file lintian libcap2-bin
    clang libclang-rt-dev  # scripts/fuzz.sh and build-tsan: libFuzzer, the sanitizer run-times
    clang-format-14  # scripts/check-format.sh: the tree's formatting, checked by a test
    # run time: the fonts that "Courier New" and the UI resolve to
    fonts-liberation fonts-dejavu-core
    # faces for characters the text font lacks (Cyrillic, Greek, Hebrew, Arabic, Indic,
    # CJK...), TrueType and CFF, which the PDF writer embeds; Nimbus Mono PS (CFF)
    fonts-dejavu-extra fonts-droid-fallback fonts-noto-core fonts-noto-cjk fonts-urw-base35
    # xdg-open: the viewer of job files, the output folder and printed documents
    xdg-utils
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: not root and no sudo; install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi

# Keep services from starting during the install when asked to (CI, containers).
policy=/usr/sbin/policy-rc.d
made_policy=0
if { [ "${CI:-}" = true ] || [ "${LPD_NO_SERVICE_START:-0}" = 1 ]; } && [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    made_policy=1
fi
cleanup() { if [ "$made_policy" = 1 ]; then "${sudo[@]}" rm -f "$policy"; fi; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
# Refresh the package lists only when they are missing or a first install attempt fails.
if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e '^lock$' -e '^partial$' || true)" ]; then
    "${sudo[@]}" apt-get update -q
fi
if ! "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
