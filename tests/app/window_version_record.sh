#!/usr/bin/env bash
# The built window program carries the version record where standard tools read it.
set -euo pipefail
binary=$1
record=$(readelf -p .parlan_version "$binary")
expected=(
  "CompanyName=Tobel Soft"
  "FileDescription=Tobel Parlan 1.0 - Server"
  "FileVersion=1.0.0.0"
  "ProductName=Tobel Parlan 1.0"
  "ProductVersion=1.0.0.0"
  "FileFlagsMask=0x3F"
  "StringBlock=041904E3"
  "Translation=0x0419,0x04E3"
)
status=0
for entry in "${expected[@]}"; do
  if ! grep -qF -- "]  $entry" <<<"$record"; then
    echo "missing from .parlan_version: $entry" >&2
    status=1
  fi
done
exit $status
