# shellcheck shell=bash
# Sourced by the scripts, from the top of the checkout: the service address each build directory
# is configured for. A script configures its build for the address it needs, every time, so that
# no other script's earlier configuration decides what it builds.

# The bundled demo service's address: SERVICE_BASE_URL's default, what the demo and the tests use.
readonly demo_service_url=http://127.0.0.1:8470

# The SERVICE_BASE_URL that DIR is configured for; empty when DIR is not configured.
configured_url() {
    sed -n 's/^SERVICE_BASE_URL:STRING=//p' "$1/CMakeCache.txt" 2>/dev/null
}

# Configures the build in DIR for the service at URL, whatever DIR was configured for before.
#   configure_build DIR URL [cmake arguments...]
configure_build() {
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DSERVICE_BASE_URL=$2" "${@:3}"
}

# The last line of a script's configure-only mode: the build directory it would build in (and,
# on standard error, the address that directory is configured for).
report_build_dir() {
    echo "Build directory $1: configured for $(configured_url "$1")" >&2
    echo "$1"
}

# True when URL's host is this machine: a loopback address (127.0.0.0/8, [::1]) or localhost.
is_loopback_url() {
    local host=${1#*://}
    host=${host%%/*}
    host=${host##*@}
    if [[ $host == \[* ]]; then
        host=${host%%]*}
        host=${host#[}
    else
        host=${host%%:*}
    fi
    host=${host,,}
    [[ $host == localhost || $host == ::1 || $host =~ ^127\.[0-9]+\.[0-9]+\.[0-9]+$ ]]
}
