#!/usr/bin/env bash
# Builds the module every way it can be built and runs every test:
#   - on the simulated board: the native tests under ctest, the Python suite
#     under pytest with Debian's python3, the hygrolet command's suite (with
#     a Mosquitto broker and a Prometheus scrape), the same suite built against
#     libbcm2835's own header, and under unittest on each CPython that pyenv
#     holds (an interpreter that is not installed is reported and skipped);
#     a short soak of the publisher and the exporter (scripts/soak.sh);
#   - for real boards, on this machine without a GPIO block: the automatic
#     choice of GPIO layer, the real libbcm2835, and `pip install`;
#   - the native tests under ASan and UBSan, the threaded ones under TSan,
#     the Python suite under valgrind
#     memcheck, and a minute each of fuzzing readDHT (from the committed
#     corpus), the decoding of phase records and of edge events, and of
#     frames' answers through the kernel's model of edge events;
#   - on ARM under emulation: the hygsim build, the native tests and the
#     Python suite in Debian bookworm root filesystems for arm64 and armhf
#     (qemu-user), an ARMv6 compile for the Pi 1 and Zero, and an emulated
#     Raspberry Pi 3 (QEMU raspi3b) booting Debian's arm64 kernel. Their root
#     filesystems and kernel are made or fetched in the background while the
#     other suites run, and cached in ~/.cache/hygrolet;
#   - the Debian package (scripts/package-test.sh): built here and checked by
#     lintian, built in the arm64 and armhf roots, and installed, checked and
#     purged in each of those and in a fresh amd64 root; then its services
#     under systemd as PID 1, in their own sandbox (scripts/service-check.sh);
#   - the Home Assistant app's image, built and run (scripts/app-check.sh).
# Ends with one line counting the suites; exits non-zero if any failed.
set -u
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1

pythons=(2.7 3.6 3.7 3.8 3.9 3.10 3.11 3.12 3.13)
# The lines' lock files of this checkout's tests, apart from any other's.
export HYGROLET_LOCK_DIR="$PWD/build/locks"
mkdir -p "$HYGROLET_LOCK_DIR"
debian_python=/usr/bin/python3
jobs=$(nproc)
passed=0 failed=0 skipped=0
failures=()

suite() {  # suite NAME COMMAND...
    echo
    echo "=== $1"
    local start=$SECONDS
    if "${@:2}"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        failures+=("$1")
    fi
    echo "--- $((SECONDS - start)) s"
}

build() {  # build DIR PYTHON [cmake options...]
    if cmake -S . -B "$1" -DPython_EXECUTABLE="$2" "${@:3}" >"$1.configure.log" 2>&1 &&
        cmake --build "$1" -j "$jobs" >"$1.build.log" 2>&1; then
        grep 'GPIO layer:' "$1.configure.log"
    else
        cat "$1.configure.log" "$1.build.log" 2>/dev/null
        return 1
    fi
}

pytest_in() {  # pytest_in MODULE_DIR TEST_DIR [PYTEST OPTIONS...]
    PYTHONPATH="$1" "$debian_python" -m pytest -v -p no:cacheprovider "${@:3}" "$2"
}

native() {
    build build/hygsim "$debian_python" -DHYGROLET_GPIO=hygsim &&
        (cd build/hygsim && ctest -j 8 --output-on-failure)
}

# Built as for libbcm2835, against the library's own header, with the
# simulated board standing in for the library's binary, and for the clock.
# Built so, the module takes the board to be a BCM2835 with its 54 lines, as
# libbcm2835 can say nothing else: the test of a Raspberry Pi 5's 28 does not
# apply.
sim_behind_libbcm2835_header() {
    build build/bcm2835-hygsim "$debian_python" -DHYGROLET_GPIO=bcm2835 -DHYGROLET_CLOCK=hygsim -DBUILD_TESTING=OFF \
        -DBCM2835_INCLUDE_DIR=/usr/include -DBCM2835_LIBRARY="$PWD/build/hygsim/libhygsim.so" &&
        pytest_in build/bcm2835-hygsim tests/python/hygsim -k "not pi5_header"
}

# The default choice. Debian's libbcm2835 is a static archive built without
# -fPIC, so the built-in layer must be chosen, and say why.
auto_layer() {
    build build/auto "$debian_python" &&
        grep -q 'GPIO layer: built-in register layer (.*not built with -fPIC)' build/auto.configure.log &&
        (cd build/auto && ctest --output-on-failure) &&
        pytest_in build/auto tests/python/board
}

real_libbcm2835() {
    scripts/build-libbcm2835.sh build/libbcm2835 &&
        build build/bcm2835 "$debian_python" -DHYGROLET_GPIO=bcm2835 \
            -DBCM2835_LIBRARY="$PWD/build/libbcm2835/libbcm2835.a" \
            -DBCM2835_INCLUDE_DIR="$PWD/build/libbcm2835/include" &&
        (cd build/bcm2835 && ctest --output-on-failure) &&
        pytest_in build/bcm2835 tests/python/board
}

