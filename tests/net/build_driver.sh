# shellcheck shell=bash
# Builds a measuring driver of tests/net/measure/ against the core library of
# build/ (make build); sourced by the measuring scripts and benchmarks.
#
#   build_driver SRC OUT [PKG...]   PKG: pkg-config names beyond the core's

build_driver_net=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_driver_root=$(cd "$build_driver_net/../.." && pwd)

build_driver() {
    local source=$1 output=$2
    shift 2
    # shellcheck disable=SC2046  # pkg-config's flags are words
    c++ -O2 -std=c++20 -DBOOST_ASIO_NO_DEPRECATED -I"$build_driver_root/src" \
        -I"$build_driver_root/build/generated" -I"$build_driver_net" \
        "$source" "$build_driver_root/build/libquorvel_core.a" \
        $(pkg-config --cflags --libs libsodium libbrotlidec libbrotlienc glib-2.0 libcares "$@") -lpthread \
        -o "$output"
}
