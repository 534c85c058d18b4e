#!/bin/sh
# The Raspberry Pi 1 and Zero have an ARMv6 core, for which Debian has no
# hard-float userland. Compiles the routine, the register layer, the
# diagnostic command and the Python module for it with arm-linux-gnueabihf-g++
# (run inside the armhf root filesystem, for its Python headers), refuses any
# warning, and checks that the register fences are ARMv6's CP15 barrier: dmb
# is an ARMv7 instruction, undefined on an ARMv6 core.
cd "$(dirname "$0")/.." || exit 1
dir=build/armv6
mkdir -p "$dir"
flags="-march=armv6+fp -marm"
echo "$(arm-linux-gnueabihf-g++ --version | head -n 1), $flags"
launcher=
command -v ccache >/dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
if ! { cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=arm-linux-gnueabihf-g++ -DCMAKE_CXX_FLAGS="$flags" $launcher \
        -DHYGROLET_GPIO=builtin -DBUILD_TESTING=OFF -DPython_EXECUTABLE=/usr/bin/python3 \
        >"$dir.configure.log" 2>&1 &&
        cmake --build "$dir" -j "$(nproc)" --target hygrolet hygrolet-diagnose >"$dir.build.log" 2>&1; }; then
    cat "$dir.configure.log" "$dir.build.log"
    exit 1
fi
grep 'warning:' "$dir.build.log" && { echo "the ARMv6 build has warnings"; exit 1; }
echo "built without warnings"

# The register layer's objects, and everything else built.
layer=$(find "$dir/gpio/builtin" -name '*registers.cpp.o')
all=$(find "$dir" -name '*.o')
barriers=$(objdump -d $layer | grep -c 'mcr.*15, 0, .*, cr7, cr10, {5}')
dmbs=$(objdump -d $all | grep -c '\<dmb\>')
echo "register layer: $barriers CP15 barriers (mcr p15, 0, Rt, c7, c10, 5); dmb in all objects: $dmbs"
[ "$barriers" -gt 0 ] && [ "$dmbs" -eq 0 ]
