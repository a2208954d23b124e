#!/usr/bin/env bash
# Checks every C++ file against .clang-format (Debian's clang-format, which scripts/deps.sh
# installs) and lists those that differ; the generated tables are left as their generators write
# them. Exits 1 when a file differs. To reformat a file: clang-format -i file.
set -euo pipefail
cd "$(dirname "$0")/.."
differ=0
while IFS= read -r file; do
  head -n 1 "$file" | grep -q '^// GENERATED' && continue
  if ! clang-format --style=file "$file" | cmp -s "$file" -; then
    echo "not formatted: $file"
    differ=$((differ + 1))
  fi
done < <(find common analyzer renderer library include design tools tests bench -name '*.cpp' -o -name '*.h' | sort)
if [ "$differ" -ne 0 ]; then
  echo "$differ files differ from .clang-format"
  exit 1
fi
echo "every C++ file follows .clang-format"
