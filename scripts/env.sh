# Shared by the scripts: where things are, and ccache settings that let the
# build trees share compiled objects.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
jobs=$(nproc)

# configure_tree PRESET: configures a build tree once (again only when its cache is gone)
configure_tree() {
    local preset=$1 dir=$2
    [ -f "$root/$dir/build.ninja" ] || cmake --preset "$preset" -S "$root" >/dev/null
}
