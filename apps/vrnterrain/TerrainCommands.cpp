/*
 * Builds a terrain database from an elevation raster, and holds the process-wide choice between
 * world coordinates and longitude/latitude for points given as arguments. The calls for that
 * choice depend on their order: parseCoordinateFlags records the flag and removes it from the
 * arguments, chooseCoordinates combines it with the loaded scene, and toWorld and toPrinted then
 * convert by the result. The state lives in two file-level variables without locking. runBuild
 * uses none of it and passes its options on to the database builder as one string.
 */
#include "TerrainCommands.h"

#include <Loomwork/Executor.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/ref_ptr.h>
#include <vrnDB/Options.h>
#include <vrnDB/TerrainDatabase.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace vrnterrain
{

namespace
{

constexpr double DEGREES = 3.14159265358979323846 / 180.0;

// NONE leaves the decision to the scene: longitude/latitude on an ellipsoid, world coordinates
// otherwise.
enum class Flag
{
    NONE,
    XYZ,
    LONLAT
};

Flag s_flag = Flag::NONE;
// Null means that points pass through unconverted. The counted reference keeps the ellipsoid alive
// even if the scene is released first.
vrn::ref_ptr<const vrn::EllipsoidModel> s_ellipsoid; // set when points are longitude/latitude

const char* const buildUsage =
    "Usage: vrnterrain build DEM OUTDIR [--band N] [--imagery FILE] [--tile-size N]\n"
    "\n"
    "Writes the terrain database of the elevation raster DEM as native scene files:\n"
    "OUTDIR/root.vrns and its tiles beside it, named relative to each other. OUTDIR\n"
    "must not exist; it appears only once complete.\n";

class ProgressBar
{
public:
    explicit ProgressBar(bool shown) : _shown(shown) {}
    ~ProgressBar()
    {
        if (_shown && _drawn) std::fputc('\n', stderr);
    }

    // Skips calls that leave the percentage unchanged, except the last, so that the final tile
    // count is shown. A total of 0 returns before the division. With 50 of 200 tiles, percent is
    // 25 and 10 of the 40 cells are filled.
    void update(std::uint64_t done, std::uint64_t total)
    {
        if (!_shown || total == 0) return;
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == _percent && done != total) return;
        _percent = percent;
        const int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%% %llu/%llu tiles", filled,
                     "########################################", width - filled, "", percent,
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
        std::fflush(stderr);
        _drawn = true;
    }

private:
    bool _shown;
    bool _drawn = false;
    int _percent = -1;
};

} // namespace

// Returns 2 for bad arguments, 1 when the build itself fails and 0 on success.
int runBuild(int argc, char** argv)
{
    std::string dem, out, options;
    // One more than the pool's default, because one is subtracted again when the pool is made;
    // without --threads the pool so gets its default size.
    unsigned long threads = Loomwork::ThreadPool::defaultThreadCount() + 1;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Appends "key=value" to the option string, separated by a space, and moves i past the
        // value so that the loop does not take it for a path. The value is not checked here.
        auto value = [&](const char* key) -> bool
        {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "vrnterrain: %s needs a value (try --help)\n", arg.c_str());
                return false;
            }
            options += std::string(options.empty() ? "" : " ") + key + "=" + argv[++i];
            return true;
        };
        if (arg == "--band")
        {
            if (!value(vrnDB::TerrainOptions::BAND)) return 2;
        }
        else if (arg == "--imagery")
        {
            if (!value(vrnDB::TerrainOptions::IMAGERY)) return 2;
        }
        else if (arg == "--tile-size")
        {
            if (!value(vrnDB::TerrainOptions::TILE_SIZE)) return 2;
        }
        else if (arg == "--geoid")
        {
            if (!value(vrnDB::TerrainOptions::GEOID)) return 2;
        }
        else if (arg == "--threads")
        {
            char* end = nullptr;
            threads = i + 1 < argc ? std::strtoul(argv[i + 1], &end, 10) : 0;
            // Covers a missing value, text without digits, trailing characters and values out of
            // range. strtoul accepts a minus sign and wraps, so "-1" becomes a huge number and
            // fails the upper limit.
            if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || threads < 1 || threads > 1024)
            {
                std::fprintf(stderr, "vrnterrain: --threads needs a number from 1 to 1024 (try --help)\n");
                return 2;
            }
            ++i;
        }
        else if (!arg.empty() && arg[0] == '-')
        {
            std::fprintf(stderr, "vrnterrain: unknown option '%s' for build (try --help)\n", arg.c_str());
            return 2;
        }
        else if (dem.empty())
            dem = arg;
        else if (out.empty())
            out = arg;
        else
        {
            std::fprintf(stderr, "vrnterrain: build takes one DEM and one OUTDIR (try --help)\n%s",
                         buildUsage);
            return 2;
        }
    }
    if (dem.empty() || out.empty())
    {
        std::fprintf(stderr, "vrnterrain: build needs a DEM and an OUTDIR (try --help)\n");
        return 2;
    }
    std::error_code ec;
    // symlink_status looks at the name itself and does not follow a link, so a link whose target
    // is gone also counts as existing.
    if (std::filesystem::exists(std::filesystem::symlink_status(out, ec)))
    {
        std::fprintf(stderr, "vrnterrain: '%s' already exists; give a new folder\n", out.c_str());
        return 2;
    }

    vrn::ref_ptr<vrnDB::Options> readerOptions = new vrnDB::Options(options);
    const auto start = std::chrono::steady_clock::now();
    vrnDB::TerrainBuildResult result;
    {
        // The inner block ends the life of the bar before the result is examined, so its closing
        // newline comes ahead of any message. The pool lasts for the whole build.
        Loomwork::ThreadPool pool(static_cast<unsigned>(threads - 1));
        ProgressBar bar(::isatty(STDERR_FILENO) == 1);
        result = vrnDB::buildTerrainDatabase(
            dem, out, readerOptions.get(),
            [&bar](std::uint64_t done, std::uint64_t total) { bar.update(done, total); }, &pool);
    }
    if (!result.success)
    {
        std::fprintf(stderr, "vrnterrain: %s\n", result.message.c_str());
        // A bad option or folder name is the caller's; an unreadable raster or an output that
        // cannot be written is 1.
        return result.failure == vrnDB::TerrainBuildResult::BAD_ARGUMENT ? 2 : 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Megabytes are decimal: 2500000 bytes print as 2.5 MB.
    std::printf("built %s: %llu tiles in %llu files, %.1f MB, %.1f s\n", out.c_str(),
                static_cast<unsigned long long>(result.tiles), static_cast<unsigned long long>(result.files),
                result.bytes / 1e6, seconds);
    return 0;
}

