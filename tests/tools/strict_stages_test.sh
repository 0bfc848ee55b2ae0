#!/bin/sh
# tools/test-all with no Wine on the PATH: in strict mode (--strict, or CI
# set to true) it fails before building anything and names the Win32 stage;
# without, it skips that stage, says why, and goes on. Through --check,
# which runs the survey of the stages that every run begins with.
#   strict_stages_test.sh <source dir> <work dir>
set -u
command -v bash >/dev/null || { echo "SKIPPED: tools/test-all needs bash"; exit 77; }
source_dir=$1 work=$2
rm -rf "$work" && mkdir -p "$work/bin" || exit 1
# The PATH's commands, the first of each name as the PATH finds it, but
# wine's.
IFS=:
for directory in $PATH; do
  [ -d "$directory" ] && ln -s "$directory"/* "$work/bin/" 2>/dev/null
done
unset IFS
rm -f "$work/bin"/wine*
if PATH=$work/bin command -v wine >/dev/null; then
  echo "FAILED: wine is still on the PATH made without it"
  exit 1
fi

result=0
# check NAME EXPECTED_STATUS EXPECTED_LINE COMMAND...
check() {
  name=$1 expected_status=$2 expected_line=$3
  shift 3
  output=$(env -u CI PATH="$work/bin" "$@" 2>&1)
  status=$?
  if [ "$status" -ne "$expected_status" ]; then
    printf 'FAILED: %s: exit status %s, expected %s\n%s\n' "$name" "$status" "$expected_status" "$output"
    result=1
  elif ! printf '%s\n' "$output" | grep -qF -- "$expected_line"; then
    printf 'FAILED: %s: no line "%s" in\n%s\n' "$name" "$expected_line" "$output"
    result=1
  else
    echo "$name: exit status $status and \"$expected_line\""
  fi
}

test_all=$source_dir/tools/test-all
check "--strict" 1 "test-all: strict: stage win32 (Win32 tests under Wine) cannot run here: wine wineboot missing" \
  "$test_all" --strict --check
check "CI=true" 1 "test-all: strict: stage win32 (Win32 tests under Wine) cannot run here: wine wineboot missing" \
  env CI=true "$test_all" --check
check "without strict" 0 "test-all: SKIPPED stage win32 (Win32 tests under Wine): wine wineboot missing" \
  "$test_all" --check
exit "$result"
