// vrnterrain: line-of-sight and height-above-terrain queries over a scene file, paged or not.

#include <vrnSim/HeightAboveTerrain.h>
#include <vrnSim/LineOfSight.h>

#include <vrn/Node.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/TerrainDatabase.h>

#include "BatchCommands.h"
#include "TerrainCommands.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Answers terrain queries from the command line: it checks the arguments, loads the scene, turns
// the given points into world coordinates, hands them to one query object and prints the answers
// in the order given. Malformed or miscounted arguments are refused before the scene is read.
// chooseCoordinates has to run before toWorld and toPrinted, which take no argument telling them
// which coordinates are in use. Building, viewshed, profile and batch runs leave early for
// functions of their own.
const char* const usage =
    "Usage: vrnterrain [--xyz|--lonlat] los FILE X1 Y1 Z1 X2 Y2 Z2 [X1 Y1 Z1 X2 Y2 Z2 ...]\n"
    "       vrnterrain [--xyz|--lonlat] hat FILE X Y Z [X Y Z ...]\n"
    "       vrnterrain build DEM OUTDIR [--band N] [--imagery FILE] [--tile-size N]\n"
    "                        [--geoid egm96|egm2008] [--threads N]\n"
    "       vrnterrain --help\n"
    "\n"
    "Loads the scene FILE and queries it. Paged tiles it names are loaded as the queries need\n"
    "them, and each tile only once.\n"
    "\n"
    "  los   for each segment from (X1 Y1 Z1) to (X2 Y2 Z2), prints where it meets the scene,\n"
    "        nearest the start first; \"clear\" when it meets nothing\n"
    "  hat   for each point (X Y Z), prints its height above the terrain below it: down along z,\n"
    "        or along the local vertical when the scene is a coordinate system node with an\n"
    "        ellipsoid. Terrain is looked for down to z = -1000, or 1000 below the ellipsoid;\n"
    "        with none there, the height is the point's z, or its height above the ellipsoid\n"
    "\n"
    "  build writes the terrain database of the elevation raster DEM (GeoTIFF, .hgt, ...) as\n"
    "        native files, OUTDIR/root.vrns and its tiles, readable without GDAL, on N threads\n"
    "        (default: one per core)\n"
    "\n"
    "FILE is a scene, an elevation raster or a built database's root.vrns. Over a world on an\n"
    "ellipsoid (a longitude/latitude raster) points are given and printed as longitude and\n"
    "latitude in degrees and height in metres; --xyz uses world coordinates there too, and\n"
    "--lonlat insists on geographic ones. Otherwise coordinates are world coordinates of the\n"
    "scene (a projected raster's own x, y and height).\n"
    "\n"
    "Coordinates are finite numbers. Where a tile an answer needs cannot be loaded, the answer\n"
    "reads \"unknown: <reason>\" instead (a segment that meets the terrain elsewhere still lists\n"
    "its hits); the other answers are given as usual.\n";

// Accepts text only when strtod consumes all of it: "12abc" stops early and an empty string leaves
// end at text, so both fail. Out-of-range input such as 1e999 is caught through errno, while "inf"
// and "nan" parse without an error and need the isfinite test. On failure value may already be
// overwritten.
bool parseNumber(const char* text, double& value)
{
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

// Groups the arguments from first onwards into x, y, z triples. One or two numbers left over at
// the end would be passed over, so main checks the count beforehand. On a bad number, the points
// read so far stay in the vector.
bool parsePoints(int argc, char** argv, int first, std::vector<vrn::Vec3d>& points)
{
    for (int i = first; i + 2 < argc; i += 3)
    {
        vrn::Vec3d p;
        for (int k = 0; k < 3; ++k)
        {
            if (!parseNumber(argv[i + k], p[k]))
            {
                std::fprintf(stderr, "vrnterrain: '%s' is not a finite number (try --help)\n", argv[i + k]);
                return false;
            }
        }
        points.push_back(p);
    }
    return true;
}

} // namespace

