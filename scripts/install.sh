#!/usr/bin/env bash
# Installs Tessary for the current user, or refreshes that installation:
# $XDG_DATA_HOME/tessary (by default ~/.local/share/tessary), private to the
# user, holding the program under versions/<version>/ and the launcher
# "tessary" that starts the current version; ~/.local/bin/tessary and a menu
# entry start the launcher. An installed copy keeps itself current from signed
# releases; a copy started from the build tree never replaces itself.
#
#   scripts/install.sh                                 builds a release and installs it
#   scripts/install.sh --configuration FILE            the same, with that built-in configuration
#   scripts/install.sh --program FILE [--version V]    installs a program already built
#
# The version is the source tree's unless given; it names the program's folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")

usage() {
  sed -n '9,11p' "$0" | sed 's/^# //'
}
die() {
  echo "install.sh: $*" >&2
  exit 1
}

program=
version=
configuration=
while (($#)); do
  case $1 in
    --program | --version | --configuration)
      (($# >= 2)) || die "$1 needs a value"
      case $1 in
        --program) program=$2 ;;
        --version) version=$2 ;;
        --configuration) configuration=$2 ;;
      esac
      shift 2
      ;;
    -h | --help)
      usage
      exit 0
      ;;
    *)
      usage >&2
      die "unknown argument: $1"
      ;;
  esac
done

if [[ -n $program && -n $configuration ]]; then
  die "--configuration chooses what a build carries; the program given carries its own"
fi

if [[ -z $version ]]; then
  version=$(grep -rhoE 'kVersion = "[0-9][^"]*"' "$source_dir/src" | head -n 1 | sed -E 's/.*"(.*)"/\1/')
  [[ -n $version ]] || die "the source tree names no version; give one with --version"
fi
if ((${#version} > 64)) || [[ ! $version =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]+)?$ ]]; then
  die "$version is not a version"
fi

if [[ -z $program ]]; then
  bash "$here/deps.sh"
  build=$source_dir/build/install
  config=${configuration:-$source_dir/config/development.json}
  [[ -f $config ]] || die "$config is not a file"
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_TESTS=OFF \
    -DTESSARY_BUILD_BENCH=OFF "-DTESSARY_CONFIGURATION_FILE=$(realpath "$config")" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target tessary
  program=$build/tessary
fi
[[ -f $program && -x $program ]] || die "$program is not a program"

data_home=${XDG_DATA_HOME:-}
[[ $data_home == /* ]] || data_home=${HOME:?}/.local/share
root=$data_home/tessary
[[ $root != *[$'\n\t']* ]] || die "$root: a folder name with a line break or a tab cannot be installed to"

# The root is the user's own and no one else's: whoever could write to it
# could change what the launcher starts.
if [[ -L $root ]] || [[ -e $root && ! -d $root ]]; then die "$root is not a folder"; fi
mkdir -p "$data_home"
mkdir -p -m 0700 "$root"
[[ -O $root ]] || die "$root belongs to another user"
chmod 0700 "$root"
if [[ -L $root/versions ]] || [[ -e $root/versions && ! -d $root/versions ]]; then
  die "$root/versions is not a folder"
fi
mkdir -p -m 0700 "$root/versions"

# The program, whole and flushed, under a name of its own, then given the
# version's name; a version installed before under that name is replaced.
partial=$root/versions/.$version.partial-install-$$
rm -rf "$partial"
mkdir -m 0700 "$partial"
cp -- "$program" "$partial/tessary"
chmod 0755 "$partial/tessary"
sync -- "$partial/tessary" "$partial"
old=
if [[ -e $root/versions/$version || -L $root/versions/$version ]]; then
  old=$root/versions/.$version.old-$$
  mv -T -- "$root/versions/$version" "$old"
fi
mv -T -- "$partial" "$root/versions/$version"
if [[ -n $old ]]; then rm -rf -- "$old"; fi

# The launcher, with the root written into it as a single-quoted text.
quoted=${root//\'/\'\\\'\'}
while IFS= read -r line || [[ -n $line ]]; do
  if [[ $line == "root='@ROOT@'" ]]; then
    printf "root='%s'\n" "$quoted"
  else
    printf '%s\n' "$line"
  fi
done <"$here/launcher.sh" >"$root/.tessary.$$"
chmod 0755 "$root/.tessary.$$"
mv -fT -- "$root/.tessary.$$" "$root/tessary"

# The links: a version installed over another keeps that one as "previous";
# nothing installed here is waiting for its first start.
replace_link() {
  ln -s -- "$2" "$root/.$1.$$"
  mv -fT -- "$root/.$1.$$" "$root/$1"
}
current=$(readlink -- "$root/current" || true)
current=${current##*/}
if [[ -n $current && $current != "$version" && -d $root/versions/$current ]]; then
  replace_link previous "versions/$current"
fi
replace_link current "versions/$version"
rm -f -- "$root/pending"
sync -- "$root"

# ~/.local/bin/tessary starts the launcher; a file there that is not a link
# is someone else's and stays.
bin=${HOME:?}/.local/bin
mkdir -p "$bin"
if [[ -L $bin/tessary || ! -e $bin/tessary ]]; then
  ln -sfn -- "$root/tessary" "$bin/tessary"
else
  echo "install.sh: $bin/tessary is not a link, so it is left as it is" >&2
fi

# The menu entry. Its Exec line quotes the launcher's path as the Desktop
# Entry rules ask, then escapes backslashes once more for the key file.
arg=${root}/tessary
arg=${arg//\\/\\\\}
arg=${arg//\"/\\\"}
arg=${arg//\`/\\\`}
arg=${arg//\$/\\\$}
arg=${arg//%/%%}
exec_line="\"$arg\""
exec_line=${exec_line//\\/\\\\}
applications=$data_home/applications
mkdir -p "$applications"
entry=$applications/gg.tessary.desktop.desktop
printf '%s\n' "[Desktop Entry]" "Type=Application" "Name=Tessary" \
  "Comment=The desktop companion of the Tessary guild service" "Exec=$exec_line" "Terminal=false" \
  "Categories=Game;" >"$entry.$$"
mv -f -- "$entry.$$" "$entry"

echo "Tessary $version is installed in $root."
echo "Start it from the applications menu, or with $bin/tessary."
case ":${PATH:-}:" in
  *":$bin:"*) ;;
  *) echo "($bin is not on your PATH.)" ;;
esac
