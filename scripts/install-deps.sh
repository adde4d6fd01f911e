#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: packages already present are skipped, so a second run on a set-up machine
# calls no apt-get (no network, no sudo prompt). Each package is named as dpkg lists it once
# installed: a virtual name (one another package provides) or a transitional one never shows
# as installed under that name and would be asked for again on every run.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache lld pkgconf git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6opengl6-dev
  libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsecret-1-dev gnome-keyring libsecret-tools
  dbus dbus-bin dbus-daemon
  unzip zip
  libarchive-dev libespeak-ng-dev espeak-ng-data libpcaudio-dev
  python3
  # xvfb-run (the README's way to start the program without a desktop) needs xauth, which
  # xvfb only recommends.
  xvfb xauth xclip hyperfine
  locales
  # Tests on a virtual X server (Xvfb): Qt's X11 platform plugin (the tray test, the desktop
  # program); setpriv starts a process as another user (util-linux, always there on Debian).
  qt6-qpa-plugins util-linux
  # Global hot keys (X11 key grabs) and their test, which presses keys through XTEST.
  libxcb1-dev libxcb-keysyms1-dev xdotool
  # Text recognition: Tesseract with English and Turkish data; its tests draw with DejaVu.
  libtesseract-dev libleptonica-dev tesseract-ocr-eng tesseract-ocr-tur fonts-dejavu-core
  # The kit's widgets: an icon theme for symbols, image plugins for pasted screenshots.
  adwaita-icon-theme qt6-image-formats-plugins
  # Qt's own words (file dialogs, text fields' context menus, message box buttons) in the
  # interface language: Qt's translation catalogs.
  qt6-translations-l10n
  # Wayland: Qt's Wayland platform plugin (Qt picks it whenever WAYLAND_DISPLAY is set),
  # wl-clipboard (the command-line tool reads the Wayland clipboard through wl-paste) and
  # weston, the compositor the Wayland tests start (headless, or with a seat inside Xvfb).
  qt6-wayland wl-clipboard weston
  # sway, the tiling compositor the tests tile the window in (headless, driven over its IPC socket),
  # and foot, a small terminal to tile it beside.
  sway foot
  # The program asks the Wayland compositor whether it draws title bars (libwayland-client).
  libwayland-dev
  # An X11 window manager for the tests' X servers (Xvfb has none): openbox, as LXQt and
  # LXDE run it, frames the studio window as a desktop does; xprop and
  # xwininfo (x11-utils) read the frame it draws.
  openbox x11-utils
  # The other window managers of the common light desktops, which frame and maximize a
  # window each in its own way: xfwm4 (Xfce), fluxbox, IceWM and metacity.
  xfwm4 fluxbox icewm metacity
  # Load beside the suite (`taskset -c N stress-ng --cpu 3` next to `CTEST_PARALLEL=4 taskset
  # -c N scripts/run-tests.sh`), to check that no test's verdict depends on a quiet machine.
  stress-ng
  # A program a test started that ends by a signal is told with the backtrace gdb reads from
  # its core dump (tests/support/ProgramEnd).
  gdb
)

# Set-ups running at once on one machine take turns instead of failing on apt's lock; apt
# itself waits for a lock another program (an unattended upgrade) holds.
exec 9>"${TMPDIR:-/tmp}/tavrel-install-deps.lock"
flock -w 1800 9 || echo "install-deps: another set-up still runs after 30 minutes; going on" >&2
APT_WAIT=(-o DPkg::Lock::Timeout=600)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get "${APT_WAIT[@]}" update -qq
  $SUDO apt-get "${APT_WAIT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# Locales with a decimal comma, so the tests can check that none leaks into texts the
# programs write with a decimal point.
LOCALES=(de_DE.UTF-8 tr_TR.UTF-8)
missing_locales=()
for l in "${LOCALES[@]}"; do
  if ! locale -a 2>/dev/null | grep -qix "${l/UTF-8/utf8}"; then
    missing_locales+=("$l")
  fi
done
if ((${#missing_locales[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  for l in "${missing_locales[@]}"; do
    # localedef adds one locale to the archive without rebuilding the others.
    $SUDO localedef -i "${l%%.*}" -c -f UTF-8 -A /usr/share/locale/locale.alias "$l"
  done
fi
