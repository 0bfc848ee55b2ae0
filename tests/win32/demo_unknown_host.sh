#!/bin/sh
# demo.exe under Wine with a log host that does not resolve: the refusal on
# stderr with the client's reason, exit status -1 (255), nothing on stdout and
# no log file. The look-up of an unknown name would ask the DNS server, so
# Wine runs wholly inside a network namespace of this test's own with only
# its loopback link, in a Wine prefix of its own whose server starts in there.
#   demo_unknown_host.sh <demo.exe> <wine> <wine prefix>
set -u
demo=$1 wine=$2 prefix=$3
case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: not root: the unknown name must be looked up inside a network namespace"
  exit 77
fi
if ! command -v ip >/dev/null; then
  echo "SKIPPED: no ip command to make a network namespace with"
  exit 77
fi

ns=minisyslog-win32-demo-$$
work=$(mktemp -d)
wineserver=$(dirname "$wine")/wineserver
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
cleanup() {
  [ -x "$wineserver" ] && "$wineserver" -k 2>/dev/null
  ip netns del "$ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

ip netns add "$ns" || fail "ip netns add $ns"
ip -n "$ns" link set lo up || fail "cannot bring up the loopback link in $ns"
# A copy, so that the log file it must not write would lie in the work
# directory, next to it.
cp "$demo" "$work/demo.exe" || fail "cannot copy $demo"

if [ ! -f "$prefix/system.reg" ]; then
  ip netns exec "$ns" "$(dirname "$wine")/wineboot" -i >/dev/null 2>&1
  # The registry reaches the prefix when the server has ended.
  "$wineserver" -w
  [ -f "$prefix/system.reg" ] || fail "wineboot could not make the prefix $prefix"
fi

(cd "$work" && ip netns exec "$ns" "$wine" demo.exe nosuchhost.invalid >out 2>err)
status=$?

# The console streams are text mode on Windows: their line ends are CR LF.
err=$(tr -d '\r' <"$work/err")
out=$(tr -d '\r' <"$work/out")
expected="Failed to log to daemon nosuchhost.invalid; Unknown host \`nosuchhost.invalid'"
result=0
[ "$status" -eq 255 ] || { echo "exit status $status, expected 255 (-1)"; result=1; }
[ "$err" = "$expected" ] || { printf 'stderr: [%s]\nexpected: [%s]\n' "$err" "$expected"; result=1; }
[ -z "$out" ] || { printf 'stdout not empty: [%s]\n' "$out"; result=1; }
left=$(cd "$work" && ls -A | grep -v -x -e demo.exe -e out -e err)
[ -z "$left" ] || { echo "left behind: $left"; result=1; }
[ "$result" -eq 0 ] && echo "demo.exe refused nosuchhost.invalid: $err"
exit "$result"
