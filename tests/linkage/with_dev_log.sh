#!/bin/sh
# Runs a program with /dev/log bound to a socket of the test's own, in the
# private mount namespace that unshare -m made for this shell:
#   unshare -m sh with_dev_log.sh HOME_NAMESPACE SOCKET SCRATCH PROGRAM...
# HOME_NAMESPACE is the caller's mount namespace (readlink /proc/self/ns/mnt):
# nothing is mounted while this shell is still in it. SCRATCH is an empty
# directory of the test's. The machine's /dev and /dev/log stay untouched.
set -eu
home=$1 socket=$2 scratch=$3
shift 3
if [ "$(readlink /proc/self/ns/mnt)" = "$home" ]; then
  echo "with_dev_log.sh: not in a mount namespace of its own" >&2
  exit 1
fi
if [ ! -e /dev/log ]; then
  # Nothing to cover: this namespace gets a /dev of its own, with links to
  # every entry of the machine's and an empty file for the socket to cover.
  mkdir -p "$scratch/dev"
  mount --rbind /dev "$scratch/dev"
  mount -t tmpfs -o mode=755 tmpfs /dev
  for entry in "$scratch"/dev/* "$scratch"/dev/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    ln -s "$entry" /dev/
  done
  : >/dev/log
fi
mount --bind "$socket" /dev/log
exec "$@"
