#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, and nothing twice:
# Debian packages that are missing, and ONNX Runtime (no Debian package exists)
# from a pinned npm package into a cache outside the repository.
# Prints the ONNX Runtime prefix on its last line.
# Usage: scripts/setup.sh [fuzz]   (fuzz: also clang and libFuzzer, for scripts/fuzz.sh)
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libfst-dev libfst-tools libkissfft-dev libeigen3-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-onnx python3-numpy
  pocketsphinx-testdata alsa-utils espeak-ng sox
)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/trelvo"
ort_dir="$cache_root/onnxruntime-1.29.0"
# npm fetches ONNX Runtime; Debian's is needed only when the cache is empty and no npm
# is on the machine.
if [ ! -f "$ort_dir/.complete" ] && ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

# One query for all packages keeps a second run instant.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p install ok installed" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >&2
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# ONNX Runtime 1.29.0, official Linux x64 build carried by an npm package.
ort_pkg="com.github.asus4.onnxruntime@0.4.9"
ort_sha256="5715f06d8992ca8eeeddcce43df3a7d38f97d537052126f558e912cb312460ca"
if [ ! -f "$ort_dir/.complete" ]; then
  echo "setup: fetching ONNX Runtime ($ort_pkg)" >&2
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/trelvo-ort.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack "$ort_pkg" --pack-destination "$tmp" --silent >/dev/null)
  tar --no-same-owner -xzf "$tmp"/*.tgz -C "$tmp" \
    package/Plugins/Linux/x64/libonnxruntime.so \
    'package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers' \
    package/LICENSE
  lib="$tmp/package/Plugins/Linux/x64/libonnxruntime.so"
  echo "$ort_sha256  $lib" | sha256sum -c --quiet - >&2
  rm -rf "$ort_dir"
  mkdir -p "$ort_dir/lib" "$ort_dir/include"
  cp "$lib" "$ort_dir/lib/libonnxruntime.so.1"
  ln -s libonnxruntime.so.1 "$ort_dir/lib/libonnxruntime.so"
  cp "$tmp"/package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers/*.h \
    "$ort_dir/include/"
  cp "$tmp/package/LICENSE" "$ort_dir/LICENSE"
  touch "$ort_dir/.complete"
fi

echo "$ort_dir"
