#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Zekora need; only the missing
# ones, through sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libedit-dev nlohmann-json3-dev libpng-dev libstb-dev libsdl2-dev
  libxbyak-dev libzydis-dev
  python3 xvfb xdotool x11-utils x11-apps imagemagick zenity openbox strace
  scdoc librsvg2-bin desktop-file-utils appstream-util libxml2-utils shared-mime-info lintian
  bash-completion libglib2.0-bin
  emscripten nodejs chromium
)
# Debian's npm, unless the installed node brings its own (a nodejs package that includes npm
# conflicts with Debian's).
command -v npm >/dev/null 2>&1 || packages+=(npm)

# `install-deps.sh win32`: also the cross compiler, wine and the Windows build's test helpers.
if [ "${1:-}" = win32 ]; then
  packages+=(g++-mingw-w64-x86-64-posix googletest wine wine64 fonts-wine xvfb xdotool x11-utils
             imagemagick)
fi

# The page's npm packages (web/page/package-lock.json), once their lockfile changes.
install_page_packages() {
  local page
  page="$(cd "$(dirname "$0")/.." && pwd)/web/page"
  if [ ! -f "$page/node_modules/.package-lock.json" ] ||
     [ "$page/package-lock.json" -nt "$page/node_modules/.package-lock.json" ]; then
    echo "install-deps: npm ci in web/page"
    # No package downloads a browser: the tests drive the system chromium.
    (cd "$page" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)
  fi
}

# The editor extension's npm packages (editors/vscode/package-lock.json: the packer and the
# adapter test client), once their lockfile changes. No install scripts: none is needed to pack
# or to test, and the optional keytar would try to fetch a prebuilt binary.
install_vscode_packages() {
  local ext
  ext="$(cd "$(dirname "$0")/.." && pwd)/editors/vscode"
  if [ ! -f "$ext/node_modules/.package-lock.json" ] ||
     [ "$ext/package-lock.json" -nt "$ext/node_modules/.package-lock.json" ]; then
    echo "install-deps: npm ci in editors/vscode"
    (cd "$ext" && npm ci --ignore-scripts --no-audit --no-fund)
  fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  install_page_packages
  install_vscode_packages
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
install_page_packages
install_vscode_packages
