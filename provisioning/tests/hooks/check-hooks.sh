#!/usr/bin/env bash
# The hook unit is linked into the probe image only: kest carries no
# symbol of it, kest_probe defines the hook.
#   check-hooks.sh <kest> <kest_probe>
set -euo pipefail
image=$1 probe=$2
fail() { echo "$*" >&2; exit 1; }
if hooks=$(nm "$image" | grep -E ' [Tt] kest_test_hook$'); then fail "$image carries the hook: $hooks"; fi
nm "$probe" | grep -E ' [Tt] kest_test_hook$' >/dev/null || fail "$probe has no kest_test_hook"
echo "hooks only in $(basename "$probe")"
