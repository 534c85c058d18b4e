#!/usr/bin/env bash
# The Debian package (debian/), built and installed as on a board:
#   package-test.sh [amd64] [arm64] [armhf]      (default: all three)
# amd64: dpkg-buildpackage (source and binaries) on this machine and lintian,
#   which must find no error; the packages are then installed in a fresh
#   bookworm root of apt, systemd and ca-certificates alone.
# arm64, armhf: dpkg-buildpackage -b in a throwaway overlay of the ARM suites'
#   root filesystem (scripts/arm-rootfs.sh), under qemu-user, once; the
#   packages are then installed in a second, fresh overlay of it. The cached
#   roots are never written to. The roots named run at the same time: a
#   build under emulation leaves a processor idle half of its time.
# In each root: `apt-get install ./*.deb` pulls the dependencies; hygrolet
# --version, hygrolet-diagnose --help and --version, `import hygrolet` and the
# command's MQTT and Prometheus modules run; the gpio group, the password file
# (empty, 0600, root's), the conffile, the udev rule, the man pages and the
# unit, hygrolet.service (not enabled), are there, with the earlier units'
# names, hygrolet-mqtt.service and hygrolet-exporter.service, as its aliases,
# and systemd-analyze verify finds nothing to say of it; `apt-get purge
# --autoremove` then leaves no file that was not there before. Ends with one
# line per root.
# Needs root (mount, chroot, mmdebstrap; through sudo if need be) and, for
# ARM, binfmt_misc. Works in build/package-test/ARCH/; the compiler's work
# under emulation is kept in ~/.cache/hygrolet/ccache-package-ARCH for the
# next run.
set -u
cd "$(dirname "$0")/.." || exit 1

if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "package-test.sh: needs root (mount, chroot, mmdebstrap)"; exit 1; }
    # Away from a terminal (in the background of test-all.sh), sudo may not ask.
    ask=
    [ -t 0 ] || ask=--non-interactive
    exec sudo $ask HYGROLET_CACHE="${HYGROLET_CACHE:-$HOME/.cache/hygrolet}" "$0" "$@"
fi
work=$PWD/build/package-test
cache=${HYGROLET_CACHE:-$HOME/.cache/hygrolet}
version=$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' python/hygrolet_fleet/__init__.py)
packages=(hygrolet python3-hygrolet)
# What a board lacks until the package is installed: apt must pull them.
pulled=(python3-paho-mqtt python3-prometheus-client)
# The fresh amd64 root (scripts/arm-rootfs.sh): systemd, as on a board, for
# the unit; ca-certificates, which apt recommends: were it missing, the
# install would bring it (python3.11 recommends it too) and the purge keep it.
fresh_root_packages=systemd,ca-certificates
unit=hygrolet.service
# The earlier units' names: symlinks to it beside it, which systemd takes as
# its aliases, so that enabling either runs the one unit.
aliases=(hygrolet-mqtt.service hygrolet-exporter.service)
clean_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive)

arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(amd64 arm64 armhf)
for arch in "${arches[@]}"; do
    case $arch in
        amd64) ;;
        arm64 | armhf) binfmt=$(scripts/arm-binfmt.sh) || { echo "package-test.sh: $binfmt"; exit 1; } ;;
        *) echo "usage: $0 [amd64] [arm64] [armhf]" >&2; exit 2 ;;
    esac
done

unmount_all() {  # whatever a run left mounted in these roots' folders, deepest first
    local arch
    for arch in "${arches[@]}"; do
        awk -v w="$work/$arch/" 'index($2, w) == 1 { print $2 }' /proc/mounts | sort -r |
            while read -r m; do umount -l "$m" 2>/dev/null; done
    done
}
unmount_all
for arch in "${arches[@]}"; do
    rm -rf "${work:?}/$arch" && mkdir -p "$work/$arch" || exit 1
done
trap unmount_all EXIT
trap 'exit 130' INT TERM

# The checkout's files as git sees them (tracked or not ignored, and present).
copy_tree() {  # copy_tree DEST
    mkdir -p "$1" &&
        git ls-files -z -co --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
            tar --null -T - -cf - | tar -xf - -C "$1"
}

overlay() {  # overlay LOWER DIR: DIR/root, LOWER as it is, writes going to DIR/upper
    mkdir -p "$2/upper" "$2/work" "$2/root" &&
        mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/upper,workdir=$2/work" "$2/root" &&
        mount -t proc proc "$2/root/proc" &&
        mount --rbind /dev "$2/root/dev" && mount --make-rslave "$2/root/dev"
}

drop_overlay() {  # drop_overlay DIR
    umount -R "$1/root" && rm -rf "$1"
}

in_root() {  # in_root ROOT [VAR=VALUE...] COMMAND...
    local root=$1
    shift
    chroot "$root" "${clean_env[@]}" "$@"
}

installed() {  # installed ROOT: the names of the packages installed there
    dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }'
}