# The diagnostic command, installed with the module: no GPIO block here.
diagnose_off_board() {
    local status=0
    "$1" 22 4 || status=$?
    echo "$1 22 4: exit status $status"
    [ "$status" -eq 3 ]
}

# The hygrolet command, installed with the module: no GPIO block here.
command_off_board() {
    local status=0
    "$1" read 22 4 || status=$?
    echo "$1 read 22 4: exit status $status"
    [ "$status" -eq 3 ]
}

# The hygrolet command on the simulated board: its reads, a real Mosquitto
# broker on a loopback port, the Prometheus exporter scraped over HTTP, and
# the module's type information under mypy.
fleet() {
    PYTHONPATH=build/hygsim:python:tests/python/fleet:tests/python/hygsim \
        "$debian_python" -m pytest -v -p no:cacheprovider tests/python/fleet
}

# The type information, as installed: mypy in the virtual environment finds
# the module's stubs and the command's package, and catches a misuse of each.
types_installed() {  # types_installed VENV
    printf '%s\n' 'import hygrolet' 'from hygrolet_fleet.sensors import parse_sensor' \
        'reading = hygrolet.read(22, pin=4)' 'key: int = parse_sensor("22:4").key' >"$1/misuse.py"
    local said
    said=$(cd "$1" && bin/python -m mypy --strict --no-incremental --cache-dir /dev/null misuse.py)
    echo "$said"
    grep -q 'Unexpected keyword argument "pin" for "read"' <<<"$said" &&
        grep -q 'Incompatible types in assignment (expression has type "str", variable has type "int")' <<<"$said"
}

pip_install() {
    rm -rf build/venv &&
        "$debian_python" -m venv --system-site-packages build/venv &&
        build/venv/bin/pip install --no-build-isolation --no-index . >build/pip.log 2>&1 &&
        tail -n 1 build/pip.log &&
        (cd build/venv && bin/python -m pytest -v -p no:cacheprovider ../../tests/python/board) &&
        diagnose_off_board build/venv/bin/hygrolet-diagnose &&
        command_off_board build/venv/bin/hygrolet &&
        types_installed build/venv
    local status=$?
    [ $status -eq 0 ] || cat build/pip.log
    return $status
}

