#!/bin/sh
# Plants include faults and raw file calls in a small tree and expects the
# layering check to name each one, and to pass the same tree once the
# dependency is declared or the call stands in core/platform.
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

# expect_only COUNT PATTERN WHAT: the check says exactly COUNT lines, none of
# them matching the grep PATTERN.
expect_only() {
    out=$(sh "$checker" "$tree/layering.txt" "$tree" 2>&1)
    if [ "$(printf '%s\n' "$out" | wc -l)" -ne "$1" ] || printf '%s\n' "$out" | grep -q -e "$2" -e 'core/platform/'; then
        echo "expected $3 alone, got: $out"
        failures=$((failures + 1))
    fi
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

# Raw file calls: reported outside core/platform, each on its line; a member
# of the same name and a call in core/platform are not.
printf '#pragma once\n' > "$tree/core/b/b.h"
mkdir -p "$tree/core/platform"
cat > "$tree/core/a/a.cpp" <<'SRC'
#include "core/b/b.h"
auto Lock::read() -> int;
int f() { return ::open("x", O_RDONLY); }
void g() { n = ::pread(fd, b, 1, 0); }
void h() { fs::rename(a, b, ec); }
void i() { std::filesystem::rename(a, b); }
SRC
tail -n +2 "$tree/core/a/a.cpp" > "$tree/core/platform/p.cpp"
printf 'module pv_platform core/platform\n' >> "$tree/layering.txt"
expect 1 'core/a/a.cpp:3: calls ::open outside core/platform'
expect 1 'core/a/a.cpp:4: calls ::pread outside core/platform'
expect 1 'core/a/a.cpp:5: calls fs::rename outside core/platform'
expect 1 'core/a/a.cpp:6: calls std::filesystem::rename outside core/platform'
expect_only 4 'a.cpp:2:' 'the four calls of core/a'
rm "$tree/core/a/a.cpp"
expect 0 ''

# Streams and fopen: reported outside core/platform, each on its line; a
# member open() of our own, a comment and the same lines in core/platform are not.
cat > "$tree/core/a/a.cpp" <<'SRC'
#include "core/b/b.h"
void a() { std::ifstream in(path, std::ios::binary); }
void b() { std::ofstream out(path); }
void c() { std::FILE* f = std::fopen(path, "rb"); }
void d() { FILE* f = fopen(path, "rb"); }
int e() { return open(path, O_RDONLY); }
void f() { gate.open(); pipe->open(); }
void open();
// std::ifstream in a comment
void g() { std::fstream both(path); }
void h() { FILE* f = ::fopen(path, "rb"); }
void i() { f = std::freopen(path, "rb", stdin); }
SRC
tail -n +2 "$tree/core/a/a.cpp" > "$tree/core/platform/p.cpp"
expect 1 'core/a/a.cpp:2: opens a file with std::ifstream outside core/platform'
expect 1 'core/a/a.cpp:3: opens a file with std::ofstream outside core/platform'
expect 1 'core/a/a.cpp:4: opens a file with std::fopen outside core/platform'
expect 1 'core/a/a.cpp:5: opens a file with fopen outside core/platform'
expect 1 'core/a/a.cpp:6: opens a file with open outside core/platform'
expect 1 'core/a/a.cpp:10: opens a file with std::fstream outside core/platform'
expect 1 'core/a/a.cpp:11: opens a file with ::fopen outside core/platform'
expect 1 'core/a/a.cpp:12: opens a file with std::freopen outside core/platform'
expect_only 8 'a.cpp:[789]:' 'the eight openers of core/a'
rm "$tree/core/a/a.cpp"
expect 0 ''

# desktop/ keeps the same call rules; its build-time generators do not.
mkdir -p "$tree/desktop/shell/tools"
cat > "$tree/desktop/shell/window.cpp" <<'SRC'
void a() { std::ifstream in(path); }
int b() { return ::open(path, O_RDONLY); }
#include <fstream>
    static auto open(const std::filesystem::path& dir) -> std::unique_ptr<Logger>;
SRC
cp "$tree/desktop/shell/window.cpp" "$tree/desktop/shell/tools/embed.cpp"
expect 1 'desktop/shell/window.cpp:1: opens a file with std::ifstream outside core/platform'
expect 1 'desktop/shell/window.cpp:2: calls ::open outside core/platform'
expect_only 2 'tools/embed.cpp' 'the two calls of desktop/shell/window.cpp'
rm -r "$tree/desktop"
expect 0 ''

# An error handed on unchanged by hand, in each spelling, is named; a mapped
# one, another name's error and the macros' own file are not.
mkdir -p "$tree/core/util"
cat > "$tree/core/a/a.cpp" <<'SRC'
#include "core/b/b.h"
    if (!r) return std::unexpected(r.error());
    if (auto w = write(); !w) return std::unexpected(w.error());
    if (!bytes)
        co_return std::unexpected(std::move(bytes).error());
    if (!x) return std::unexpected(std::move(x.error()));
    if (!r) return std::unexpected(CoreError(r.error()));
    if (!r) return std::unexpected(other.error());
    if (!r) {
        log(r.error());
    }
SRC
printf '        if (!pv_try_result_) \\\n            return std::unexpected(std::move(pv_try_result_).error()); \\\n' > "$tree/core/util/try.h"
expect 1 'core/a/a.cpp:2: passes an error on by hand; PV_TRY says it once'
expect 1 'core/a/a.cpp:3: passes an error on by hand; PV_TRY says it once'
expect 1 'core/a/a.cpp:4: passes an error on by hand; PV_TRY says it once'
expect 1 'core/a/a.cpp:6: passes an error on by hand; PV_TRY says it once'
expect_only 4 'a.cpp:[7-9]:\|a.cpp:1[01]:\|try.h' 'the four hand-written forms of core/a'
rm -r "$tree/core/a/a.cpp" "$tree/core/util"
expect 0 ''

exit $((failures > 0))