# Every path of a root, but what the kernel or a boot makes (/proc, /dev,
# /sys, /run, a tmpfs on a board), apt's and dpkg's logs and caches, the caches
# that ldconfig and man-db make when a library or a man page is installed, and
# the backups the shadow tools make of the account files when postinst adds
# the gpio group (which stays on purge, as Debian's system groups do).
snapshot() {  # snapshot ROOT
    (cd "$1" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run \
        -o -path ./var/log -o -path ./var/cache/apt -o -path ./var/lib/apt/lists -o -path ./var/cache/man \) \
        -prune -o -print) |
        grep -v -x -E '\./etc/(passwd|group|shadow|gshadow)-|\./var/cache/ldconfig/aux-cache|\./var/cache/debconf/[a-z]+\.dat-old|\./var/lib/dpkg/[a-z]+-old' |
        sort
}

# A lane's progress: each step done is said with the lane's time, and goes
# into its summary line.
done_steps=()
step_done() {  # step_done TEXT
    echo "[$arch $((SECONDS - start)) s] $1"
    done_steps+=("$1")
}
fail() {  # fail TEXT: why the lane stops
    echo "[$arch $((SECONDS - start)) s] FAILED: $1"
    failure=$1
    return 1
}

# The checks on an installed root, run inside it (python3 is the root's).
checks_inside='
set -e
test "$(hygrolet --version)" = "hygrolet $1"
hygrolet-diagnose --help >/dev/null
test "$(hygrolet-diagnose --version)" = "hygrolet-diagnose $1"
python3 -c "import hygrolet, hygrolet_fleet.outputs.mqtt_publisher, hygrolet_fleet.outputs.metrics; hygrolet.read"
test -f /usr/lib/python3/dist-packages/hygrolet-stubs/__init__.pyi
getent group gpio >/dev/null
test "$(stat -c "%a %U %G %s" /etc/hygrolet/mqtt-password)" = "600 root root 0"
dpkg-query -W -f="\${Conffiles}" hygrolet | grep -q "^ /etc/hygrolet/hygrolet.conf "
test -f /lib/udev/rules.d/60-hygrolet-gpio.rules
test -f /usr/share/man/man1/hygrolet.1.gz
test -f /usr/share/man/man1/hygrolet-diagnose.1.gz
'

# Installs the packages from DEBS in a fresh overlay of ROOT, checks them,
# purges them, and compares the root's files before and after.
install_test() {  # install_test ROOT DEBS
    local dir=$work/$arch/install t p alias said new
    local r=$dir/root log=$work/$arch/install.log
    overlay "$1" "$dir" || { fail "no overlay of $1"; return; }
    in_root "$r" apt-get update -qq >"$log" 2>&1 || { cat "$log"; fail "apt-get update"; return; }
    snapshot "$r" >"$work/$arch/files-before"
    installed "$r" >"$work/$arch/packages-before"
    mkdir -p "$r/tmp/hygrolet-debs"
    for p in "${packages[@]}"; do
        cp "$2/${p}_${version}_$arch.deb" "$r/tmp/hygrolet-debs/" || { fail "no ${p}_${version}_$arch.deb"; return; }
    done

    t=$SECONDS
    in_root "$r" sh -c 'cd /tmp/hygrolet-debs && apt-get install -y ./*.deb' >>"$log" 2>&1 ||
        { tail -n 30 "$log"; fail "apt-get install ./*.deb"; return; }
    installed "$r" >"$work/$arch/packages-installed"
    new=$(comm -13 "$work/$arch/packages-before" "$work/$arch/packages-installed")
    for p in "${packages[@]}" "${pulled[@]}"; do
        grep -q -x "$p" <<<"$new" || { fail "apt-get install ./*.deb did not install $p"; return; }
    done
    echo "installed: $(tr '\n' ' ' <<<"$new")"
    step_done "apt-get install ./*.deb $((SECONDS - t)) s ($(wc -l <<<"$new") packages)"

    in_root "$r" sh -c "$checks_inside" sh "$version" || { fail "a check in the root (set -e: the line after the last that passed)"; return; }
    said=$(systemctl --root="$r" is-enabled "$unit")
    [ "$said" = disabled ] || { fail "$unit is $said, not disabled"; return; }
    for alias in "${aliases[@]}"; do
        said=$(readlink "$r/lib/systemd/system/$alias")
        [ "$said" = "$unit" ] || { fail "/lib/systemd/system/$alias links to '$said', not to $unit"; return; }
        said=$(systemctl --root="$r" is-enabled "$alias")
        [ "$said" = alias ] || { fail "$alias is $said, not an alias of $unit"; return; }
    done
    # The unit as systemd loads it from the root: its syntax, the command it
    # runs, the units it names (the man page is checked above). A key or a
    # value it cannot use it only reports, exiting 0: any word from it fails
    # the check.
    said=$(systemd-analyze verify --root="$r" --man=no "$unit" 2>&1) && [ -z "$said" ] ||
        { echo "$said"; fail "systemd-analyze verify"; return; }
    step_done "checks passed"

    t=$SECONDS
    # Twice: apt's first pass keeps what the packages it removes recommended.
    { in_root "$r" apt-get purge -y --autoremove "${packages[@]}" &&
        in_root "$r" apt-get autoremove -y --purge; } >>"$log" 2>&1 || { tail -n 30 "$log"; fail "apt-get purge"; return; }
    rm -rf "$r/tmp/hygrolet-debs"
    in_root "$r" apt-get clean
    snapshot "$r" >"$work/$arch/files-after"
    if ! diff "$work/$arch/files-before" "$work/$arch/files-after"; then
        fail "after apt-get purge --autoremove, the root's files differ from before the install (>: left behind)"
        return
    fi
    drop_overlay "$dir"
    step_done "apt-get purge --autoremove $((SECONDS - t)) s, nothing left behind"
}

