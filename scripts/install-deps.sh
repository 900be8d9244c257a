#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: does nothing when every package is already present.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config ccache g++ clang libclang-rt-14-dev
  qtbase5-dev qttools5-dev-tools qttranslations5-l10n libqt5webkit5-dev libxcb1-dev
  libpcap-dev libcurl4-openssl-dev libminizip-dev zlib1g-dev
  libgeoip-dev geoip-database geoip-bin libsparsehash-dev libabsl-dev
  libssl-dev libcap-dev qtkeychain-qt5-dev libsecret-1-0 gnome-keyring dbus dbus-x11
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-aiosmtpd python3-pyftpdlib openssl iproute2 iputils-ping
  xvfb xauth x11-apps x11-utils xdotool openbox icewm imagemagick poppler-utils fonts-wqy-microhei
  tshark unzip zip tcpdump ieee-data python3
  dosfstools fusefat
  sudo
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# tshark asks whether non-root users may capture; answer it up front.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
