#!/usr/bin/env bash
# Checks what a guest shared object shows the loader.
#   check-elf.sh library <file> [sanitized]  exports basalt_entry only; no writable data
#   check-elf.sh image <file>                exports nothing; no dependency on basalt
set -euo pipefail
kind=$1 file=$2 sanitized=${3:-0}
exports=$(nm -D --defined-only "$file" | awk '{print $3}' | sort | tr '\n' ' ')
needed=$(readelf -d "$file" | awk '/NEEDED/ {print $5}' | tr -d '[]' | tr '\n' ' ')
fail() { echo "$file: $*" >&2; exit 1; }
case "$kind" in
library)
  [ "$exports" = "basalt_entry " ] || fail "exports [$exports], want only basalt_entry"
  if [ "$sanitized" != 1 ]; then
    if readelf -S -W "$file" | awk '{print $2}' | grep -qxE '\.data|\.bss'; then
      fail "has writable .data or .bss"
    fi
  fi
  ;;
image)
  [ -z "$exports" ] || fail "exports [$exports], want nothing"
  case " $needed " in *basalt*) fail "depends on basalt: $needed" ;; esac
  ;;
*) fail "unknown kind $kind" ;;
esac
echo "$file: ok (exports [${exports% }], needs [${needed% }])"
