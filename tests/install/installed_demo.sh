#!/bin/sh
# Installs the build tree into a fresh prefix and runs the demo from there:
# the installed command must find its installed module, give the listing the
# build tree gives, and take a bare --module name as the current directory's.
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cp -r "$source/examples" "$work/examples"
cd "$work/examples"
"$work/prefix/bin/poolstats" demo.kav >"$work/installed.lst"
"$build/bin/poolstats" demo.kav >"$work/built.lst"
cmp "$work/built.lst" "$work/installed.lst"

cp "$work/prefix/lib/kavpools/libkavpools.so" "$work/examples/"
"$work/prefix/bin/poolstats" --module libkavpools.so --version >/dev/null
mkdir "$work/empty"
cd "$work/empty"
if "$work/prefix/bin/poolstats" --module libkavpools.so --version 2>"$work/error.txt"; then
  echo "a bare --module name loaded a module the current directory does not have" >&2
  exit 1
fi
grep -q "\./libkavpools.so" "$work/error.txt"

# The manual page is installed, and carries the message entries.
man_page="$work/prefix/share/man/man1/poolstats.1"
grep -q '^\.TH "POOLSTATS" "1"' "$man_page"
grep -q 'is not symmetric; this BY group is skipped' "$man_page"

# The guide is installed as the source tree holds it, so the README's links
# to docs/ and the cookbook's to recipes/ lead to files.
doc="$work/prefix/share/doc/kavpools"
for file in README.md docs/README.md docs/demo-report.png docs/cookbook.md docs/recipes/from_r.R docs/recipes/lm_parms.csv; do
  test -f "$doc/$file" || { echo "the installed guide lacks $file" >&2; exit 1; }
done
