#!/usr/bin/env bash
# Lets this machine run arm64 and armhf programs through qemu-user: mounts
# binfmt_misc and registers qemu-user-static's handlers where they are
# missing. Exits 0 when both run, else 1 with the reason on stdout.
set -u
handlers=/proc/sys/fs/binfmt_misc
registered() { [ -e "$handlers/qemu-aarch64" ] && [ -e "$handlers/qemu-arm" ]; }
if ! registered; then
    [ "$(id -u)" -eq 0 ] || { echo "not root: cannot register binfmt_misc"; exit 1; }
    [ -e "$handlers/register" ] || mount -t binfmt_misc binfmt_misc "$handlers" 2>/dev/null ||
        { echo "binfmt_misc cannot be mounted here"; exit 1; }
    update-binfmts --enable >/dev/null 2>&1
    registered || { echo "qemu-user-static's handlers did not register"; exit 1; }
fi
