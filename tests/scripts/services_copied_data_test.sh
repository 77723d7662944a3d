#!/usr/bin/env bash
# scripts/services with a data folder copied from a running cluster: `start` on
# another port must refuse (the live pid in the copied postmaster.pid belongs to
# the other cluster) and print no settings, and `stop` must leave the other
# cluster running.
set -uo pipefail

ROOT="$1"
SERVICES="$ROOT/scripts/services"
WORK="$(mktemp -d /tmp/korvu-services-test.XXXXXX)"
chmod 755 "$WORK"  # the postgres account keeps the cluster inside it
ORIGINAL=(KORVU_DATA_DIR="$WORK/original" KORVU_PG_PORT=55491 KORVU_REDIS_PORT=56491)
COPY=(KORVU_DATA_DIR="$WORK/copy" KORVU_PG_PORT=55492 KORVU_REDIS_PORT=56492)

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
cleanup() {
    env "${COPY[@]}" bash "$SERVICES" stop >/dev/null 2>&1
    env "${ORIGINAL[@]}" bash "$SERVICES" stop >/dev/null 2>&1
    rm -rf "$WORK"
}
trap cleanup EXIT

env "${ORIGINAL[@]}" bash "$SERVICES" start >/dev/null 2>"$WORK/original.log" || {
    cat "$WORK/original.log" >&2
    echo "FAIL: the original services did not start" >&2
    exit 1
}
cp -a "$WORK/original" "$WORK/copy"

out="$(env "${COPY[@]}" bash "$SERVICES" start 2>"$WORK/copy.log")"
status=$?
[[ $status -ne 0 ]] || fail "start on the copy succeeded"
[[ -z "$out" ]] || fail "start on the copy printed settings: $out"
grep -q "postmaster.pid" "$WORK/copy.log" || fail "start on the copy did not say what is wrong: $(cat "$WORK/copy.log")"

env "${COPY[@]}" bash "$SERVICES" stop >/dev/null 2>&1
/usr/lib/postgresql/15/bin/pg_isready -q -h 127.0.0.1 -p 55491 ||
    fail "stop on the copy stopped the original cluster"

# The original folder is still ours: start reuses it and prints its settings.
out="$(env "${ORIGINAL[@]}" bash "$SERVICES" start 2>/dev/null)" || fail "restart of the original failed"
grep -q "export PGPORT=55491" <<<"$out" || fail "restart of the original printed: $out"

[[ $failures -eq 0 ]] && echo "services copied-data test: passed"
exit $((failures > 0))
