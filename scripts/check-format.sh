#!/usr/bin/env bash
# Checks that every C++ file of the tree is formatted as the checked-in .clang-format
# says (clang-format-14, the version the tree was formatted with). Lists the files that
# differ and exits 1 when there are any. `scripts/check-format.sh --fix` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=${CLANG_FORMAT:-clang-format-14}
command -v "$fmt" >/dev/null || { echo "$fmt is not installed (scripts/install-deps.sh)"; exit 1; }
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' 2>/dev/null || find src tests bench tools -name '*.cpp' -o -name '*.h')
if [ "${1:-}" = "--fix" ]; then
    "$fmt" -i "${files[@]}"
    exit 0
fi
differ=0
for f in "${files[@]}"; do
    if ! "$fmt" "$f" | cmp -s - "$f"; then
        echo "not formatted: $f"
        differ=$((differ + 1))
    fi
done
if [ "$differ" -gt 0 ]; then
    echo "$differ file(s) differ from .clang-format; scripts/check-format.sh --fix formats them"
    exit 1
fi
