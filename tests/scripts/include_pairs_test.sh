#!/usr/bin/env bash
# No two units of the tree include each other, in either direction: a unit is a
# .cpp with its .hpp (host/data/geometry.cpp and .hpp are one). Such a pair
# means neither can be read, built or tested without the other; what both
# need belongs below both.
set -uo pipefail

cd "$1"
edges="$(mktemp)"
trap 'rm -f "$edges"' EXIT
git ls-files '*.cpp' '*.hpp' | while read -r file; do
    from="${file%.*}"
    sed -n 's/^#include "\([^"]*\)\.[ch]pp"$/\1/p' "$file" | while read -r to; do
        [[ "$to" != "$from" ]] && echo "$from $to"
    done
done | sort -u >"$edges"

pairs="$(awk '{ edge[$1 " " $2] = 1 } END {
    for (e in edge) { split(e, u, " "); if (u[1] < u[2] && (u[2] " " u[1]) in edge) print u[1] " <-> " u[2] }
}' "$edges")"
if [[ -n "$pairs" ]]; then
    echo "FAIL: units that include each other:" >&2
    echo "$pairs" >&2
    exit 1
fi
echo "include pairs test: passed ($(wc -l <"$edges") include edges between units)"
