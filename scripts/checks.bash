# shellcheck shell=bash
# Sourced by the check scripts: named checks that are counted, and their conditions.
#
#   check "what is checked" COMMAND [ARGUMENTS...]   counts COMMAND's success or failure
#   finish_checks                                     prints the count; fails when a check failed

passed=0
failed=0
check() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $what" >&2
    fi
}
equals() { [ "$1" = "$2" ] || { echo "  got '$1', expected '$2'" >&2; return 1; }; }
matches() { [[ $1 =~ $2 ]] || { echo "  '$1' does not match '$2'" >&2; return 1; }; }

finish_checks() {
    echo "$(basename "$0"): $passed passed, $failed failed"
    ((failed == 0))
}
