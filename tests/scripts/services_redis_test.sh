#!/usr/bin/env bash
# scripts/services and a Redis that is not its own: a Redis of another folder
# on the port is neither reused by `start` nor shut down by `stop` (with a
# stale redis.pid in the folder or none), a redis.pid copied from a folder whose
# Redis runs does not make `stop` shut that Redis down, and the folder's own
# Redis is still reused and stopped.
set -uo pipefail

ROOT="$1"
SERVICES="$ROOT/scripts/services"
WORK="$(mktemp -d /tmp/korvu-services-redis-test.XXXXXX)"
chmod 755 "$WORK"  # the postgres account keeps the cluster inside it
OURS_REDIS=56493
FOREIGN_REDIS=56494
OURS=(KORVU_DATA_DIR="$WORK/ours" KORVU_PG_PORT=55493 KORVU_REDIS_PORT=$OURS_REDIS)
# A folder whose port is taken by a Redis started by hand, with a stale redis.pid.
BESIDE=(KORVU_DATA_DIR="$WORK/beside" KORVU_PG_PORT=55494 KORVU_REDIS_PORT=$FOREIGN_REDIS)
# A folder holding a copy of ours' redis.pid, on ours' port (a copied checkout
# with the default ports) and on the port of the Redis started by hand.
COPY=(KORVU_DATA_DIR="$WORK/copy" KORVU_PG_PORT=55495 KORVU_REDIS_PORT=$OURS_REDIS)
COPY_ON_FOREIGN=(KORVU_DATA_DIR="$WORK/copy" KORVU_PG_PORT=55495 KORVU_REDIS_PORT=$FOREIGN_REDIS)

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
redis_answers() { [[ "$(redis-cli -h 127.0.0.1 -p "$1" ping 2>/dev/null)" == PONG ]]; }
redis_pid_on() { redis-cli -h 127.0.0.1 -p "$1" info server 2>/dev/null | tr -d '\r' | sed -n 's/^process_id://p'; }
foreign_pid=""
cleanup() {
    env "${COPY[@]}" bash "$SERVICES" stop >/dev/null 2>&1
    env "${BESIDE[@]}" bash "$SERVICES" stop >/dev/null 2>&1
    env "${OURS[@]}" bash "$SERVICES" stop >/dev/null 2>&1
    if [[ -n "$foreign_pid" && "$(cat "/proc/$foreign_pid/comm" 2>/dev/null)" == redis-server ]]; then
        kill "$foreign_pid"
        for _ in $(seq 1 50); do
            [[ -e "/proc/$foreign_pid" ]] || break
            sleep 0.1
        done
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

env "${OURS[@]}" bash "$SERVICES" start >/dev/null 2>"$WORK/ours.log" || {
    cat "$WORK/ours.log" >&2
    echo "FAIL: the services did not start" >&2
    exit 1
}
ours_pid="$(redis_pid_on $OURS_REDIS)"

mkdir -p "$WORK/foreign" "$WORK/beside/redis" "$WORK/copy/redis"
redis-server --bind 127.0.0.1 --port $FOREIGN_REDIS --save '' --appendonly no --daemonize yes \
    --dir "$WORK/foreign" --pidfile "$WORK/foreign/redis.pid" --logfile "$WORK/foreign/redis.log" \
    >/dev/null
for _ in $(seq 1 50); do
    redis_answers $FOREIGN_REDIS && break
    sleep 0.1
done
redis_answers $FOREIGN_REDIS || {
    echo "FAIL: the Redis started by hand does not answer" >&2
    exit 1
}
foreign_pid="$(cat "$WORK/foreign/redis.pid")"
sleep 0 &
dead=$!
wait $dead
echo $dead >"$WORK/beside/redis/redis.pid"
cp "$WORK/ours/redis/redis.pid" "$WORK/copy/redis/redis.pid"

# check NAME SETTINGS COMMAND STATUS SAYS NOT_ON_STDOUT: runs scripts/services
# COMMAND with the settings of the array named SETTINGS. STATUS is its exit
# status, or "fail" for any but 0; SAYS a pattern its output (stdout or stderr)
# must match; NOT_ON_STDOUT one its stdout must not match. Afterwards both
# Redis servers still run, each the same process as before.
check() {
    local name=$1 command=$3 want=$4 says=$5 not_on_stdout=$6
    local -n settings="$2"
    local out err status
    out="$(env "${settings[@]}" bash "$SERVICES" "$command" 2>"$WORK/err")"
    status=$?
    err="$(cat "$WORK/err")"
    if [[ $want == fail ]]; then
        [[ $status -ne 0 ]] || fail "$name: exited 0"
    else
        [[ $status -eq $want ]] || fail "$name: exited $status, not $want"
    fi
    grep -Eq "$says" <<<"$out"$'\n'"$err" || fail "$name: did not say /$says/: $out $err"
    [[ -z "$not_on_stdout" ]] || ! grep -Eq "$not_on_stdout" <<<"$out" ||
        fail "$name: printed $out"
    [[ "$(redis_pid_on $OURS_REDIS)" == "$ours_pid" ]] || fail "$name: our Redis was shut down"
    [[ "$(redis_pid_on $FOREIGN_REDIS)" == "$foreign_pid" ]] ||
        fail "$name: the other folder's Redis was shut down"
}

check "another Redis, start" BESIDE start fail "taken by another Redis" "export"
check "another Redis, status" BESIDE status 3 "redis: stopped.*another Redis" "redis: running"
check "another Redis, stop" BESIDE stop 0 "Redis \(this data folder\) not running" ""
check "copied redis.pid, start" COPY start fail "redis.pid names a live Redis" "export"
check "copied redis.pid, status" COPY status fail "redis.pid names a live Redis" "redis: running"
check "copied redis.pid, stop" COPY stop fail "redis.pid names a live Redis" ""
check "copied redis.pid, another Redis, stop" COPY_ON_FOREIGN stop fail "redis.pid names a live Redis" ""
# Our own Redis: reused by start, reported by status.
check "ours, start" OURS start 0 "export REDIS_PORT=$OURS_REDIS" ""
check "ours, status" OURS status 0 "redis: running on 127.0.0.1:$OURS_REDIS" ""

# ... and shut down by stop, the other one left running.
env "${OURS[@]}" bash "$SERVICES" stop >/dev/null 2>&1 || fail "stop of ours failed"
! redis_answers $OURS_REDIS || fail "stop of ours left our Redis running"
[[ ! -e "/proc/$ours_pid" ]] || fail "stop of ours left pid $ours_pid running"
[[ "$(redis_pid_on $FOREIGN_REDIS)" == "$foreign_pid" ]] ||
    fail "stop of ours shut the other folder's Redis down"

[[ $failures -eq 0 ]] && echo "services Redis test: passed"
exit $((failures > 0))