build_amd64() {
    local t=$SECONDS tags status=0
    copy_tree "$work/amd64/src" || { fail "copying the tree"; return; }
    (cd "$work/amd64/src" && "${clean_env[@]}" dpkg-buildpackage -us -uc -jauto) >"$work/amd64/build.log" 2>&1 ||
        { tail -n 40 "$work/amd64/build.log"; fail "dpkg-buildpackage"; return; }
    step_done "dpkg-buildpackage $((SECONDS - t)) s"
    tags=$(lintian --fail-on error --display-info --pedantic "$work/amd64/hygrolet_${version}_amd64.changes" 2>&1 |
        grep -v -x 'running with root privileges is not recommended!') || status=$?
    [ -z "$tags" ] || printf '%s\n' "$tags"
    [ "$status" -eq 0 ] || { fail "lintian"; return; }
    step_done "lintian: $(grep -c '^E: ' <<<"$tags") errors, $(grep -c '^W: ' <<<"$tags") warnings, $(grep -c -E '^[IP]: ' <<<"$tags") notes"
}

build_arm() {
    local dir=$work/$arch/build t=$SECONDS root
    local r=$dir/root log=$work/$arch/build.log
    root=$(scripts/arm-rootfs.sh "$arch") || { fail "no $arch root filesystem"; return; }
    overlay "$root" "$dir" || { fail "no overlay of $root"; return; }
    copy_tree "$r/build/hygrolet" || { fail "copying the tree"; return; }
    if ! in_root "$r" sh -c 'cd /build/hygrolet && dpkg-checkbuilddeps' 2>"$log"; then
        # The cached root should hold them all (scripts/arm-rootfs.sh): this
        # costs a minute under emulation.
        echo "the $arch root lacks build dependencies: $(cat "$log")"
        in_root "$r" sh -c 'apt-get update -qq && cd /build/hygrolet && apt-get build-dep -y ./' >>"$log" 2>&1 ||
            { tail -n 30 "$log"; fail "apt-get build-dep"; return; }
    fi
    mkdir -p "$cache/ccache-package-$arch" "$r/ccache"
    mount --bind "$cache/ccache-package-$arch" "$r/ccache" || { fail "no ccache folder"; return; }
    # As on a board, but for the clean of a tree just copied (15 s under
    # emulation; the amd64 build runs it) and the debug symbols' packages.
    in_root "$r" CCACHE_DIR=/ccache CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache \
        DEB_BUILD_OPTIONS=noautodbgsym sh -c 'cd /build/hygrolet && dpkg-buildpackage -b -us -uc -jauto --no-pre-clean' \
        >>"$log" 2>&1 || { tail -n 40 "$log"; fail "dpkg-buildpackage"; return; }
    cp "$r"/build/*.deb "$work/$arch/" && drop_overlay "$dir" || { fail "copying the packages out"; return; }
    step_done "dpkg-buildpackage -b under qemu-user $((SECONDS - t)) s"
}

lane() {  # lane ARCH: build, install, check, purge; its summary line in $work/ARCH/summary
    arch=$1 start=$SECONDS failure=
    local status=0 steps=
    if [ "$arch" = amd64 ]; then
        build_amd64 && install_test "$(scripts/arm-rootfs.sh amd64 "$fresh_root_packages")" "$work/amd64" || status=1
    else
        build_arm && install_test "$(scripts/arm-rootfs.sh "$arch")" "$work/$arch" || status=1
    fi
    [ ${#done_steps[@]} -eq 0 ] || steps=$(printf '; %s' "${done_steps[@]}")
    if [ $status -eq 0 ]; then
        echo "package $version on $arch: PASS in $((SECONDS - start)) s: ${steps#; }" >"$work/$arch/summary"
    else
        echo "package $version on $arch: FAIL in $((SECONDS - start)) s: ${failure:-see above}${steps:+ (after$steps)}" \
            >"$work/$arch/summary"
    fi
    return $status
}

lanes=()
for arch in "${arches[@]}"; do
    lane "$arch" >"$work/$arch/lane.log" 2>&1 &
    lanes+=($!)
done
status=0
for i in "${!arches[@]}"; do
    wait "${lanes[$i]}" || status=1
    echo "--- ${arches[$i]}"
    cat "$work/${arches[$i]}/lane.log"
done
echo
for arch in "${arches[@]}"; do
    cat "$work/$arch/summary"
done
exit $status
