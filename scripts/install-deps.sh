#!/bin/sh
# Installs the Debian packages the build and the tests need.  As root it runs
# apt-get; otherwise it prints the command to run and goes on, so that a
# machine that already has everything builds without privileges.  R with mice
# and broom and Python's statsmodels run the cookbook's recipes in the tests
# (about two minutes of apt-get on a fresh machine).
set -eu
packages="cmake g++ make pkg-config libblas-dev libgtest-dev libgmock-dev libbenchmark-dev \
libcli11-dev libfmt-dev nlohmann-json3-dev zlib1g-dev clang libclang-rt-14-dev python3 pandoc man-db \
chromium-headless-shell python3-websocket tidy tmux \
r-base-core r-cran-mice r-cran-broom python3-statsmodels python3-pandas"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq $missing
else
  echo "missing Debian packages; run:"
  echo "  sudo apt-get install -y$missing"
fi
