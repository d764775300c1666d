#!/bin/sh
# Makes the update package the shell's updater installs: the application folder (what the Debian
# package puts in /usr/lib/talvane) as a gzip-compressed ustar archive of plain files and folders.
# Usage: make_update_package.sh BUILD_DIR OUTPUT.tar.gz
set -eu
build=$1
output=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" --component talvane >/dev/null
cd "$stage/usr/lib/talvane"
tar --format=ustar --owner=0 --group=0 --numeric-owner --sort=name -czf "$output" -- *
