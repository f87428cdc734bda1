#!/usr/bin/env bash
# The hook units are linked into the probe image only: tessera carries no
# symbol of theirs and no hook table, tessera_probe carries the table.
#   check-hooks.sh <tessera> <tessera_probe>
set -euo pipefail
image=$1 probe=$2
fail() { echo "$*" >&2; exit 1; }
if hooks=$(nm "$image" | grep -E 'km_hook'); then fail "$image carries hook symbols: $hooks"; fi
nm "$probe" | grep -E ' km_hook_table$' >/dev/null || fail "$probe has no km_hook_table"
echo "hooks only in $(basename "$probe")"
