#!/usr/bin/env bash
# Builds the module on the simulated board and runs every test:
#   - the native tests of the measurement, under ctest;
#   - the Python suite under pytest, with Debian's python3;
#   - the same suite under unittest on each CPython that pyenv holds, each
#     against a module built for that interpreter. An interpreter that is not
#     installed is reported and skipped.
# Ends with one line counting the suites; exits non-zero if any failed.
set -u
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1

pythons=(2.7 3.6 3.7 3.8 3.9 3.10 3.11 3.12 3.13)
jobs=$(nproc)
passed=0 failed=0 skipped=0
failures=()

suite() {  # suite NAME COMMAND...
    echo
    echo "=== $1"
    if "${@:2}"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        failures+=("$1")
    fi
}

build() {  # build DIR PYTHON [cmake options...]
    cmake -S . -B "$1" -DPython_EXECUTABLE="$2" "${@:3}" >"$1.configure.log" 2>&1 \
        && cmake --build "$1" -j "$jobs" >"$1.build.log" 2>&1 \
        || { mkdir -p "$(dirname "$1")"; cat "$1.configure.log" "$1.build.log" 2>/dev/null; return 1; }
}

native() {
    build build/sim /usr/bin/python3 -DHYGROLET_GPIO=sim && (cd build/sim && ctest -j 8 --output-on-failure)
}

python_suite_pytest() {  # python_suite_pytest BUILD_DIR
    PYTHONPATH="$1" /usr/bin/python3 -m pytest -v -p no:cacheprovider tests/python
}

# The module built as for libbcm2835, against the library's own header, with
# the simulated board standing in for the library's binary.
through_libbcm2835_interface() {
    build build/bcm2835-sim /usr/bin/python3 -DHYGROLET_GPIO=bcm2835 -DBUILD_TESTING=OFF \
        -DBCM2835_INCLUDE_DIR=/usr/include -DBCM2835_LIBRARY="$PWD/build/sim/libhygrolet_sim.so" \
        && python_suite_pytest build/bcm2835-sim
}

python_suite_unittest() {  # python_suite_unittest VERSION INTERPRETER
    build "build/py$1" "$2" -DHYGROLET_GPIO=sim -DBUILD_TESTING=OFF \
        && PYTHONPATH="build/py$1" "$2" -m unittest discover -v -s tests/python
}

mkdir -p build
suite "native tests (ctest)" native
suite "Python suite, pytest, Debian $(/usr/bin/python3 --version 2>&1)" python_suite_pytest build/sim
suite "Python suite, pytest, built against libbcm2835's header" through_libbcm2835_interface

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

echo
[ ${#failures[@]} -eq 0 ] || printf 'failed: %s\n' "${failures[@]}"
echo "suites: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
