#pragma once

// vrnterrain's terrain-database commands: building a database from a raster, and the geographic
// coordinates its queries take and print over a longitude/latitude world.

#include <vrn/Node.h>
#include <vrn/Vec3d.h>

namespace vrnterrain
{

/// "vrnterrain build DEM OUTDIR [options]": the exit status.
int runBuild(int argc, char** argv);

/// Takes --xyz and --lonlat out of the arguments. False (after a message) when both are given.
bool parseCoordinateFlags(int& argc, char** argv);
/// Chooses the coordinates for the scene: longitude, latitude and height over a world with an
/// ellipsoid unless --xyz, world coordinates otherwise. False (after a message) for --lonlat over
/// a world without an ellipsoid.
bool chooseCoordinates(vrn::Node* scene);
/// A point as given on the command line, in world coordinates. False (after a message) for a
/// latitude beyond the poles.
bool toWorld(const vrn::Vec3d& given, vrn::Vec3d& world);
/// A world point as printed.
vrn::Vec3d toPrinted(const vrn::Vec3d& world);

} // namespace vrnterrain
