#!/bin/sh
# Builds the module on hygsim with this machine's compiler and Debian's
# python3, refuses any compiler warning, and runs the native tests and the
# Python suite. The emulated ARM suites run it inside their root filesystems.
cd "$(dirname "$0")/.." || exit 1
export HYGROLET_LOCK_DIR="$PWD/build/locks"
mkdir -p "$HYGROLET_LOCK_DIR"
echo "$(uname -m), $(g++ --version | head -n 1), $(python3 --version)"
# Under emulation compiling is most of the time: ccache keeps it for the next run.
launcher=
command -v ccache >/dev/null && launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
if ! { cmake -S . -B build/hygsim -DHYGROLET_GPIO=hygsim -DPython_EXECUTABLE=/usr/bin/python3 $launcher \
        >build/configure.log 2>&1 && cmake --build build/hygsim -j "$(nproc)" >build/build.log 2>&1; }; then
    cat build/configure.log build/build.log
    exit 1
fi
if grep 'warning:' build/build.log; then
    echo "the build has warnings"
    exit 1
fi
echo "built without warnings"
(cd build/hygsim && ctest -j 4 --output-on-failure) >build/ctest.log 2>&1
ctest_status=$?
[ $ctest_status -eq 0 ] && tail -n 3 build/ctest.log || cat build/ctest.log
PYTHONPATH=build/hygsim python3 -m pytest -v -p no:cacheprovider tests/python/hygsim || exit 1
exit $ctest_status