sanitizers=(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

native_sanitized() {
    build build/asan "$debian_python" -DHYGROLET_GPIO=hygsim \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_CXX_FLAGS="${sanitizers[*]}" -DCMAKE_EXE_LINKER_FLAGS="${sanitizers[*]}" \
        -DCMAKE_SHARED_LINKER_FLAGS="${sanitizers[*]}" &&
        (cd build/asan && ctest -j 8 --output-on-failure -E '^module_')
}

# The threaded native tests, and the character-device source's, under ThreadSanitizer.
native_threads_tsan() {
    local tsan=(-fsanitize=thread -fno-omit-frame-pointer)
    build build/tsan "$debian_python" -DHYGROLET_GPIO=hygsim \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_CXX_FLAGS="${tsan[*]}" -DCMAKE_EXE_LINKER_FLAGS="${tsan[*]}" \
        -DCMAKE_SHARED_LINKER_FLAGS="${tsan[*]}" &&
        (cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j 4 --output-on-failure -R 'Locked\.|SimChip|KernelFault|SourceChoice|ChipLines')
}

# CPython's own allocator is switched off so that memcheck sees every block.
python_under_valgrind() {
    HYGROLET_UNDER_VALGRIND=1 \
    PYTHONPATH=build/hygsim PYTHONMALLOC=malloc valgrind --quiet --error-exitcode=99 \
        --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
        "$debian_python" -m pytest -v -p no:cacheprovider tests/python/hygsim
}

fuzz_seconds=${HYGROLET_FUZZ_SECONDS:-60}

fuzz_one() {  # fuzz_one NAME [SEED_CORPUS]
    rm -rf "build/fuzz-$1" && mkdir -p "build/fuzz-$1" &&
        echo "--- $1" &&
        "build/fuzz/fuzz/$1" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
            "build/fuzz-$1" "${@:2}" 2>&1 | grep -E '^(stat::|Done |==|SUMMARY)'
    return "${PIPESTATUS[0]}"
}

fuzz() {
    build build/fuzz "$debian_python" -DHYGROLET_GPIO=hygsim -DHYGROLET_FUZZ=ON -DBUILD_TESTING=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ &&
        fuzz_one read_fuzzer fuzz/corpus && fuzz_one decode_fuzzer &&
        fuzz_one edges_fuzzer && fuzz_one edges_property_fuzzer fuzz/kernel_corpus
}

python_suite_unittest() {  # python_suite_unittest VERSION INTERPRETER
    build "build/py$1" "$2" -DHYGROLET_GPIO=hygsim -DBUILD_TESTING=OFF &&
        PYTHONPATH="build/py$1" "$2" -m unittest discover -v -s tests/python/hygsim
}

# Whether this machine can run the ARM suites: root (mmdebstrap, chroot) and
# binfmt_misc (qemu-user); else the reason.
arm_unable= arm_preparing=
if [ "$(id -u)" -ne 0 ]; then
    arm_unable="not root"
else
    arm_unable=$(scripts/arm-binfmt.sh) && arm_unable=
fi

# Root filesystems and kernel: downloading and unpacking, mostly waiting.
prepare_arm() {
    scripts/arm-rootfs.sh arm64 && scripts/arm-rootfs.sh armhf && scripts/board-kernel.sh
}

arm_ready() {
    [ -n "$arm_preparing" ] || return 0
    wait "$arm_preparing"
    cat build/arm-prepare.log
    arm_preparing=
}

arm_suite() {  # arm_suite ARCH
    arm_ready
    local status=0
    scripts/in-arm-rootfs.sh "$1" scripts/hygsim-suite.sh || status=$?
    return $status
}

armv6() {
    scripts/in-arm-rootfs.sh armhf scripts/armv6-check.sh
}

# The Debian package (scripts/package-test.sh) is tested on amd64 in the
# background from the start, beside suites that leave a processor idle much of
# their time. In the ARM roots it runs last, alone: its builds under emulation
# take both processors for minutes, and timing tests beside them fail.
declare -A package_testing
package_test_start() {  # package_test_start NAME ARCH...
    scripts/package-test.sh "${@:2}" >"build/package-test-$1.log" 2>&1 &
    package_testing[$1]=$!
}

package_result() {  # package_result NAME: the output of that background test
    local status=0
    wait "${package_testing[$1]}" || status=$?
    cat "build/package-test-$1.log"
    return $status
}

arm_or_skip() {  # arm_or_skip NAME FUNCTION [ARGS...]
    if [ -n "$arm_unable" ]; then
        echo
        echo "=== $1: skipped: $arm_unable"
        skipped=$((skipped + 1))
    else
        suite "$@"
    fi
}

mkdir -p build
if [ -z "$arm_unable" ]; then
    prepare_arm >build/arm-prepare.log 2>&1 &
    arm_preparing=$!
fi
package_test_start amd64 amd64
suite "native tests on the simulated board (ctest)" native
suite "Python suite, pytest, Debian $("$debian_python" --version 2>&1)" pytest_in build/hygsim tests/python/hygsim
suite "Python suite, pytest, built against libbcm2835's header" sim_behind_libbcm2835_header
suite "the hygrolet command: read, watch, MQTT, exporter, types (pytest, Debian python3)" fleet
suite "soak, short form: MQTT publisher and exporter, 50,000 readings, broker restarts, silent sensors, scrapes" \
    scripts/soak.sh --readings 50000 --restart-every 5000
suite "automatic GPIO layer, no GPIO block here" auto_layer
suite "real libbcm2835 built with -fPIC, no GPIO block here" real_libbcm2835
suite "pip install into a fresh virtual environment" pip_install
suite "native tests under AddressSanitizer and UndefinedBehaviorSanitizer (clang)" native_sanitized
suite "threaded native tests and the character-device source under ThreadSanitizer (clang)" native_threads_tsan
suite "Python suite under valgrind memcheck" python_under_valgrind
suite "fuzzing readDHT, the decoding of phase records and of edge events, and of answers through the kernel model, ${fuzz_seconds} s each (libFuzzer, ASan, UBSan)" fuzz

arm_or_skip "arm64 under emulation (qemu-user, Debian bookworm): hygsim build, native tests, Python suite" arm_suite arm64
arm_or_skip "armhf under emulation (qemu-user, Debian bookworm): hygsim build, native tests, Python suite" arm_suite armhf
arm_or_skip "ARMv6 (Pi 1, Zero): compiled for -march=armv6+fp, fences are CP15 barriers" armv6
arm_or_skip "emulated Raspberry Pi 3 (QEMU raspi3b, Debian's arm64 kernel)" scripts/emulated-board.sh

pyenv_root=${PYENV_ROOT:-$HOME/.pyenv}
for v in "${pythons[@]}"; do
    interpreter=$(ls -d "$pyenv_root"/versions/"$v".*/bin/python"$v" 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$interpreter" ]; then
        echo
        echo "=== Python suite, unittest, CPython $v: not installed, skipped"
        skipped=$((skipped + 1))
        continue
    fi
    suite "Python suite, unittest, CPython $v" python_suite_unittest "$v" "$interpreter"
done

suite "Debian package on amd64: dpkg-buildpackage, lintian, install, check and purge in a fresh bookworm root" package_result amd64
suite "the services under systemd as PID 1 (systemd-nspawn), the amd64 package on an emulated Raspberry Pi 4's device tree" \
    scripts/service-check.sh
suite "the Home Assistant app's image: built from ha-app/Dockerfile (buildah), run with a stand-in Supervisor and Mosquitto" \
    scripts/app-check.sh
[ -n "$arm_unable" ] || package_test_start arm arm64 armhf
arm_or_skip "Debian package on arm64 and armhf (qemu-user, Debian bookworm): dpkg-buildpackage, install, check and purge" package_result arm

echo
[ ${#failures[@]} -eq 0 ] || printf 'failed: %s\n' "${failures[@]}"
echo "suites: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
