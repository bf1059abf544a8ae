#!/usr/bin/env bash
# The steps of the installed-library tests (tests/install.cmake runs each as
# its own ctest case):
#   installed.sh ldd PROGRAM
#   installed.sh STEP BUILD_DIR SOURCE_DIR ROOT LIBDIR CXX [EXPORTS_FILE]
# STEP is install, headers, symbols, example_pkgconfig, example_cmake,
# example_cmake_static, or server_pkgconfig, server_cmake, server_cmake_static
# (the same builds of the example server), or redis_symbols (libk4redis,
# where it was built: EXPORTS_FILE is then its list);
# ROOT/prefix is the installed tree, ROOT/<step> a step's own folder. Each
# failure says what is wrong on standard error and exits 1.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

step=$1
if [ "$step" = ldd ]; then
    # The dynamic loader maps the C library alone (vdso and the loader itself
    # are no libraries of the program's).
    others=$(ldd "$2" | grep -v -E '^\s*(linux-vdso\.so\.1|libc\.so\.6 =>|/lib[^ ]*/ld-linux[^ ]*\.so\.[0-9]+) ' || true)
    [ -z "$others" ] || fail "$2 loads more than the C library:"$'\n'"$others"
    exit 0
fi

build=$2 source=$3 root=$4 libdir=$5 cxx=$6 exports=${7:-}
prefix=$root/prefix
work=$root/$step

# Lines "k4::NAME" of every name in the export list, sorted.
listed_names() { grep -E '^[A-Za-z_]' "$exports" | sed 's/^/k4::/' | LC_ALL=C sort -u; }

# The names a shared library exports (its version node is no symbol).
exported_names() {
    nm -D --defined-only "$1" | awk '$2 != "A" { print $3 }' | c++filt | sed -e 's/@.*//' -e 's/(.*//' |
        LC_ALL=C sort -u
}

# The names of the (c++) lines of a Debian symbols file.
symbols_file_names() { sed -n 's/^ *([^)]*)"\([^"@(]*\).*/\1/p' "$1" | LC_ALL=C sort -u; }

# A program that needs no Redis cache must not load hiredis.
check_no_hiredis() {
    ! ldd "$1" | grep -q libhiredis || fail "$1 loads hiredis, which only libk4redis's users need"
}