// Exit status: 0 when every query got an answer or help was asked for, 1 when the scene cannot be
// read, 2 when the arguments or a result are refused, and 3 when at least one answer is unknown.
// The commands handed on return the status of their own functions.
int main(int argc, char** argv)
{
    // Help wins over every other check and may stand anywhere, so "los --help" prints the usage
    // and succeeds instead of complaining about a missing scene.
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            std::fputs(usage, stdout);
            std::fputs(vrnterrain::analysisUsage, stdout);
            return 0;
        }
    }

    // Taking the flags out also lowers argc, which lets the fixed positions below hold: the
    // command in argv[1], the file in argv[2] and the numbers from argv[3].
    if (!vrnterrain::parseCoordinateFlags(argc, argv)) return 2;
    if (argc < 2)
    {
        std::fputs(usage, stderr);
        return 2;
    }
    if (std::string(argv[1]) == "build") return vrnterrain::runBuild(argc, argv);

    const std::string command = argv[1];
    if (command == "viewshed") return vrnterrain::runViewshed(argc, argv);
    if (command == "profile") return vrnterrain::runProfile(argc, argv);
    if ((command == "los" || command == "hat") && vrnterrain::isBatchInvocation(argc, argv))
        return vrnterrain::runBatch(argc, argv);
    const int perQuery = command == "los" ? 6 : command == "hat" ? 3 : 0;
    if (perQuery == 0)
    {
        std::fprintf(
            stderr,
            "vrnterrain: unknown command '%s': use los, hat, build, viewshed or profile (try --help)\n",
            argv[1]);
        return 2;
    }
    if (argc < 3)
    {
        std::fprintf(stderr, "vrnterrain: %s needs a scene file (try --help)\n", command.c_str());
        return 2;
    }
    // Only a double dash counts as an option, since a single one starts a negative number such as
    // -12.5.
    for (int i = 3; i < argc; ++i)
    {
        // Counted as a coordinate, a misspelt option would be reported as a wrong count of numbers.
        if (argv[i][0] == '-' && argv[i][1] == '-')
        {
            std::fprintf(stderr, "vrnterrain: unknown option '%s' for %s (try --help)\n", argv[i],
                         command.c_str());
            return 2;
        }
    }
    // The program, command and file names take three places. For los, 15 arguments leave 12
    // numbers, two segments; 13 leave 10, which 6 does not divide, and are refused.
    const int numCoordinates = argc - 3;
    if (numCoordinates == 0 || numCoordinates % perQuery != 0)
    {
        std::fprintf(stderr, "vrnterrain: %s needs %s, %d numbers each; got %d number%s (try --help)\n",
                     command.c_str(), perQuery == 6 ? "segments" : "points", perQuery, numCoordinates,
                     numCoordinates == 1 ? "" : "s");
        return 2;
    }

    std::vector<vrn::Vec3d> points;
    if (!parsePoints(argc, argv, 3, points)) return 2;
    const std::string fileName = argv[2];
    vrn::ref_ptr<vrn::Node> scene = vrnDB::readNodeFile(fileName);
    if (!scene)
    {
        std::fprintf(stderr, "vrnterrain: cannot read the scene file '%s'\n", fileName.c_str());
        return 1;
    }
    // Settles the bounds before the query walks the scene.
    scene->getBound();
    if (!vrnterrain::chooseCoordinates(scene.get())) return 2;
    // Each point is converted in place, with the same object as input and output, so toWorld must
    // be done reading given before it changes world.
    for (vrn::Vec3d& p : points)
        if (!vrnterrain::toWorld(p, p)) return 2;
    // A segment whose length overflows cannot be intersected; say so rather than answer wrongly.
    for (std::size_t i = 0; perQuery == 6 && i + 1 < points.size(); i += 2)
    {
        // Finite ends can still have an infinite difference: from x = -1e308 to x = 1e308 it is
        // 2e308, past the largest double of about 1.8e308.
        const vrn::Vec3d d = points[i + 1] - points[i];
        if (!std::isfinite(d.x()) || !std::isfinite(d.y()) || !std::isfinite(d.z()))
        {
            std::fprintf(stderr,
                         "vrnterrain: segment %zu: its ends lie too far apart for a double (try --help)\n",
                         i / 2);
            return 2;
        }
    }

    // Answers are printed only once all of them are known to be printable, so that a refused
    // result leaves no half-written output behind.
    std::string out;
    bool unknown = false;
    char line[256];
    auto appendPoint = [&](const vrn::Vec3d& world)
    {
        const vrn::Vec3d p = vrnterrain::toPrinted(world);
        std::snprintf(line, sizeof(line), "%.12g %.12g %.12g", p.x(), p.y(), p.z());
        out += line;
    };
    auto finite = [](const vrn::Vec3d& p)
    { return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()); };
    auto overflow = [&]()
    {
        std::fprintf(stderr,
                     "vrnterrain: a result lies beyond the range of a double; use smaller coordinates\n");
        return 2;
    };

    if (perQuery == 6)
    {
        vrnSim::LineOfSight los;
        for (std::size_t i = 0; i + 1 < points.size(); i += 2)
            los.addLOS(points[i], points[i + 1]);
        los.computeIntersections(scene.get(), vrnDB::TERRAIN_QUERY_MASK);
        for (unsigned int i = 0; i < los.getNumLOS(); ++i)
        {
            const vrnSim::LineOfSight::Intersections& hits = los.getIntersections(i);
            std::snprintf(line, sizeof(line), "segment %u: ", i);
            out += line;
            appendPoint(los.getStartPoint(i));
            out += " -> ";
            appendPoint(los.getEndPoint(i));
            // The status comes first: an unknown segment with no hits would otherwise be printed
            // as clear, a definite answer that was not established.
            if (los.getStatus(i) == vrnSim::LineOfSight::UNKNOWN)
            {
                out += ": unknown: " + los.getReason(i) + "\n";
                unknown = true;
                continue;
            }
            if (hits.empty())
            {
                out += ": clear\n";
                continue;
            }
            std::snprintf(line, sizeof(line), ": %zu intersection%s\n", hits.size(),
                          hits.size() == 1 ? "" : "s");
            out += line;
            for (const vrn::Vec3d& hit : hits)
            {
                // The printed form is tested because the conversion from world coordinates happens
                // on the way out, and the converted numbers are what the reader gets.
                if (!finite(vrnterrain::toPrinted(hit))) return overflow();
                out += "  ";
                appendPoint(hit);
                out += "\n";
            }
        }
    }
    else
    {
        vrnSim::HeightAboveTerrain hat;
        for (const vrn::Vec3d& p : points)
            hat.addPoint(p);
        hat.computeIntersections(scene.get(), vrnDB::TERRAIN_QUERY_MASK);
        for (unsigned int i = 0; i < hat.getNumPoints(); ++i)
        {
            std::snprintf(line, sizeof(line), "point %u: ", i);
            out += line;
            appendPoint(hat.getPoint(i));
            if (hat.getStatus(i) == vrnSim::HeightAboveTerrain::UNKNOWN)
            {
                out += ": unknown: " + hat.getReason(i) + "\n";
                unknown = true;
                continue;
            }
            if (!std::isfinite(hat.getHeightAboveTerrain(i))) return overflow();
            std::snprintf(line, sizeof(line), ": height above terrain %.12g\n", hat.getHeightAboveTerrain(i));
            out += line;
        }
    }
    std::fputs(out.c_str(), stdout);
    // Status 3 tells a script that some answers are missing even though the others were printed.
    return unknown ? 3 : 0;
}
