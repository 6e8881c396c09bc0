#!/bin/sh
# Remakes the signature fixture with Debian's minisign: a key pair without a
# password (its secret half is thrown away), a small file standing in for a
# release, and its signature in both of the tool's forms, prehashed (the
# default) and legacy (-l), each with the trusted comment a release carries.
set -eu
cd "$(dirname "$0")"
secret=$(mktemp -d)
trap 'rm -rf "$secret"' EXIT
minisign -G -W -p minisign.pub -s "$secret/minisign.key" -f >/dev/null
printf 'a stand-in for Tessary 1.2.3\n' >artifact
minisign -S -s "$secret/minisign.key" -m artifact -x artifact.minisig \
  -t "tessary-desktop 1.2.3 linux-x86_64" >/dev/null
minisign -S -l -s "$secret/minisign.key" -m artifact -x artifact.legacy.minisig \
  -t "tessary-desktop 1.2.3 linux-x86_64" >/dev/null
