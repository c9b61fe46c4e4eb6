# Shared by scripts/run, scripts/test and scripts/bench: where builds go and how ccache behaves.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc)}"
# Precompiled headers are cached only with these sloppiness settings.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1

# configure_build DIR [cmake options...]
configure_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

# The build scripts/run starts the program from; scripts/cloud-server builds its admin tool there
# too, with the same options, so neither reconfigures the other's tree.
RELEASE_BUILD="$ROOT/build/release"
configure_release() {
  configure_build "$RELEASE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFQ_BUILD_TESTS=OFF -DFQ_BUILD_BENCH=OFF
}
