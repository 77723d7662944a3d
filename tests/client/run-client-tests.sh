#!/usr/bin/env bash
# Runs node test files of the map client against a korvu-server of their own.
#
#   run-client-tests.sh [--browser] <korvu-server> <artifact folder> <test file>...
#
# Installs the npm packages when node_modules is missing, starts the private
# services, loads the small demo into korvu_test if it is not there, starts the
# server on a free loopback port (Redis database 7 for its cache), runs the
# tests with node's test runner, stops the server and exits with node's status.
# --browser: the tests need chromium; exit 77 (skipped) when it is missing.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
SKIPPED=77

needs_browser=false
if [[ "${1:-}" == --browser ]]; then
    needs_browser=true
    shift
fi
[[ $# -ge 3 ]] || {
    echo "usage: $0 [--browser] <korvu-server> <artifact folder> <test file>..." >&2
    exit 2
}
server_bin="$1" artifacts="$2"
shift 2

export KORVU_CHROMIUM="${KORVU_CHROMIUM:-/usr/bin/chromium}"
if $needs_browser && [[ ! -x "$KORVU_CHROMIUM" ]]; then
    echo "client tests: skipped, no chromium at $KORVU_CHROMIUM" >&2
    exit "$SKIPPED"
fi
[[ -x "$server_bin" ]] || {
    echo "client tests: no korvu-server at $server_bin" >&2
    exit 1
}
mkdir -p "$artifacts"

# npm writes node_modules/.package-lock.json last, so a broken install retries.
# The lock keeps two tests started together from installing at once.
if [[ ! -f "$HERE/node_modules/.package-lock.json" ]]; then
    (
        flock 9
        if [[ ! -f "$HERE/node_modules/.package-lock.json" ]]; then
            echo "client tests: npm ci" >&2
            (cd "$HERE" && npm ci --no-audit --no-fund --loglevel=error)
        fi
    ) 9>"$artifacts/npm-install.lock"
fi

services="$(bash "$ROOT/scripts/services" start)"
eval "$services"
bash "$ROOT/scripts/demo" small korvu_test --if-missing
export PGDATABASE=korvu_test REDIS_DB=7

server_log="$artifacts/korvu-server.log"
server_pid=""
stop_server() {
    if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid"
        wait "$server_pid" || true
    fi
}
trap stop_server EXIT

# Port 0: the server takes a free port and names it in its first line. It runs
# in the artifact folder so that no .env of a developer's tree is read.
(cd "$artifacts" && exec env KORVU_HOST=127.0.0.1 KORVU_PORT=0 "$server_bin") >"$server_log" 2>&1 &
server_pid=$!
url=""
for _ in $(seq 1 200); do
    url="$(grep -o -m1 'listening on http://[0-9.]*:[0-9]*' "$server_log" | cut -d' ' -f3 || true)"
    [[ -n "$url" ]] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ -z "$url" ]]; then
    echo "client tests: korvu-server did not start; its log:" >&2
    cat "$server_log" >&2
    exit 1
fi
echo "client tests: korvu-server at $url" >&2

status=0
(cd "$HERE" && KORVU_URL="$url" CLIENT_ARTIFACT_DIR="$artifacts" \
    node --test --test-concurrency=1 --test-reporter=tap "$@") || status=$?
if [[ $status -ne 0 ]]; then
    echo "client tests: last lines of the korvu-server log:" >&2
    tail -n 40 "$server_log" >&2
fi
exit "$status"
