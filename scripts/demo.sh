#!/usr/bin/env bash
# The main job: set up, build, and render the showcase scene standing on a DEM made here.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# make_dem OUT.tif: a 241 x 241 m elevation raster at 1 m cells in UTM zone 33, as a surveyor's
# GeoTIFF would come: flat ground at 250 m in the middle, where the scene stands, rising into
# fractal hills (five octaves of smoothed value noise) all around, with one round hill behind the
# runway for the radar to look at. Written as an ASCII grid, then made a GeoTIFF by GDAL.
make_dem() {
    local out="$1" asc
    asc="$(mktemp --suffix=.asc "${out%.tif}.XXXXXX")"
    awk -v n=241 -v x0=499879.5 -v y0=4999879.5 '
    function fl(v) { return v < 0 && v != int(v) ? int(v) - 1 : int(v) }
    function hash(i, j,   v) { v = sin(i * 127.1 + j * 311.7) * 43758.5453; return v - fl(v) }
    function noise(x, y,   i, j, fx, fy, u, v, a, b) {
        i = fl(x); j = fl(y); fx = x - i; fy = y - j
        u = fx * fx * (3 - 2 * fx); v = fy * fy * (3 - 2 * fy)
        a = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * u
        b = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * u
        return a + (b - a) * v
    }
    function fbm(x, y,   s, amp, f, o) {
        s = 0; amp = 1; f = 1 / 40
        for (o = 0; o < 5; o++) { s += amp * noise(x * f + 100, y * f + 100); amp *= 0.5; f *= 2 }
        return s / 1.9375
    }
    function clamp(v) { return v < 0 ? 0 : (v > 1 ? 1 : v) }
    BEGIN {
        printf "ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize 1\nNODATA_value -9999\n", n, n, x0, y0
        for (r = 0; r < n; r++) {
            line = ""
            for (c = 0; c < n; c++) {
                # metres from the middle of the raster, y north
                x = c - 120; y = 120 - r
                dx = x < -24 ? -24 - x : (x > 12 ? x - 12 : 0)
                dy = y < -16 ? -16 - y : (y > 34 ? y - 34 : 0)
                d = sqrt(dx * dx + dy * dy)
                m = clamp(d / 16); m = m * m * (3 - 2 * m)
                hill = 9 * exp(-((x - 18) ^ 2 + (y - 28) ^ 2) / 80) * clamp(d / 4)
                z = 250 + m * (22 * fbm(x, y) - 6 + 0.08 * d) + hill
                line = line sprintf(c ? " %.2f" : "%.2f", z)
            }
            print line
        }
    }' > "$asc"
    # Written beside the target and renamed, so a failed run leaves no half raster behind.
    gdal_translate -q -a_srs EPSG:32633 -ot Float32 "$asc" "$out.part.tif"
    rm -f "$asc"
    mv -f "$out.part.tif" "$out"
}

if [ -x build/apps/showcase/vrnshowcase ]; then
    mkdir -p out
    terrain=()
    # A scene file of the caller's own replaces the built-in scene, and with it the terrain.
    if [[ " $* " != *" --scene "* ]]; then
        make_dem out/hills.tif
        terrain=(--terrain out/hills.tif)
    fi
    build/apps/showcase/vrnshowcase "${terrain[@]}" --out out/showcase.png "$@"
    echo "demo: the picture is at $root/out/showcase.png"
else
    build/apps/vrnbound/vrnbound "$@"
fi
