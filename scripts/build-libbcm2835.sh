#!/usr/bin/env bash
# Builds libbcm2835 as a position-independent static archive from Debian's
# source package, so that it can be linked into the Python module:
#   OUT/libbcm2835.a and OUT/include/bcm2835.h
# The source index is fetched with a private apt configuration, derived from
# this machine's own package sources; the machine's apt state is not touched.
set -eu
out=$(realpath -m "${1:?usage: build-libbcm2835.sh OUT}")
[ -f "$out/libbcm2835.a" ] && [ -f "$out/include/bcm2835.h" ] && exit 0

apt_dir="$out/apt"
rm -rf "$apt_dir" && mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] && { grep -E '^deb ' "$f" | sed 's/^deb /deb-src /' >"$apt_dir/sources/$(basename "$f" .list)-src.list" || true; }
done
apt_options=(
    -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$apt_dir/sources"
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache"
)
apt-get "${apt_options[@]}" -qq update
(cd "$apt_dir" && apt-get "${apt_options[@]}" -qq source bcm2835 >/dev/null 2>&1)
source_dir=$(ls -d "$apt_dir"/bcm2835-*/src | head -n 1)

mkdir -p "$out/include"
cc -O2 -fPIC -c "$source_dir/bcm2835.c" -o "$out/bcm2835.o"
ar rcs "$out/libbcm2835.a" "$out/bcm2835.o"
cp "$source_dir/bcm2835.h" "$out/include/"
echo "built $out/libbcm2835.a from $(basename "$(dirname "$source_dir")")"
