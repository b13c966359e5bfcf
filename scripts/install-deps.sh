#!/usr/bin/env bash
# Installs what Sarvik needs to build and test on Debian 12. Idempotent: when
# everything is present it changes nothing and touches no network.
set -euo pipefail

cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsqlite3-dev libicu-dev tzdata
  libx11-dev libxext-dev libxrandr-dev libxcomposite-dev libxfixes-dev libxtst-dev libxi-dev libxkbcommon-dev libjpeg62-turbo-dev libpng-dev xvfb xdotool
  chromium firefox-esr fonts-noto-cjk fonts-noto-color-emoji
  poppler-utils libqpdf-dev libvips-tools
  libcpp-httplib-dev libssl-dev libbrotli-dev libnotify-dev xdg-utils
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev x11-utils x11-xkb-utils openbox zenity
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-chi-sim libcairo2-dev libfreetype-dev libatspi2.0-dev at-spi2-core dbus-x11 dbus-daemon xclip
  libre2-dev
  desktop-file-utils xcompmgr xfwm4 metacity
  libcurl4-openssl-dev ca-certificates
  libzip-dev pandoc python3-docx zip unzip libxml2-utils libreoffice-common libreoffice-writer libreoffice-calc libreoffice-gtk3 python3-uno
  libsecret-1-dev gnome-keyring libsecret-tools
  pngcheck imagemagick
  libxres-dev
  xterm sakura
  python3 python3-yaml
  libglib2.0-dev libglib2.0-bin
  ibus ibus-gtk3 ibus-libpinyin fcitx5 fcitx5-frontend-gtk3 fcitx5-pinyin
  libpulse-dev pulseaudio pulseaudio-utils espeak-ng sox
  tesseract-ocr
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} > 0)); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  echo "[deps] installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end's packages, reinstalled only when the lock file changed.
if [[ -f web/package-lock.json ]]; then
  stamp=web/node_modules/.sarvik-lock-hash
  hash=$(sha256sum web/package-lock.json | cut -d' ' -f1)
  if [[ ! -f $stamp || $(cat "$stamp") != "$hash" ]]; then
    (cd web && npm ci --no-audit --no-fund)
    echo "$hash" >"$stamp"
  fi
fi

# The built front end, which the program embeds: rebuilt when a source file
# of web/ is newer than the built page.
if [[ -f web/package-lock.json ]]; then
  if [[ ! -f web/dist/index.html ]] ||
    [[ -n $(find web -path web/node_modules -prune -o -path web/dist -prune -o -type f -newer web/dist/index.html -print -quit) ]]; then
    (cd web && npm run build --silent)
  fi
fi
