#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, run and test the application.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-tools-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qtquick-dialogs qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-templates qml6-module-qttest qml6-module-qtcore qml6-module-qtqml
  qml6-module-qt-labs-platform qml6-module-qt-labs-folderlistmodel qml6-module-qtqml-models xdg-utils
  libssl-dev libqrencode-dev qtkeychain-qt6-dev qcoro-qt6-dev
  fonts-material-design-icons-iconfont fonts-dejavu-core fonts-noto-color-emoji
  python3 python3-dbus python3-gi python3-dbusmock python3-cryptography
  dbus dbus-x11 avahi-daemon avahi-utils gnome-keyring libsecret-tools
  zbar-tools xvfb xauth imagemagick iproute2 util-linux procps
  clang libclang-rt-14-dev libgl1-mesa-dri
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
