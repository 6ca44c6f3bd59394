// vrnterrain viewshed and profile: whole-area and path answers over an elevation raster.

#include "BatchCommands.h"
#include "QueryCsv.h"

#include <vrnSim/ColorRange.h>
#include <vrnSim/ElevationSlice.h>
#include <vrnSim/TerrainPlot.h>
#include <vrnSim/TerrainProfile.h>
#include <vrnSim/Viewshed.h>

#include <Loomwork/Executor.h>
#include <vrn/AtomicWrite.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/ImageIO.h>
#include <vrn/ref_ptr.h>
#include <vrnDB/RasterGrid.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/TerrainDatabase.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace vrnterrain
{

// Runs two terrain commands that share argument parsing, output checks and picture writing. The
// viewshed command reads a raster, places each observer in a frame measured in metres, computes
// visibility, brings the answer back to the raster's grid and writes it, with a picture on
// request. The profile command reads a scene, slices the ground between two places, and writes the
// rows, a picture and a summary. Both settle their arguments first and check their outputs before
// the long computation. They return the process exit status: 1 for input or output trouble, 2 for
// bad arguments, 3 for a profile that is missing or incomplete.
const char* const analysisUsage =
    "\n"
    "Batches:\n"
    "       vrnterrain los|hat FILE --input F|- [--threads N] [--format text|csv|jsonl]\n"
    "                  [--shard I/N] [--no-header]\n"
    "  reads the queries from the CSV file F (- for standard input): a header row naming the\n"
    "  columns, x1,y1,z1,x2,y2,z2 or lon1,lat1,h1,lon2,lat2,h2 for los, x,y,z or lon,lat,h for\n"
    "  hat, then one query per row. The same options also apply to queries given as numbers.\n"
    "  --threads N   threads to answer on (default: all cores)\n"
    "  --format      text (default), csv (a header, then index, inputs, answer, status, reason)\n"
    "                or jsonl (one JSON object per query with the same fields)\n"
    "  --shard I/N   answers only the queries whose index modulo N is I (I from 0)\n"
    "  --no-header   leaves out the CSV header, so that shards' outputs concatenate\n"
    "  A row that does not parse is reported with its line number and answered as an error.\n"
    "\n"
    "Viewsheds:\n"
    "       vrnterrain viewshed DEM X Y --out VIEW.tif [--observer-height H] [--target-height T]\n"
    "                  [--max-distance D] [--curvature-coefficient C] [--mode visibility|min-height]\n"
    "                  [--observers FILE] [--band N] [--threads N] [--png VIEW.png]\n"
    "  what an observer H (default 2) above the ground at X Y (the raster's coordinates; longitude\n"
    "  and latitude for a geographic raster) sees of targets T (default 0) above each cell within\n"
    "  D metres along the ground (default: the whole raster). C is one less\n"
    "  the refraction coefficient (default 0.85714; 0 for a flat earth). VIEW.tif has the DEM's\n"
    "  grid: bytes 255 visible, 0 not; with --mode min-height, Float32 metres a target needs to\n"
    "  be seen (-9999 out of range); with --observers, a CSV of x,y columns in place of X Y,\n"
    "  UInt16 counts of the observers that see each cell. --png draws the shaded terrain with the\n"
    "  answer coloured over it and a legend.\n"
    "\n"
    "Profiles:\n"
    "       vrnterrain profile DEM X1 Y1 X2 Y2 --csv P.csv [--json P.json] [--observer-height H1]\n"
    "                  [--target-height H2] [--k-factor K] [--frequency MHZ] [--png P.png]\n"
    "  the ground from (X1 Y1) to (X2 Y2) (the scene's coordinates; longitude and latitude over an\n"
    "  ellipsoid) with the line of sight between antennas H1 and H2 (default 2) above its ends,\n"
    "  the clearance with an earth of K times its radius (default 4/3), and with a frequency the\n"
    "  first Fresnel zone; --png plots it, the ground coloured by height under a legend.\n"
    "  - as the --csv or --json file writes to stdout.\n"
    "  Where the DEM has no heights the path is unknown, not clear (blocked only where known\n"
    "  ground blocks it): rows without a height mark the ends of each such stretch; status 3.\n"
    "\n"
    "Exit status: 0 success, 1 an input unreadable or an output unwritable, 2 bad arguments\n"
    "(also coordinates or results beyond the range of a double), 3 some answers unknown or\n"
    "some rows in error.\n";

namespace
{

// Succeeds only when the whole text is one finite number: "12" passes, while "", "12m", "nan" and
// "1e999" fail. value may be overwritten on failure too.
bool parseNumber(const std::string& text, double& value)
{
    // strtod sets errno on a range error but leaves it alone on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

/// Options of the form --name VALUE and positional arguments, in order.
struct Arguments
{
    // Keyed by the name with its dashes, such as "--out". A repeated option keeps its last value.
    std::map<std::string, std::string> options;
    // The first entry is the raster or scene file; coordinates follow it.
    std::vector<std::string> positional;

    /// False (after a message) for an option outside `known` or one without its value.
    bool parse(int argc, char** argv, const std::vector<std::string>& known)
    {
        // argv[0] is the program and argv[1] the command, so the arguments proper start at 2.
        for (int i = 2; i < argc; ++i)
        {
            const std::string arg = argv[i];
            // Only a double dash with something after it marks an option. A negative coordinate
            // such as -71.5, or a lone "-", therefore counts as positional.
            if (arg.size() > 2 && arg.compare(0, 2, "--") == 0)
            {
                if (std::find(known.begin(), known.end(), arg) == known.end())
                {
                    std::fprintf(stderr, "vrnterrain: %s: unknown option '%s' (try --help)\n", argv[1],
                                 arg.c_str());
                    return false;
                }
                if (i + 1 >= argc)
                {
                    std::fprintf(stderr, "vrnterrain: %s needs a value (try --help)\n", arg.c_str());
                    return false;
                }
                // The next argument is taken as it stands, even if it starts with dashes, so
                // "--observer-height -1" works. The increment keeps the loop from reading the
                // value again as an argument of its own.
                options[arg] = argv[++i];
            }
            else
                positional.push_back(arg);
        }
        return true;
    }

    bool has(const std::string& name) const { return options.count(name) != 0; }
    /// The option's value, empty when it is absent.
    std::string get(const std::string& name) const
    {
        // Uses find because operator[] would insert an empty entry, after which has() would report
        // the option as given.
        const auto it = options.find(name);
        return it == options.end() ? std::string() : it->second;
    }

    /// Leaves value alone when the option is absent; false (after a message) when it is no number.
    bool number(const std::string& name, double& value) const
    {
        auto itr = options.find(name);
        // An absent option is a success, so a caller loads its default into value first and needs
        // no separate test for presence.
        if (itr == options.end()) return true;
        if (parseNumber(itr->second, value)) return true;
        std::fprintf(stderr, "vrnterrain: %s takes a number, not '%s'\n", name.c_str(), itr->second.c_str());
        return false;
    }
};

// Reports failure through ok rather than the return value; the caller has to test ok before it
// uses the count.
unsigned int threadCount(const Arguments& args, bool& ok)
{
    // hardware_concurrency may return 0 when the number of cores is unknown, hence the floor of 1.
    double threads = std::max(1u, std::thread::hardware_concurrency());
    ok = args.number("--threads", threads);
    // The number was parsed as a double, so a fraction such as 2.5 has to be turned down here; the
    // floor comparison does that.
    if (ok && (threads < 1.0 || threads > 4096.0 || threads != std::floor(threads)))
    {
        std::fprintf(stderr, "vrnterrain: --threads takes a count of 1 or more\n");
        ok = false;
    }
    return static_cast<unsigned int>(threads);
}

// Describes the raster by the centres of its cells, which is how the viewshed code addresses it.
// Returns false, with grid untouched, when the raster is rotated or sheared.
bool toHeightGrid(const vrnDB::RasterGrid& raster, vrnSim::HeightGrid& grid)
{
    const double* t = raster.geoTransform;
    // These two terms mix columns into y and rows into x. HeightGrid has only one step per axis
    // and cannot express them.
    if (t[2] != 0.0 || t[4] != 0.0) return false;
    grid.cols = raster.cols;
    grid.rows = raster.rows;
    // The transform's origin is the outer corner of the first cell, so half a step leads to its
    // centre: corner 100 with step 10 gives 105. The step keeps its sign, so the same sum works
    // for rows that run southwards.
    grid.originX = t[0] + 0.5 * t[1];
    grid.originY = t[3] + 0.5 * t[5];
    grid.stepX = t[1];
    grid.stepY = t[5];
    grid.heights = raster.values;
    return true;
}

/// Where one observer's viewshed is worked out. Over a projected raster that is the raster's own
/// grid. Over longitude and latitude the raster is warped to an azimuthal equidistant projection
/// centred on the observer: distances from the observer there are metres along the ground, so the
/// maximum distance and the curvature term mean what they say, and cells come back to the raster's
/// own grid by nearest neighbour.
struct ObserverFrame
{
    vrnSim::HeightGrid grid;
    double x = 0.0;
    double y = 0.0;
    /// Per cell of the raster, its cell in `grid` (-1 for none); empty when `grid` is the raster's.
    std::vector<std::int64_t> cells;

    // Spreads an answer computed on the frame's grid over the raster's cells. Raster cells with no
    // counterpart in the frame get `outside`; over a projected raster the answer already fits and
    // is returned unchanged.
    template <class T> std::vector<T> toRaster(const std::vector<T>& local, T outside) const
    {
        if (cells.empty()) return local;
        std::vector<T> out(cells.size(), outside);
        // With no local answer there is nothing to index, so each cell keeps `outside`.
        if (local.empty()) return out;
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (cells[i] >= 0) out[i] = local[std::size_t(cells[i])];
        return out;
    }
};

/// The cells of a north-up longitude/latitude raster that can lie within `distance` metres along
/// the ground of (lon, lat), with a cell to spare: the part worth warping. The whole raster when
/// the distance reaches a pole or beyond the raster.
vrnDB::RasterGrid withinReach(const vrnDB::RasterGrid& raster, double lon, double lat, double distance)
{
    constexpr double degrees = 3.14159265358979323846 / 180.0;
    // A degree of latitude is never shorter than 0.99 of one on the equatorial circle.
    const double metresPerDegree = 0.99 * raster.semiMajorAxis * degrees;
    // Dividing by a slightly short degree makes the reach slightly too wide rather than too
    // narrow. With a semi-major axis of 6378137 m, 50 km comes to about 0.454 degrees instead of
    // 0.449.
    const double dLat = distance / metresPerDegree;
    const double farthest = std::fabs(lat) + dLat;
    // Close to a pole the cosine below tends to zero and the longitude span loses its meaning, so
    // the raster is kept whole. An unlimited distance takes the same way out.
    if (!std::isfinite(distance) || farthest >= 89.0) return raster;
    // Meridians draw together towards the poles, so the span is taken at the latitude farthest
    // from the equator, where it is widest. At latitude 60 with a reach of 0.454 degrees, the
    // cosine of 60.454 degrees is about 0.493 and the span about 0.92 degrees.
    const double dLon = std::min(180.0, dLat / std::cos(farthest * degrees));
    const double* t = raster.geoTransform;
    const auto index = [](double value, double origin, double step) { return (value - origin) / step; };
    double c0 = index(lon - dLon, t[0], t[1]), c1 = index(lon + dLon, t[0], t[1]);
    double r0 = index(lat + dLat, t[3], t[5]), r1 = index(lat - dLat, t[3], t[5]);
    // A negative step reverses the order of the two indices; the rounding below needs the lower
    // one first.
    if (c0 > c1) std::swap(c0, c1);
    if (r0 > r1) std::swap(r0, r1);
    const double lastCol = raster.cols - 1.0, lastRow = raster.rows - 1.0;
    // Rounding outwards and adding one cell leaves a margin for the warp: indices 12.3 to 20.6
    // become columns 11 to 22. The clamp has to come before the conversion, because turning a
    // negative or oversized double into unsigned is undefined.
    const unsigned int col0 = unsigned(std::clamp(std::floor(c0) - 1.0, 0.0, lastCol));
    const unsigned int col1 = unsigned(std::clamp(std::ceil(c1) + 1.0, 0.0, lastCol));
    const unsigned int row0 = unsigned(std::clamp(std::floor(r0) - 1.0, 0.0, lastRow));
    const unsigned int row1 = unsigned(std::clamp(std::ceil(r1) + 1.0, 0.0, lastRow));
    // A strip less than two cells across is not cut out; the full raster is used instead.
    if (col1 - col0 < 1 || row1 - row0 < 1) return raster;
    // Copying the raster carries over its coordinate system and the other fields; only the size,
    // the origin and the values then differ.
    vrnDB::RasterGrid part = raster;
    part.cols = col1 - col0 + 1;
    part.rows = row1 - row0 + 1;
    // Moves the corner to that of the first cell kept. The steps stay the same, so a cell keeps
    // its place on the ground.
    part.geoTransform[0] = t[0] + col0 * t[1];
    part.geoTransform[3] = t[3] + row0 * t[5];
    part.values.resize(std::size_t(part.cols) * part.rows);
    // Copies row by row, since the kept columns are only a stretch of each source row. The row
    // index is widened to size_t before the multiplication so that a large raster does not
    // overflow 32 bits.
    for (unsigned int r = 0; r < part.rows; ++r)
        std::copy_n(raster.values.begin() + std::ptrdiff_t(std::size_t(row0 + r) * raster.cols + col0),
                    part.cols, part.values.begin() + std::ptrdiff_t(std::size_t(r) * part.cols));
    return part;
}

// Fills frame for one observer, or returns false with the reason in error. rasterGrid must be the
// raster's own grid from toHeightGrid; over a geographic raster the function builds a new grid by
// warping and does not use rasterGrid.
bool observerFrame(const vrnDB::RasterGrid& raster, const vrnSim::HeightGrid& rasterGrid,
                   const vrnSim::Viewshed::Observer& observer, double maxDistance, ObserverFrame& frame,
                   std::string& error)
{
    // The same frame is reused from one observer to the next, so old cells and coordinates have to
    // go. Over a projected raster the empty cells vector is what tells toRaster to pass answers
    // through.
    frame = ObserverFrame();
    if (!raster.geographic)
    {
        frame.grid = rasterGrid;
        frame.x = observer.x;
        frame.y = observer.y;
        return true;
    }
    // The projection is centred on the observer, so the observer stands at its origin and frame.x
    // and frame.y stay 0.
    const std::string local = vrnDB::azimuthalEquidistantProjection(raster, observer.x, observer.y);
    if (local.empty())
    {
        error = "no frame centred on the observer can be built on the raster's system";
        return false;
    }
    // Square cells as fine as the raster's finer direction at the observer, so no detail is lost.
    constexpr double degrees = 3.14159265358979323846 / 180.0;
    const double metresPerDegree = raster.semiMajorAxis * degrees;
    // The size of a cell from north to south, in metres. Rows usually run southwards with a
    // negative step, hence the absolute value.
    double cell = std::fabs(raster.geoTransform[5]) * metresPerDegree;
    const double east = std::fabs(raster.geoTransform[1]) * metresPerDegree * std::cos(observer.y * degrees);
    // With cells of 0.001 degrees at latitude 60, the north-south size is about 111 m and the
    // east-west size about 56 m, so 56 m is used. Near a pole the east-west size shrinks towards
    // zero and would demand an enormous grid, so below a hundredth of the other size it is
    // ignored.
    if (east > 0.01 * cell) cell = std::min(cell, east);
    vrnDB::RasterGrid warped;
    // The steps depend on each other: the warped raster gives the grid, and nearestCells then
    // relates the raster's cells to that same warped raster. || stops at the first failure.
    if (!vrnDB::warpRasterGrid(withinReach(raster, observer.x, observer.y, maxDistance), local, cell, warped,
                               error) ||
        !toHeightGrid(warped, frame.grid) || !vrnDB::nearestCells(raster, warped, frame.cells, error))
    {
        // toHeightGrid gives no message of its own, so an empty error means that step is the one
        // that failed.
        if (error.empty()) error = "the warped raster is not north-up";
        return false;
    }
    return true;
}

// Writes the image as a PNG and prints the reason when it cannot. A null image is taken to mean
// that nothing could be drawn.
bool writePicture(const vrn::ref_ptr<vrn::Image>& image, const std::string& path)
{
    if (!image)
    {
        std::fprintf(stderr, "vrnterrain: cannot draw '%s' (no headless GL context)\n", path.c_str());
        return false;
    }
    std::string error;
    if (!vrn::writePNG(*image, path, &error))
    {
        std::fprintf(stderr, "vrnterrain: cannot write '%s': %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

/// Checks, before anything is written, that each output can be: its folder exists and takes new
/// files (they are written beside the target and renamed), or it is a device or pipe that is open
/// for writing. A command checks all of its outputs first so that it writes all of them or none.
bool outputsWritable(const std::vector<std::string>& paths)
{
    namespace fs = std::filesystem;
    for (const std::string& path : paths)
    {
        // An empty path stands for an option that was not given, as Arguments::get returns it, so
        // callers can pass optional outputs without testing for them.
        if (path.empty() || path == "-") continue;
        std::error_code ec;
        // symlink_status looks at the link itself, while status follows it to its target. Both are
        // needed to tell a link from the file it leads to. The error_code overloads keep a missing
        // path from throwing.
        const fs::file_status link = fs::symlink_status(path, ec);
        const fs::file_status status = fs::status(path, ec);
        const char* problem = nullptr;
        std::string folderText;
        if (fs::is_directory(status))
            problem = "it is a folder";
        else if (fs::exists(status) && !fs::is_regular_file(status))
        {
            // A device or pipe is written in place, so its own permission matters and not that of
            // its folder.
            if (::access(path.c_str(), W_OK) != 0) problem = std::strerror(errno);
        }
        else if (!fs::is_symlink(link)) // a link is written through to wherever it leads
        {
            // A bare name such as "view.tif" has no parent path and belongs to the current folder.
            const fs::path folder =
                fs::path(path).has_parent_path() ? fs::path(path).parent_path() : fs::path(".");
            folderText = folder.string();
            if (!fs::is_directory(folder, ec))
                problem = "does not exist";
            else if (::access(folder.c_str(), W_OK | X_OK) != 0)
                problem = std::strerror(errno);
        }
        if (!problem) continue;
        // folderText is filled only in the branch that checks the folder, so it also tells which
        // wording fits the problem.
        if (folderText.empty())
            std::fprintf(stderr, "vrnterrain: cannot write '%s': %s\n", path.c_str(), problem);
        else
            std::fprintf(stderr, "vrnterrain: cannot write '%s': its folder '%s' %s\n", path.c_str(),
                         folderText.c_str(), problem);
        return false;
    }
    return true;
}

/// Ground coloured from low green through tan and brown to grey over the heights the profile
/// crosses, with unseen ground in a pale blue-grey that its legend names.
vrnSim::TerrainPlot::ProfileStyle profileStyle(const vrnSim::TerrainProfile& profile)
{
    // Starting from an inverted range means the first known height sets both ends.
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const vrnSim::TerrainProfile::Row& r : profile.getRows())
        if (r.known && std::isfinite(r.height))
        {
            lo = std::min(lo, r.height);
            hi = std::max(hi, r.height);
        }
    vrnSim::TerrainPlot::ProfileStyle style;
    // No row had a known height, so there is no range to colour and the default style is returned.
    if (!(hi >= lo)) return style;
    // Flat ground would give the colours a range of zero width. Heights all at 250 are coloured
    // over 250 to 251.
    if (hi - lo < 1.0) hi = lo + 1.0;
    style.groundColors =
        new vrnSim::ColorRange(float(lo), float(hi),
                               {vrn::Vec4f(0.22f, 0.45f, 0.22f, 1.0f), vrn::Vec4f(0.45f, 0.62f, 0.30f, 1.0f),
                                vrn::Vec4f(0.78f, 0.74f, 0.45f, 1.0f), vrn::Vec4f(0.62f, 0.48f, 0.30f, 1.0f),
                                vrn::Vec4f(0.55f, 0.52f, 0.50f, 1.0f)});
    // Set only when part of the path is unknown; a complete profile has no ground to show in this
    // colour.
    if (!profile.isComplete()) style.groundColors->setNanColor(vrn::Vec4f(0.72f, 0.76f, 0.84f, 1.0f));
    return style;
}

/// Labels the two cells of a yes/no legend by name and leaves the ticks between them blank.
struct ClassPrinter : vrnSim::ScalarBar::ScalarPrinter
{
    std::string printScalar(float scalar) override
    {
        // The values are computed floats, so they are compared with a tolerance rather than for
        // equality.
        if (std::fabs(scalar) < 0.01f) return "not visible";
        if (std::fabs(scalar - 1.0f) < 0.01f) return "visible";
        return "";
    }
};

/// Counts are whole: the labels say so without a float's rounding showing.
struct CountPrinter : vrnSim::ScalarBar::ScalarPrinter
{
    std::string printScalar(float scalar) override { return std::to_string(std::lround(scalar)); }
};

/// The top of a count legend and its label step: the largest count (at least 1), rounded up to a
/// step of 1, 2 or 5 times a power of ten that leaves at most ten steps.
void countScale(unsigned int largest, unsigned int& top, unsigned int& step)
{
    // With a largest count of 0 the scale still runs from 0 to 1, so the colour range has some
    // width.
    largest = std::max(1u, largest);
    step = 1;
    // For 37, step 1 gives 37 steps, 2 gives 19 and 5 gives 8, so step is 5 and top 40. For 60,
    // step 5 still gives 12, so the magnitude rises to 10, which gives 6 steps and a top of 60.
    for (unsigned int magnitude = 1; (largest + step - 1) / step > 10; magnitude *= 10)
        for (unsigned int factor : {1u, 2u, 5u})
        {
            step = factor * magnitude;
            if ((largest + step - 1) / step <= 10) break;
        }
    // Rounds up to a whole number of steps. The result can exceed 16 bits: 65535 gives step 10000
    // and top 70000.
    top = (largest + step - 1) / step * step;
}

} // namespace

// Checks the arguments, reads the raster and observers, checks the outputs, computes, then writes.
// One of three branches computes: counts for many observers, minimum heights, or plain visibility.
// Each leaves behind the written flag, the seen count, and the values, colours and legend that the
// shared picture code uses.
int runViewshed(int argc, char** argv)
{
    Arguments args;
    if (!args.parse(argc, argv,
                    {"--observer-height", "--target-height", "--max-distance", "--curvature-coefficient",
                     "--mode", "--observers", "--out", "--band", "--threads", "--png"}))
        return 2;
    vrnSim::Viewshed viewshed;
    // The defaults come from the Viewshed object itself, so an option left out keeps the class's
    // own value.
    double observerHeight = viewshed.getObserverHeight(), targetHeight = viewshed.getTargetHeight();
    double maxDistance = viewshed.getMaxDistance(), curvature = viewshed.getCurvatureCoefficient(),
           band = 1.0;
    if (!args.number("--observer-height", observerHeight) || !args.number("--target-height", targetHeight) ||
        !args.number("--max-distance", maxDistance) || !args.number("--curvature-coefficient", curvature) ||
        !args.number("--band", band))
        return 2;
    bool threadsOk = true;
    const unsigned int threads = threadCount(args, threadsOk);
    if (!threadsOk) return 2;
    // The lookup through operator[] happens only once the option is known to exist, so it does not
    // add an entry.
    const std::string mode = args.has("--mode") ? args.options["--mode"] : "visibility";
    const bool cumulative = args.has("--observers");
    if (mode != "visibility" && mode != "min-height")
    {
        std::fprintf(stderr, "vrnterrain: --mode takes visibility or min-height, not '%s'\n", mode.c_str());
        return 2;
    }
    if (cumulative && mode != "visibility")
    {
        std::fprintf(stderr,
                     "vrnterrain: --observers counts visible cells; it does not combine with --mode %s\n",
                     mode.c_str());
        return 2;
    }
    // With an observer file only the DEM is positional; otherwise X and Y follow it.
    if (args.positional.size() != (cumulative ? 1u : 3u) || !args.has("--out"))
    {
        std::fprintf(stderr, "vrnterrain: viewshed takes DEM %s--out VIEW.tif (try --help)\n",
                     cumulative ? "--observers FILE " : "X Y ");
        return 2;
    }
    // Written as a negation so that a NaN would be refused as well.
    if (!(maxDistance > 0.0))
    {
        std::fprintf(stderr, "vrnterrain: --max-distance must be above 0\n");
        return 2;
    }
    if (band < 1.0 || band != std::floor(band) || band > 65535.0)
    {
        std::fprintf(stderr, "vrnterrain: --band takes a band number from 1\n");
        return 2;
    }
    std::vector<vrnSim::Viewshed::Observer> observers;
    if (!cumulative)
    {
        vrnSim::Viewshed::Observer o;
        if (!parseNumber(args.positional[1], o.x) || !parseNumber(args.positional[2], o.y))
        {
            std::fprintf(stderr, "vrnterrain: viewshed takes the observer as two numbers X Y\n");
            return 2;
        }
        observers.push_back(o);
    }

    const std::string dem = args.positional[0];
    vrnDB::RasterGrid raster;
    std::string error;
    if (!vrnDB::readRasterGrid(dem, raster, error, int(band)))
    {
        std::fprintf(stderr, "vrnterrain: cannot read the elevation raster: %s\n", error.c_str());
        return 1;
    }
    // This grid describes the raster as it was read. It supplies the no-data tests and the size of
    // the output even when the computation runs on a warped grid.
    vrnSim::HeightGrid grid;
    if (!toHeightGrid(raster, grid))
    {
        std::fprintf(stderr,
                     "vrnterrain: %s: viewsheds take a north-up raster; warp it first, e.g. with gdalwarp\n",
                     dem.c_str());
        return 1;
    }

    if (cumulative)
    {
        const std::string& path = args.options["--observers"];
        std::ifstream in(path);
        if (!in)
        {
            std::fprintf(stderr, "vrnterrain: cannot read the observer file '%s'\n", path.c_str());
            return 1;
        }
        // Two columns are expected, the x and y of an observer.
        QueryCsv csv(2);
        std::string line;
        std::size_t lineNumber = 0;
        bool haveHeader = false;
        while (std::getline(in, line))
        {
            ++lineNumber;
            // Blank lines are skipped but have been counted, so the line numbers in messages match
            // the file.
            if (QueryCsv::isBlank(line)) continue;
            // The first line that is not blank has to be the header, since it decides how the rows
            // after it are read.
            if (!haveHeader)
            {
                // Over a longitude/latitude raster its x,y are longitude and latitude.
                const bool parsed = csv.parseHeader(line, error);
                // Longitude and latitude columns make no sense over a projected raster, whose
                // coordinates are its own x and y. The reverse is accepted.
                const bool misnamed = parsed && csv.isGeographic() && !raster.geographic;
                if (!parsed || misnamed)
                {
                    std::fprintf(stderr, "vrnterrain: %s:%zu: %s\n", path.c_str(), lineNumber,
                                 misnamed ? "observers are in the raster's x,y" : error.c_str());
                    return 1;
                }
                haveHeader = true;
                continue;
            }
            double v[2];
            // One bad row stops the command, because leaving an observer out would quietly lower
            // the counts.
            if (!csv.parseRow(line, v, error))
            {
                std::fprintf(stderr, "vrnterrain: %s:%zu: %s\n", path.c_str(), lineNumber, error.c_str());
                return 1;
            }
            observers.push_back({v[0], v[1]});
        }
        if (observers.empty())
        {
            std::fprintf(stderr, "vrnterrain: %s names no observers\n", path.c_str());
            return 1;
        }
    }
    // All observers are tested before any computing, so a bad one late in the file does not waste
    // the work on those before it. heightAt gives NaN outside the grid as well as over a cell
    // without data.
    for (const auto& o : observers)
        if (std::isnan(grid.heightAt(o.x, o.y)))
        {
            std::fprintf(stderr,
                         "vrnterrain: the observer %.12g %.12g is outside %s or over a cell without data\n",
                         o.x, o.y, dem.c_str());
            return 2;
        }

    if (!outputsWritable({args.get("--out"), args.get("--png")})) return 1;

    // threadCount has made sure of at least 1, so the subtraction cannot wrap. The pool gets one
    // thread fewer than asked for, which leaves one for the caller.
    Loomwork::ThreadPool pool(threads - 1);
    viewshed.setExecutor(&pool);
    viewshed.setObserverHeight(observerHeight);
    viewshed.setTargetHeight(targetHeight);
    viewshed.setMaxDistance(maxDistance);
    viewshed.setCurvatureCoefficient(curvature);
    // The curvature term takes its radius from the raster's own ellipsoid.
    viewshed.setEarthRadius(raster.semiMajorAxis);

    const std::string& out = args.options["--out"];
    bool written = false;
    std::size_t seen = 0;
    std::vector<float> picture; // what the PNG colours, per cell
    vrn::ref_ptr<vrnSim::ColorRange> colors;
    vrnSim::TerrainPlot::ViewshedLegend legend;
    // One frame at a time: over longitude and latitude each holds a warped copy of the raster.
    ObserverFrame frame;
    // Rebuilds the shared frame for one observer and prints the reason on failure. Results from
    // the frame must be moved out through toRaster before the next call replaces it.
    const auto frameFor = [&](const vrnSim::Viewshed::Observer& o)
    {
        if (observerFrame(raster, grid, o, maxDistance, frame, error)) return true;
        std::fprintf(stderr, "vrnterrain: %s: %s\n", dem.c_str(), error.c_str());
        return false;
    };
    // Both single-observer modes use this frame. With many observers a frame is built for each in
    // turn, or not at all over a projected raster.
    if (!cumulative && !frameFor(observers[0])) return 1;
    // Warped to the observer's frame, ground at the raster's very edge can fall short of it.
    const auto observerLost = [&](const vrnSim::Viewshed::Observer& o)
    {
        std::fprintf(stderr,
                     "vrnterrain: the observer %.12g %.12g is outside %s or over a cell without data\n", o.x,
                     o.y, dem.c_str());
        // Returns the exit status, so that a caller can print the message and leave in one
        // statement.
        return 2;
    };
    if (cumulative)
    {
        std::vector<std::uint16_t> counts;
        if (!raster.geographic)
            viewshed.computeCumulative(grid, observers, counts);
        else
        {
            // Each observer sees from its own frame; the counts add up on the raster's grid.
            counts.assign(grid.heights.size(), 0);
            std::vector<std::uint8_t> visible;
            for (const auto& o : observers)
            {
                if (!frameFor(o)) return 1;
                // Nothing has been written yet, so leaving in the middle of the loop does not
                // leave partial counts behind.
                if (!viewshed.computeVisibility(frame.grid, frame.x, frame.y, visible))
                    return observerLost(o);
                const std::vector<std::uint8_t> here = frame.toRaster(visible, vrnSim::Viewshed::NOT_VISIBLE);
                // A count stops at 65535, the most a UInt16 holds; one more would wrap it to 0.
                for (std::size_t i = 0; i < counts.size(); ++i)
                    if (here[i] == vrnSim::Viewshed::VISIBLE && counts[i] < 65535) ++counts[i];
            }
        }
        // The comparison adds 1 for a cell that at least one observer sees, however many see it.
        for (std::uint16_t c : counts)
            seen += c > 0;
        written = vrnDB::writeRasterGrid(out, raster, counts, error);
        // The picture uses floats because NaN can then mark cells without data, which the 16-bit
        // counts cannot do.
        picture.assign(counts.begin(), counts.end());
        for (std::size_t i = 0; i < picture.size(); ++i)
            if (std::isnan(grid.heights[i])) picture[i] = NAN;
        // The scale runs to the largest count found, on whole numbers; cells without data stay grey
        // in the picture but a count has no "no data" value to show in its legend.
        unsigned int largest = 0, top = 1, step = 1;
        for (std::uint16_t c : counts)
            largest = std::max<unsigned int>(largest, c);
        countScale(largest, top, step);
        colors = vrnSim::ColorRange::create(vrnSim::ColorRange::VIRIDIS, 0.0f, float(top));
        // One label per step plus the one at zero: top 40 with step 5 gives 9 labels.
        legend.numLabels = int(top / step) + 1;
        legend.printer = new CountPrinter;
    }
    else if (mode == "min-height")
    {
        std::vector<float> local;
        if (!viewshed.computeMinimumHeight(frame.grid, frame.x, frame.y, local))
            return observerLost(observers[0]);
        // A cell the frame does not reach becomes NaN, the same mark as an unknown height. NaN
        // rather than 0 is needed, since 0 means the bare ground is visible.
        std::vector<float> heights = frame.toRaster(local, float(NAN));
        // Over the raster's own no-data nothing is known, whatever the warped heights held.
        for (std::size_t i = 0; i < heights.size(); ++i)
            if (std::isnan(grid.heights[i])) heights[i] = NAN;
        // A needed height of 0 means the ground itself is seen. NaN compares unequal to 0 and is
        // not counted.
        for (float h : heights)
            seen += h == 0.0f;
        written = vrnDB::writeRasterGrid(out, raster, heights, -9999.0f, error);
        picture = heights;
        // Starting at 1 keeps the colour range from having zero width when all the ground is
        // visible. A NaN fails the comparison below and cannot become the top.
        float top = 1.0f;
        for (float h : heights)
            if (h > top) top = h;
        colors = vrnSim::ColorRange::create(vrnSim::ColorRange::MAGMA, 0.0f, top);
        colors->setNanColor(vrn::Vec4f(0.6f, 0.6f, 0.6f, 1.0f));
    }
    else
    {
        std::vector<std::uint8_t> local;
        if (!viewshed.computeVisibility(frame.grid, frame.x, frame.y, local))
            return observerLost(observers[0]);
        // Cells beyond the frame count as not visible here, because the byte raster has no third
        // value for unknown.
        std::vector<std::uint8_t> visible = frame.toRaster(local, vrnSim::Viewshed::NOT_VISIBLE);
        for (std::size_t i = 0; i < visible.size(); ++i)
            if (std::isnan(grid.heights[i])) visible[i] = vrnSim::Viewshed::NOT_VISIBLE;
        for (std::uint8_t v : visible)
            seen += v == vrnSim::Viewshed::VISIBLE;
        written = vrnDB::writeRasterGrid(out, raster, visible, error);
        picture.resize(visible.size());
        // The picture separates what the byte raster merges: a cell without data is NaN here,
        // though the file holds it as not visible.
        for (std::size_t i = 0; i < visible.size(); ++i)
            picture[i] = std::isnan(grid.heights[i])               ? float(NAN)
                         : visible[i] == vrnSim::Viewshed::VISIBLE ? 1.0f
                                                                   : 0.0f;
        // Two classes, hidden ground grey and the visible part green, each a cell of the legend
        // centred on its value (the colours doubled so that 0 and 1 take them unblended), and
        // cells without data in a colour of their own.
        const vrn::Vec4f hidden(0.7f, 0.7f, 0.7f, 1.0f), shown(0.15f, 0.8f, 0.2f, 1.0f);
        colors = new vrnSim::ColorRange(-0.5f, 1.5f, {hidden, hidden, shown, shown});
        colors->setNanColor(vrn::Vec4f(0.2f, 0.25f, 0.55f, 1.0f));
        legend.numColors = 2;
        legend.printer = new ClassPrinter;
    }
    if (!written)
    {
        std::fprintf(stderr, "vrnterrain: cannot write %s\n", error.c_str());
        return 1;
    }
    if (args.has("--png"))
    {
        const char* title = cumulative             ? "observers that see the cell"
                            : mode == "min-height" ? "lowest visible target height (m)"
                                                   : "seen from the observer";
        // Shading and shape want metres: over longitude and latitude, cells take their size at
        // the raster's middle latitude.
        vrnSim::HeightGrid shown = grid;
        // Works on a copy, so the grid used for the output and the summary keeps its steps in
        // degrees.
        if (raster.geographic)
        {
            constexpr double degrees = 3.14159265358979323846 / 180.0;
            // The origin is the centre of the first row, so the last centre lies rows - 1 steps
            // away. From 50 with step -0.01 and 101 rows, the middle is 49.5.
            const double middle = grid.originY + 0.5 * grid.stepY * (grid.rows - 1);
            shown.stepY *= raster.semiMajorAxis * degrees;
            // The floor of 0.01 keeps the cells from shrinking to no width when the middle
            // latitude is near a pole.
            shown.stepX *= raster.semiMajorAxis * degrees * std::max(0.01, std::cos(middle * degrees));
        }
        if (!writePicture(
                vrnSim::TerrainPlot::plotViewshed(shown, picture, colors.get(), title, legend, 800, 880),
                args.options["--png"]))
            return 1;
    }
    std::printf("wrote %s (%u x %u cells, %zu seen%s)\n", out.c_str(), grid.cols, grid.rows, seen,
                cumulative             ? " by at least one observer"
                : mode == "min-height" ? " from the ground up"
                                       : "");
    return 0;
}

// Checks the arguments and outputs, reads the scene, then computes the profile by one of two
// routes, depending on whether the scene's root carries an ellipsoid. The files, the picture and
// the summary all come from the one computed profile.
int runProfile(int argc, char** argv)
{
    Arguments args;
    if (!args.parse(argc, argv,
                    {"--observer-height", "--target-height", "--k-factor", "--frequency", "--csv", "--json",
                     "--png"}))
        return 2;
    vrnSim::TerrainProfile profile;
    // A frequency of 0 stands for none given, and the summary then leaves out the Fresnel zone.
    double h1 = profile.getObserverHeight(), h2 = profile.getTargetHeight(), k = profile.getKFactor(),
           frequency = 0.0;
    if (!args.number("--observer-height", h1) || !args.number("--target-height", h2) ||
        !args.number("--k-factor", k) || !args.number("--frequency", frequency))
        return 2;
    // Holds X1, Y1, X2, Y2 in that order; over an ellipsoid, lon1, lat1, lon2, lat2.
    double c[4];
    if (args.positional.size() != 5 || !parseNumber(args.positional[1], c[0]) ||
        !parseNumber(args.positional[2], c[1]) || !parseNumber(args.positional[3], c[2]) ||
        !parseNumber(args.positional[4], c[3]))
    {
        std::fprintf(stderr, "vrnterrain: profile takes DEM X1 Y1 X2 Y2 (try --help)\n");
        return 2;
    }
    if (!args.has("--csv") && !args.has("--json") && !args.has("--png"))
    {
        std::fprintf(stderr,
                     "vrnterrain: profile needs --csv P.csv, --json P.json or --png P.png (try --help)\n");
        return 2;
    }
    if (k <= 0.0 || frequency < 0.0)
    {
        std::fprintf(stderr, "vrnterrain: --k-factor must be above 0 and --frequency not below 0\n");
        return 2;
    }

    // This comes before the scene is read, so an unwritable target is reported without waiting for
    // the load.
    if (!outputsWritable({args.get("--csv"), args.get("--json"), args.get("--png")})) return 1;

    const std::string file = args.positional[0];
    vrn::ref_ptr<vrn::Node> scene = vrnDB::readNodeFile(file);
    if (!scene)
    {
        std::fprintf(stderr, "vrnterrain: cannot read the scene file '%s'\n", file.c_str());
        return 1;
    }
    const vrn::BoundingSphere& bound = scene->getBound();
    // Only the root is examined. Without an ellipsoid there, the coordinates are taken as plain x
    // and y.
    const auto* csn = dynamic_cast<const vrn::CoordinateSystemNode*>(scene.get());
    const vrn::EllipsoidModel* ellipsoid = csn ? csn->getEllipsoidModel() : nullptr;
    profile.setObserverHeight(h1);
    profile.setTargetHeight(h2);
    profile.setKFactor(k);
    profile.setFrequency(frequency);
    bool found = false;
    if (ellipsoid)
    {
        // Over an ellipsoid the places are longitude and latitude; the slice follows the great
        // circle between them and its heights are above the ellipsoid.
        if (std::fabs(c[1]) > 90.0 || std::fabs(c[3]) > 90.0)
        {
            std::fprintf(
                stderr,
                "vrnterrain: a latitude is beyond the poles (profile takes LON1 LAT1 LON2 LAT2 here)\n");
            return 2;
        }
        // The ellipsoid's conversions work in radians, while the arguments and the profile's
        // places are in degrees.
        constexpr double degrees = 3.14159265358979323846 / 180.0;
        vrn::Vec3d ends[2];
        for (int e = 0; e < 2; ++e)
        {
            double x, y, z;
            // Latitude goes first here but longitude comes first in c, hence the crossed indices:
            // for e = 1, c[3] is the latitude and c[2] the longitude.
            ellipsoid->convertLatLongHeightToXYZ(c[2 * e + 1] * degrees, c[2 * e] * degrees, 0.0, x, y, z);
            ends[e].set(x, y, z);
        }
        vrnSim::ElevationSlice slice;
        slice.setStartPoint(ends[0]);
        slice.setEndPoint(ends[1]);
        slice.computeIntersections(scene.get(), vrnDB::TERRAIN_QUERY_MASK);
        // One place per intersection and in the same order, since compute receives the places
        // alongside the slice's distances and heights.
        std::vector<vrn::Vec3d> places;
        for (const vrn::Vec3d& p : slice.getIntersections())
        {
            double lat, lon, h;
            ellipsoid->convertXYZToLatLongHeight(p.x(), p.y(), p.z(), lat, lon, h);
            places.emplace_back(lon / degrees, lat / degrees, h);
        }
        // These settings have to be in place before compute runs.
        profile.setGeographic(true);
        profile.setEarthRadius(ellipsoid->getRadiusEquator());
        found = profile.compute(slice.getDistanceHeightIntersections(), places, slice.getUncoveredRanges(),
                                slice.getUncoveredReason());
    }
    else
    {
        // The slice stands vertically through the two places, high above and far below the terrain.
        const double top = bound.center().z() + 2.0 * bound.radius() + 1.0;
        found = profile.compute(scene.get(), vrn::Vec3d(c[0], c[1], top), vrn::Vec3d(c[2], c[3], top),
                                vrnDB::TERRAIN_QUERY_MASK);
    }
    if (!found)
    {
        std::fprintf(stderr, "vrnterrain: the profile from %.12g %.12g to %.12g %.12g meets no terrain\n",
                     c[0], c[1], c[2], c[3]);
        return 3;
    }

    // The rows go out as CSV first and JSON second; with "-" for both, they follow each other on
    // stdout.
    for (const char* option : {"--csv", "--json"})
    {
        if (!args.has(option)) continue;
        const std::string& path = args.options[option];
        const bool csv = std::strcmp(option, "--csv") == 0;
        if (path == "-")
        {
            if (csv)
                profile.writeCsv(std::cout);
            else
                profile.writeJson(std::cout);
            // Output is buffered, so a full disk or a closed pipe may show only at the flush.
            // Testing the stream before it could miss the failure.
            std::cout.flush();
            if (!std::cout)
            {
                std::fprintf(stderr, "vrnterrain: cannot write the profile to stdout\n");
                return 1;
            }
            continue;
        }
        std::string error;
        // The callback writes to the temporary name it is handed, and its result says whether that
        // file is complete.
        const bool ok = vrn::writeFileAtomically(
            path,
            [&](const std::string& temp)
            {
                std::ofstream f(temp, std::ios::binary);
                if (csv)
                    profile.writeCsv(f);
                else
                    profile.writeJson(f);
                // Closing writes out what is still buffered and records a failure in the stream,
                // so the state is tested only afterwards.
                f.close();
                return bool(f);
            },
            &error);
        if (!ok)
        {
            std::fprintf(stderr, "vrnterrain: cannot write '%s': %s\n", path.c_str(), error.c_str());
            return 1;
        }
    }
    if (args.has("--png") &&
        !writePicture(vrnSim::TerrainPlot::plotProfile(profile, profileStyle(profile), 900, 480),
                      args.options["--png"]))
        return 1;
    // Unseen ground leaves a path that known ground does not block unknown, never clear.
    const vrnSim::TerrainProfile::Status status = profile.getStatus();
    // An obstruction on known ground settles the answer even when other stretches are unknown. The
    // zone is called clear only when the whole path is known.
    const char* fresnelText = frequency <= 0.0            ? ""
                              : !profile.isFresnelClear() ? ", first Fresnel zone obstructed"
                              : profile.isComplete()      ? ", first Fresnel zone clear"
                                                          : ", first Fresnel zone unknown";
    // The summary goes to stderr because stdout may be carrying the CSV or JSON rows.
    std::fprintf(stderr, "profile: %zu points, %s%s\n", profile.getRows().size(),
                 vrnSim::TerrainProfile::getStatusName(status), fresnelText);
    if (!profile.isComplete())
    {
        std::string ranges;
        for (const auto& range : profile.getUncoveredRanges())
        {
            // The text fits: a number under %.6g takes at most 13 characters, so the longest
            // stretch needs 36 and the closing null.
            char text[64];
            std::snprintf(text, sizeof(text), "%s%.6g m to %.6g m", ranges.empty() ? "" : ", ", range.first,
                          range.second);
            ranges += text;
        }
        std::fprintf(stderr, "profile: no ground known from %s%s%s\n", ranges.c_str(),
                     profile.getUncoveredReason().empty() ? "" : ": ", profile.getUncoveredReason().c_str());
        // The outputs have been written by now; the status only tells the caller that part of the
        // answer is unknown.
        return 3;
    }
    return 0;
}

} // namespace vrnterrain
