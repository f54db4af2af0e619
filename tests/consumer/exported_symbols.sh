#!/usr/bin/env bash
# Lists the functions a shared library exports and checks them against the
# public headers' declarations: every function declared DIRECTORY_INDEX_API
# is exported, and nothing else is (no data, no internal function, no
# template instance).
#
#   tests/consumer/exported_symbols.sh LIBRARY.so INCLUDE_DIR
#
# Prints the exported list, one name a line; exits 1 naming each difference.
set -euo pipefail
library="$1"
include="$2/directory_index"

# The declared names: the word before the parameter list of each
# declaration that the export mark begins (a declaration may span lines;
# comments and preprocessor lines are left out).
declared="$(sed -E 's#//.*##; /^ *#/d' "$include"/*.h | tr '\n' ' ' |
  grep -oE 'DIRECTORY_INDEX_API [^;{(]*\(' |
  sed -E 's/\($//; s/.*[ *&]//' | sort -u)"
# A function of a public header without the mark would be hidden: every
# declaration at the start of a line carries it (BPTreeMap.h is inline).
unmarked="$(for header in "$include"/*.h; do
  [ "$(basename "$header")" = BPTreeMap.h ] && continue
  grep -HnE '^[A-Za-z_][A-Za-z0-9_ *]*[ *][A-Za-z_][A-Za-z0-9_]*\(' "$header" |
    grep -vE ':(DIRECTORY_INDEX_API|DIRECTORY_INDEX_INT_CONSTANT|typedef|static_assert|struct|enum) ' || true
done)"
if [ -n "$unmarked" ]; then
  echo "exported_symbols: public declarations without DIRECTORY_INDEX_API:"
  echo "$unmarked"
  exit 1
fi
# The exported definitions: C names as they are, C++ names demangled and
# cut before their parameters.
exported="$(nm -D --defined-only -C "$library" | awk '{ $1 = ""; $2 = ""; print }' |
  sed -E 's/^ +//; s/\(.*//' | sort -u)"
echo "$exported"
if [ "$declared" != "$exported" ]; then
  echo "exported_symbols: $library differs from the headers' DIRECTORY_INDEX_API declarations:"
  diff <(echo "$declared") <(echo "$exported") | sed -n 's/^</  declared, not exported:/p; s/^>/  exported, not declared:/p'
  exit 1
fi
echo "exported_symbols: $(echo "$exported" | wc -l) functions, exactly the public headers' own"
