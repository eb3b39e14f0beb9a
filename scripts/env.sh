# Shared by the scripts: where things are, and ccache settings that let the
# build trees share compiled objects.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
jobs=$(nproc)

# configure_tree PRESET DIR: configures the build tree DIR (below the checkout) from
# the CMake preset PRESET, once: again only when its build files are gone.
configure_tree() {
    local preset=$1 dir=$2
    if [ ! -f "$root/$dir/build.ninja" ]; then
        echo "configuring $dir/ (preset $preset)"
        cmake --preset "$preset" -S "$root"
    fi
}
