#!/bin/sh
# Plants include faults in a small tree and expects the layering check to name
# each one, and to pass the same tree once the dependency is declared.
set -u
checker=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

mkdir -p "$tree/core/a" "$tree/core/b" "$tree/core/c"
printf '#pragma once\n' > "$tree/core/b/b.h"
printf '#pragma once\n' > "$tree/core/c/c.h"
cat > "$tree/core/a/a.cpp" <<'SRC'
#include "core/a/a.h"
#include "core/b/b.h"
SRC
printf '#pragma once\n#include "core/c/c.h"\n' > "$tree/core/a/a.h"

manifest() {
    {
        printf 'module pv_a core/a\nsource pv_a core/a/a.cpp\n'
        printf 'module pv_b core/b\nmodule pv_c core/c\n'
        for dep in "$@"; do printf 'dep pv_a %s\n' "$dep"; done
    } > "$tree/layering.txt"
}

# expect STATUS TEXT: the check exits with STATUS and, for a fault, says TEXT.
expect() {
    out=$(sh "$checker" "$tree/layering.txt" "$tree" 2>&1)
    status=$?
    if [ "$status" -ne "$1" ] || ! printf '%s\n' "$out" | grep -qF -- "$2"; then
        echo "expected status $1 and \"$2\", got $status: $out"
        failures=$((failures + 1))
    fi
}

manifest pv_c
expect 1 'core/a/a.cpp:2: includes core/b/b.h of pv_b, which pv_a does not depend on'
manifest pv_b
expect 1 'core/a/a.h:2: includes core/c/c.h of pv_c, which pv_a does not depend on'
manifest pv_b pv_c
expect 0 ''

printf '#include <gtk/gtk.h>\n' >> "$tree/core/a/a.cpp"
expect 1 'core/a/a.cpp:3: core must not include the toolkit, the web view or desktop/'
printf '#include "core/b/b.h"\n' > "$tree/core/a/a.cpp"
printf '#include "desktop/shell/window.h"\n' >> "$tree/core/b/b.h"
expect 1 'core/b/b.h:2: core must not include the toolkit, the web view or desktop/'

exit $((failures > 0))