# Where libk4redis is installed, the example server is built with its cache:
# it reads --replay-cache as a Redis address (and refuses TLS, which this
# hiredis lacks) before anything else of its start.
check_server_has_redis() {
    [ -e "$prefix/$libdir/pkgconfig/k4redis.pc" ] || return 0
    local said
    said=$("$1" --keyfile /dev/null --replay-cache rediss://127.0.0.1:1 2>&1 || true)
    [[ "$said" == *"TLS (rediss://) is not available"* ]] ||
        fail "$1 is built without the Redis cache though libk4redis is installed: $said"
}

# The example's binary in `dir` must run on the prefix's libk4.so.0.
check_links_prefix() {
    local program=$1 resolved
    resolved=$(ldd "$program" | awk '$1 == "libk4.so.0" { print $3 }')
    [ "$resolved" = "$prefix/$libdir/libk4.so.0" ] ||
        fail "$program uses libk4.so.0 at '${resolved:-nowhere}', not the installed $prefix/$libdir/libk4.so.0"
}

case $step in
install)
    # Installed at one place and used at another: the package files must
    # find the prefix from where they lie.
    rm -rf "$root"
    mkdir -p "$root"
    cmake --install "$build" --prefix "$root/staged" >"$root/install.log" ||
        fail "cmake --install failed; see $root/install.log"
    mv "$root/staged" "$prefix"
    for f in "$libdir/libk4.so.0" "$libdir/libk4.so" "$libdir/libk4.a" "$libdir/pkgconfig/k4.pc" \
             "$libdir/cmake/K4/K4Config.cmake" "$libdir/cmake/K4/K4ConfigVersion.cmake" \
             include/k4/krb.h include/k4/des.h include/k4/version.h; do
        [ -e "$prefix/$f" ] || fail "the installed tree lacks $f"
    done
    soname=$(readelf -d "$prefix/$libdir/libk4.so.0" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    [ "$soname" = libk4.so.0 ] || fail "libk4's soname is '$soname', not libk4.so.0"
    extra=$(cd "$prefix/include" && find . -type f ! -path './k4/*.h')
    [ -z "$extra" ] || fail "installed beside the public headers: $extra"
    ;;
headers)
    # Each public header alone, in both standards, with every warning an
    # error; and after the host's socket headers in an optimising build,
    # where some of the host's calls are macros.
    mkdir -p "$work"
    count=0
    for header in "$prefix"/include/k4/*.h; do
        name=k4/$(basename "$header")
        for std in c++17 c++20; do
            printf '#include <%s>\n' "$name" >"$work/alone.cpp"
            printf '#include <sys/socket.h>\n#include <netinet/in.h>\n#include <arpa/inet.h>\n#include <%s>\n' \
                   "$name" >"$work/after_host.cpp"
            for unit in alone after_host; do
                "$cxx" -std=$std -O2 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" \
                       "$work/$unit.cpp" 2>"$work/errors" ||
                    fail "<$name> does not compile ($unit, $std):"$'\n'"$(cat "$work/$unit.cpp" "$work/errors")"
            done
        done
        count=$((count + 1))
    done
    [ "$count" -gt 0 ] || fail "no header under $prefix/include/k4"
    # A program that says `using namespace k4;` beside the host's headers:
    # the library's calls stay usable unqualified; the records whose names
    # the host has too (timeval, timezone, the socket records) are named
    # k4:: or :: (platform.h says so).
    cat >"$work/using.cpp" <<'EOF'
#include <sys/time.h>
#include <k4/krb.h>
using namespace k4;
int main()
{
    ::timeval host{};
    k4::timeval own{};
    char realm[REALM_SZ];
    return ::gettimeofday(&host, nullptr) + gettimeofday(&own, nullptr) + krb_get_lrealm(realm, 1);
}
EOF
    "$cxx" -std=c++17 -O2 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" "$work/using.cpp" \
        2>"$work/errors" || fail "using namespace k4 after <sys/time.h> does not compile:"$'\n'"$(cat "$work/errors")"
    ;;
symbols)
    mkdir -p "$work"
    listed_names >"$work/listed"
    # What the shared library exports (the version node K4_0 is no symbol).
    exported_names "$prefix/$libdir/libk4.so.0" >"$work/exported"
    extra=$(LC_ALL=C comm -13 "$work/listed" "$work/exported")
    missing=$(LC_ALL=C comm -23 "$work/listed" "$work/exported")
    [ -z "$extra" ] || fail "libk4.so exports names outside $exports:"$'\n'"$extra"
    [ -z "$missing" ] || fail "libk4.so does not export these names of $exports:"$'\n'"$missing"

    # The Debian symbols file names the same calls and variables.
    symbols_file=$source/debian/libk4-0.symbols
    symbols_file_names "$symbols_file" >"$work/debian"
    [ -s "$work/debian" ] || fail "no (c++) symbol lines in $symbols_file"
    differ=$(LC_ALL=C comm -3 "$work/listed" "$work/debian")
    [ -z "$differ" ] ||
        fail "$symbols_file and $exports differ (left: only in the list; right: only in the symbols file):"$'\n'"$differ"

    # A call the installed headers declare but the list leaves out would
    # compile in a program and then fail to link: no global of the library
    # outside the list may be named in those headers (comments aside).
    sed 's|//.*||' "$prefix"/include/k4/*.h | grep -oE '[A-Za-z_][A-Za-z_0-9]*' | LC_ALL=C sort -u \
        >"$work/header_words"
    nm --defined-only -g "$prefix/$libdir/libk4.a" 2>/dev/null | awk 'NF == 3 && $2 ~ /[TDBR]/ { print $3 }' |
        c++filt | sed -n 's/^k4::\([A-Za-z_0-9]*\).*/\1/p' | LC_ALL=C sort -u >"$work/archive"
    hidden=$(sed 's/^k4:://' "$work/listed" | LC_ALL=C comm -13 - "$work/archive" |
             LC_ALL=C comm -12 - "$work/header_words")
    [ -z "$hidden" ] || fail "declared in the installed headers but not exported (add them to $exports):"$'\n'"$hidden"

    # Every listed name is declared by the installed headers and links.
    {
        for header in "$prefix"/include/k4/*.h; do printf '#include <k4/%s>\n' "$(basename "$header")"; done
        printf 'template <class T> static bool seen(T *p) { return p != nullptr; }\nint main()\n{\n    bool all = true;\n'
        sed 's/^/    all = all \&\& seen(\&/; s/$/);/' "$work/listed"
        printf '    return all ? 0 : 1;\n}\n'
    } >"$work/every_name.cpp"
    "$cxx" -std=c++17 -I"$prefix/include" "$work/every_name.cpp" -o "$work/every_name" \
           -L"$prefix/$libdir" -lk4 -Wl,-rpath,"$prefix/$libdir" 2>"$work/errors" ||
        fail "a program naming every listed name does not build against the prefix:"$'\n'"$(cat "$work/errors")"
    "$work/every_name" || fail "$work/every_name found a listed name null"
    ;;
example_pkgconfig | server_pkgconfig)
    example=k4-hello
    [ "$step" = server_pkgconfig ] && example=k4-hello-server
    rm -rf "$work"
    mkdir -p "$work"
    (cd "$work" && PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" make -s -f "$source/examples/$example/Makefile" \
        CXX="$cxx" CXXFLAGS="-O2 -Wall -Wextra -Werror" LDFLAGS="-Wl,-rpath,$prefix/$libdir") >"$work/build.log" 2>&1 ||
        fail "examples/$example does not build through pkg-config:"$'\n'"$(cat "$work/build.log")"
    check_links_prefix "$work/$example"
    if [ "$example" = k4-hello ]; then check_no_hiredis "$work/$example"; else check_server_has_redis "$work/$example"; fi
    ;;
example_cmake | example_cmake_static | server_cmake | server_cmake_static)
    example=k4-hello
    case $step in server_*) example=k4-hello-server ;; esac
    static=OFF
    case $step in *_static) static=ON ;; esac
    rm -rf "$work"
    { cmake -S "$source/examples/$example" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" -DK4_HELLO_STATIC=$static \
            -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" &&
      cmake --build "$work"; } >"$root/$step.log" 2>&1 ||
        fail "examples/$example does not build through find_package(K4) (K4_HELLO_STATIC=$static):"$'\n'"$(cat "$root/$step.log")"
    if [ "$static" = ON ]; then
        ! ldd "$work/$example" | grep -q libk4 || fail "$work/$example, linked with K4::k4_static, loads libk4"
    else
        check_links_prefix "$work/$example"
    fi
    if [ "$example" = k4-hello ]; then check_no_hiredis "$work/$example"; else check_server_has_redis "$work/$example"; fi
    ;;
redis_symbols)
    # libk4redis beside libk4: its files, and exactly its list exported, which
    # the Debian symbols file names too.
    for f in "$libdir/libk4redis.so.0" "$libdir/libk4redis.so" "$libdir/libk4redis.a" "$libdir/pkgconfig/k4redis.pc" \
             "$libdir/cmake/K4/K4RedisTargets.cmake" include/k4/redis_cache.h; do
        [ -e "$prefix/$f" ] || fail "the installed tree lacks $f"
    done
    mkdir -p "$work"
    listed_names >"$work/listed"
    exported_names "$prefix/$libdir/libk4redis.so.0" >"$work/exported"
    differ=$(LC_ALL=C comm -3 "$work/listed" "$work/exported")
    [ -z "$differ" ] || fail "libk4redis.so and $exports differ (left: only in the list; right: only exported):"$'\n'"$differ"
    symbols_file=$source/debian/libk4redis0.symbols
    differ=$(symbols_file_names "$symbols_file" | LC_ALL=C comm -3 "$work/listed" -)
    [ -z "$differ" ] ||
        fail "$symbols_file and $exports differ (left: only in the list; right: only in the symbols file):"$'\n'"$differ"
    ;;
*)
    fail "unknown step $step"
    ;;
esac
