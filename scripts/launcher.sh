#!/bin/sh
# Starts the installed Tessary: the version that the link "current" names,
# with this command's arguments. scripts/install.sh copies this file into the
# installation as "tessary", with the installation's folder written below.
#
# Self-update switches "current" to a new version and writes its name into
# "pending". Until that version has finished starting once (it then removes
# "pending" itself) it runs under watch, as a child of this script: should it
# end with a failure or a signal before that, or not have finished starting
# within settle_limit seconds (it is then ended), "current" goes back to the
# version that "previous" names, "rolled-back" tells that version why,
# "given-up" keeps the failed version from being offered again, and the
# previous version is started instead with the same arguments.
root='@ROOT@'

# Generous: a first start on a slow disk may take a while. A version still
# running settle_grace seconds after being asked to end is killed.
settle_limit=120
settle_grace=10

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

# The timer: a sleep in a subshell of its own that sends SIGALRM here when it
# runs out; ended (with its sleep) as soon as the watch ends, so that nothing
# of the launcher outlives the version it watches. In a subshell "$$" is
# still this script.
timer=
start_timer() {
  (
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep "$1" &
    sleeper=$!
    wait "$sleeper" && kill -s ALRM "$$"
  ) </dev/null &
  timer=$!
}
stop_timer() {
  if [ -n "$timer" ]; then
    kill "$timer" 2>/dev/null
    wait "$timer" 2>/dev/null
    timer=
  fi
}
due=
hung=
# The timer's subshell ends once it has sent the signal: from then on its pid
# may be another process's, which stop_timer must not end.
trap 'due=1; timer=' ALRM
start_timer "$settle_limit"

# A signal ends a wait early; the child's own end is the wait that finds it gone.
# A wait cut short answers 128 + the signal received here (SIGINT's 130), even
# when the child ended meanwhile from the SIGTERM passed on; one more wait
# answers the child's own status, which the shell keeps once it has it.
while :; do
  wait "$child"
  status=$?
  if [ -n "$due" ]; then
    due=
    if [ -n "$hung" ]; then
      kill -s KILL "$child" 2>/dev/null
    elif [ -f "$root/pending" ] && [ "$(cat "$root/pending" 2>/dev/null)" = "$version" ]; then
      hung="it had not finished starting after $settle_limit s, so it was ended"
      echo "tessary: Tessary $version $hung" >&2
      kill -s TERM "$child" 2>/dev/null
      start_timer "$settle_grace"
    fi
  fi
  kill -0 "$child" 2>/dev/null || break
done
wait "$child"
status=$?
stop_timer
trap - HUP INT QUIT TERM USR1 USR2 ALRM

# A version ended for not settling is rolled back however it ended.
if [ -z "$hung" ]; then
  if [ "$status" -eq 0 ]; then exit 0; fi
  if [ "$status" -gt 128 ]; then
    case $passed in *" $(kill -l "$status" 2>/dev/null) "*) exit "$status" ;; esac
  fi
  pending=
  if [ -f "$root/pending" ]; then pending=$(cat "$root/pending" 2>/dev/null); fi
  if [ "$pending" != "$version" ]; then exit "$status"; fi
fi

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
printf '%s\n' "$version" >"$root/.given-up.$$" && mv -f "$root/.given-up.$$" "$root/given-up"
printf '%s\n%s\n' "$version" "$hung" >"$root/.rolled-back.$$" && mv -f "$root/.rolled-back.$$" "$root/rolled-back"
echo "tessary: Tessary $version did not start, so $previous runs again" >&2
exec "$root/versions/$previous/tessary" "$@"
