#!/bin/sh
# The package's postinst and postrm (the build installs this file as both): once the receipt
# printers' udev rule (70-halvik-tessaro.rules) has been installed or removed, udev reads its
# rules again and applies them to the receipt printer devices already present, so that the user
# at the till gets (or loses) access without plugging them again.
#
# Only where udev runs for this system: not when the package goes into another root
# (DPKG_ROOT), in a chroot or in a container, nor without udev's control socket. Nothing here
# ever fails the installation or the removal.
set -e

udev_runs() {
    [ -z "${DPKG_ROOT:-}" ] || return 1
    command -v udevadm > /dev/null 2>&1 || return 1
    [ -S /run/udev/control ] || return 1
    # ischroot answers 0 only when it is sure of a chroot.
    if command -v ischroot > /dev/null 2>&1 && ischroot; then
        return 1
    fi
    if command -v systemd-detect-virt > /dev/null 2>&1 && systemd-detect-virt --container --quiet; then
        return 1
    fi
    return 0
}

refresh_printer_devices() {
    udev_runs || return 0
    udevadm control --reload-rules || return 0
    udevadm trigger --action=change \
        --subsystem-match=usbmisc --subsystem-match=printer --subsystem-match=tty \
        --sysname-match='lp[0-9]*' --sysname-match='ttyUSB[0-9]*' \
        --sysname-match='ttyACM[0-9]*' --sysname-match='ttyS[0-9]*' || true
}

case "${1:-}" in
configure | abort-upgrade | remove | abort-install | disappear)
    refresh_printer_devices
    ;;
esac

exit 0
