#!/usr/bin/env bash
# Installs the Debian 12 packages that Quillary builds, runs and tests with.
# Quick when everything is already there: apt-get runs only when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtkmm-4.0-dev libwebkitgtk-6.0-dev libpoppler-glib-dev libcairo2-dev
  libpango1.0-dev libharfbuzz-dev libfontconfig-dev libfreetype-dev
  libsqlite3-dev zlib1g-dev libicu-dev libssl-dev libexpat1-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libadwaita-1-dev adwaita-icon-theme librsvg2-common libmanette-0.2-dev
  xvfb xauth xdotool dbus dbus-x11 libglib2.0-bin desktop-file-utils appstream shared-mime-info fonts-dejavu-core fonts-noto-cjk fonts-inter-variable fonts-liberation2
  fonts-crosextra-carlito fonts-crosextra-caladea
  zip unzip libarchive-tools libxml2-utils sqlite3
  libvips-dev libvips-tools libheif-dev libtiff-dev qpdf img2pdf libtiff-tools libplist-dev unrtf
  libwv-dev libqpdf-dev poppler-utils
  # In-book search's benchmark runs pdfgrep beside the first search of a long PDF.
  pdfgrep
  # "Send by E-Mail…" of the share menu runs xdg-email.
  xdg-utils
  # Live Text: libtesseract with English and Japanese data; the tesseract command runs beside it
  # in the recognition benchmark.
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-jpn tesseract-ocr
  # The WebDAV sync target's tests run an Apache of their own (the apache2 package would start a
  # service on port 80): its server and modules, and htpasswd.
  libsoup-3.0-dev apache2-bin apache2-utils
  # Sync passwords live in the desktop's keyring (libsecret); the tests run a gnome-keyring of their own.
  libsecret-1-dev gnome-keyring
  # The sync target's benchmark PUTs and GETs the same files with curl beside it.
  curl
  # GNU time -v: the peak memory of the cloud asset files' benchmark.
  time
  # Office and iWork books the application does not render show as LibreOffice's PDF of them.
  libreoffice-calc libreoffice-impress libreoffice-writer
  clang libclang-rt-14-dev
)

# Node.js and npm install the JavaScript resources (marked); a machine that already has an npm
# on the PATH keeps its own Node.js.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

# The pinned JavaScript packages, when node_modules is missing or older than the lock file.
install_node_modules() {
  cd "$(dirname "$0")/.."
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    npm ci --ignore-scripts --no-audit --no-fund
    touch node_modules
  fi
}

if ((${#missing[@]} == 0)); then
  install_node_modules
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_node_modules
