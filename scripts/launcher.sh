#!/bin/sh
# Starts the installed Tessary: the version that the link "current" names,
# with this command's arguments. scripts/install.sh copies this file into the
# installation as "tessary", with the installation's folder written below.
#
# Self-update switches "current" to a new version and writes its name into
# "pending". Until that version has finished starting once (it then removes
# "pending" itself) it runs under watch, as a child of this script: should it
# end with a failure or a signal before that, "current" goes back to the
# version that "previous" names, "rolled-back" tells that version why, and it
# is started instead with the same arguments.
root='@ROOT@'

version=$(readlink "$root/current") || {
  echo "tessary: $root/current names no version; run scripts/install.sh again" >&2
  exit 127
}
version=${version##*/}
program=$root/versions/$version/tessary

pending=
if [ -f "$root/pending" ]; then pending=$(cat "$root/pending" 2>/dev/null); fi
if [ "$pending" != "$version" ]; then
  exec "$program" "$@"
fi

# The watch. A shell gives a child started in the background /dev/null as its
# input unless told otherwise, so it gets this script's input explicitly; and
# it starts that child with SIGINT and SIGQUIT ignored, which cannot be
# undone here, so those two are passed on as SIGTERM. A version that ends by
# a signal passed on from here was stopped on purpose: no failed start.
child=
passed=
pass_on() {
  passed="$passed $1 "
  if [ -n "$child" ]; then kill -s "$1" "$child" 2>/dev/null; fi
}
trap 'pass_on HUP' HUP
trap 'pass_on TERM' INT QUIT TERM
trap 'pass_on USR1' USR1
trap 'pass_on USR2' USR2

command exec 9<&0 || exec 9</dev/null
"$program" "$@" 0<&9 9<&- &
child=$!
exec 9<&-

# A signal ends a wait early; the child's own end is the wait that finds it gone.
# A wait cut short answers 128 + the signal received here (SIGINT's 130), even
# when the child ended meanwhile from the SIGTERM passed on; one more wait
# answers the child's own status, which the shell keeps once it has it.
while :; do
  wait "$child"
  status=$?
  kill -0 "$child" 2>/dev/null || break
done
wait "$child"
status=$?
trap - HUP INT QUIT TERM USR1 USR2

if [ "$status" -eq 0 ]; then exit 0; fi
if [ "$status" -gt 128 ]; then
  case $passed in *" $(kill -l "$status" 2>/dev/null) "*) exit "$status" ;; esac
fi
pending=
if [ -f "$root/pending" ]; then pending=$(cat "$root/pending" 2>/dev/null); fi
if [ "$pending" != "$version" ]; then exit "$status"; fi

previous=$(readlink "$root/previous") || exit "$status"
previous=${previous##*/}
if [ "$previous" = "$version" ] || [ ! -x "$root/versions/$previous/tessary" ]; then exit "$status"; fi

# "current" is replaced by a rename, so that it names a whole version at
# every moment (GNU mv's -T renames onto the link itself, not into its folder).
ln -s "versions/$previous" "$root/.current.$$" &&
  mv -fT "$root/.current.$$" "$root/current" || {
  rm -f "$root/.current.$$"
  exit "$status"
}
rm -f "$root/pending"
printf '%s\n' "$version" >"$root/.rolled-back.$$" && mv -f "$root/.rolled-back.$$" "$root/rolled-back"
echo "tessary: Tessary $version did not start, so $previous runs again" >&2
exec "$root/versions/$previous/tessary" "$@"