// Removes the flags wherever they stand and closes the gaps in place: vrnterrain los --xyz FILE
// becomes three arguments. Repeating the same flag is accepted. When both kinds appear it returns
// false with argc unchanged and argv possibly already shifted.
bool parseCoordinateFlags(int& argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        const bool xyz = std::strcmp(argv[i], "--xyz") == 0;
        const bool lonlat = std::strcmp(argv[i], "--lonlat") == 0;
        if (!xyz && !lonlat)
        {
            // kept never exceeds i, so this overwrites only entries that have been read.
            argv[kept++] = argv[i];
            continue;
        }
        const Flag flag = xyz ? Flag::XYZ : Flag::LONLAT;
        if (s_flag != Flag::NONE && s_flag != flag)
        {
            std::fprintf(stderr, "vrnterrain: --xyz and --lonlat exclude each other (try --help)\n");
            return false;
        }
        s_flag = flag;
    }
    argc = kept;
    // Restores the null pointer that ends an argument list, now at its new length.
    argv[argc] = nullptr;
    return true;
}

// Looks for the ellipsoid on the root node only. --lonlat without one is refused, and --xyz drops
// an ellipsoid that is there. On failure the previous choice stays in force.
bool chooseCoordinates(vrn::Node* scene)
{
    const auto* csn = dynamic_cast<const vrn::CoordinateSystemNode*>(scene);
    const vrn::EllipsoidModel* ellipsoid = csn ? csn->getEllipsoidModel() : nullptr;
    if (s_flag == Flag::LONLAT && !ellipsoid)
    {
        std::fprintf(stderr, "vrnterrain: --lonlat needs a world on an ellipsoid; this scene is flat\n");
        return false;
    }
    // With no flag given, the scene's ellipsoid is taken if it has one, and null otherwise.
    s_ellipsoid = s_flag == Flag::XYZ ? nullptr : ellipsoid;
    return true;
}

// given is longitude, latitude, height when an ellipsoid is set. On failure a message has been
// printed and world holds the unconverted input.
bool toWorld(const vrn::Vec3d& given, vrn::Vec3d& world)
{
    world = given;
    if (!s_ellipsoid) return true;
    // Exactly 90 and -90 are accepted. The message mentions --xyz because world coordinates given
    // to an ellipsoidal scene by mistake usually end up here.
    if (std::fabs(given.y()) > 90.0)
    {
        std::fprintf(stderr,
                     "vrnterrain: latitude %.12g is beyond the poles (points are longitude, latitude, "
                     "height here; --xyz takes world coordinates)\n",
                     given.y());
        return false;
    }
    double x, y, z;
    s_ellipsoid->convertLatLongHeightToXYZ(given.y() * DEGREES, given.x() * DEGREES, given.z(), x, y, z);
    world.set(x, y, z);
    return true;
}

// The inverse of toWorld: the ellipsoid returns latitude first and in radians, and the result is
// put back as longitude, latitude in degrees, then height.
vrn::Vec3d toPrinted(const vrn::Vec3d& world)
{
    if (!s_ellipsoid) return world;
    double lat, lon, h;
    s_ellipsoid->convertXYZToLatLongHeight(world.x(), world.y(), world.z(), lat, lon, h);
    return vrn::Vec3d(lon / DEGREES, lat / DEGREES, h);
}

} // namespace vrnterrain
