// The nodes of a raster terrain database: the root, the PagedLODs of the quadtree and the geometry
// of one tile.

#include "Implementation/RasterTerrain.h"

#include <vrnDB/TerrainDatabase.h>

#include <vrn/Array.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/Image.h>
#include <vrn/MatrixTransform.h>
#include <vrn/PagedLOD.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>
#include <vrn/Texture2D.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vrnDB
{
namespace RasterTerrain
{

namespace
{

// A tile's finer subtree is drawn once the eye is nearer than this many bound radii.
constexpr double SUBTREE_DISTANCE = 3.0;

/// Height colours anchored to absolute heights, so neighbouring tiles agree.
vrn::Vec4ub hypsometricColour(double h)
{
    // One colour stop: a height and the red, green and blue it gets, each from 0 to 1.
    struct Stop
    {
        double height;
        float r, g, b;
    };
    // Heights must rise strictly from stop to stop: the search below takes the first stop at or
    // above h, and the interpolation divides by the gap between neighbours.
    static const Stop stops[] = {{-500.0, 0.16f, 0.36f, 0.20f}, {0.0, 0.22f, 0.45f, 0.22f},
                                 {300.0, 0.45f, 0.62f, 0.30f},  {800.0, 0.78f, 0.74f, 0.45f},
                                 {1500.0, 0.62f, 0.48f, 0.30f}, {2500.0, 0.55f, 0.52f, 0.50f},
                                 {4000.0, 0.95f, 0.95f, 0.97f}};
    const std::size_t count = sizeof(stops) / sizeof(stops[0]);
    // Clamps before scaling, so a value slightly outside 0 to 1 cannot wrap around in the byte;
    // 0.36 becomes 91.8 and rounds to 92.
    auto byte = [](float v)
    { return static_cast<unsigned char>(std::lround(std::max(0.0f, std::min(1.0f, v)) * 255.0f)); };
    // Written as a negated comparison so that NaN also ends here, with the lowest colour, instead
    // of falling through the loop.
    if (!(h > stops[0].height)) return vrn::Vec4ub(byte(stops[0].r), byte(stops[0].g), byte(stops[0].b), 255);
    for (std::size_t i = 1; i < count; ++i)
    {
        if (h <= stops[i].height)
        {
            // Fraction of the way between the two stops. A height of 550 lies between 300 and 800,
            // so t is 0.5 and red is 0.45 + 0.5 * 0.33 = 0.615, byte 157.
            const float t = float((h - stops[i - 1].height) / (stops[i].height - stops[i - 1].height));
            return vrn::Vec4ub(byte(stops[i - 1].r + t * (stops[i].r - stops[i - 1].r)),
                               byte(stops[i - 1].g + t * (stops[i].g - stops[i - 1].g)),
                               byte(stops[i - 1].b + t * (stops[i].b - stops[i - 1].b)), 255);
        }
    }
    // Reached only above the highest stop, whose colour is held from there on.
    return vrn::Vec4ub(byte(stops[count - 1].r), byte(stops[count - 1].g), byte(stops[count - 1].b), 255);
}

/// The sample columns (or rows) of a tile at a stride: first, every stride-th, and the last, which
/// closes the raster's edge when the span is not a whole number of strides.
std::vector<int> samplesAlong(int first, int last, unsigned int stride)
{
    std::vector<int> samples;
    // The counter is wider than int so that stepping past a last sample near the int limit cannot
    // overflow. The stride must not be zero, or the loop would not end.
    for (long long c = first; c < last; c += stride)
        samples.push_back(static_cast<int>(c));
    // The loop stops short of last, so it is added exactly once: 0 to 10 at stride 4 gives 0, 4,
    // 8, 10. With first equal to last the result is that single sample.
    samples.push_back(last);
    return samples;
}

/// The sphere around a tile's footprint from the lowest to the highest height any tile may have.
void tileBound(Raster& raster, const TileKey& key, vrn::Vec3d& center, double& radius)
{
    int c0, c1, r0, r1;
    raster.tileSamples(key, c0, c1, r0, r1);

    // The bound holds the tile's footprint from the lowest to the highest height any tile may have.
    const int steps = 8;
    // A 9 by 9 grid of footprint points, each at both limiting heights, gives 162 points. The box
    // only supplies the centre; the radius is then the distance to the farthest point, so all the
    // sampled points lie inside.
    vrn::BoundingBoxd box;
    std::vector<vrn::Vec3d> points;
    for (int j = 0; j <= steps; ++j)
        for (int i = 0; i <= steps; ++i)
        {
            // Interpolated in double, so the points spread evenly even when the tile's span is not
            // a multiple of 8; columns and rows may be fractional here.
            const double col = c0 + (c1 - c0) * double(i) / steps;
            const double row = r0 + (r1 - r0) * double(j) / steps;
            for (double h : {raster.boundLow(), raster.boundHigh()})
            {
                points.push_back(raster.world(col, row, h));
                box.expandBy(points.back());
            }
        }
    center = box.center();
    radius = 0.0;
    for (const vrn::Vec3d& p : points)
        radius = std::max(radius, (p - center).length());
    if (raster.worldKind() == Raster::GEOGRAPHIC)
    {
        // Between the sampled points the ellipsoid bulges out by at most its sagitta.
        double x0, y0, x1, y1;
        raster.georeferenced(c0, r0, x0, y0);
        raster.georeferenced(c1, r1, x1, y1);
        // Georeferenced coordinates are degrees here, so this is the larger angular step between
        // sampled points, in radians. A tile 8 degrees wide has steps of 1 degree, and with an
        // equatorial radius of 6378137 the radius grows by about 243. The cap at pi keeps the half
        // angle within a quarter turn.
        const double step =
            std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)) / steps * 3.14159265358979323846 / 180.0;
        radius += raster.radiusEquator() * (1.0 - std::cos(std::min(step, 3.14159265358979323846) / 2.0));
    }
    // The centre is kept in float: widen by its rounding and a little more.
    radius += center.length() * 1e-6 + 1e-3 * radius + 0.01;
}

/// A paged child that no query can load, standing for no-data cells within the bound: a query
/// whose segment enters it before meeting terrain comes back unknown. Its range is empty, so
/// drawing never asks for it.
vrn::ref_ptr<vrn::PagedLOD> makeNoDataStandIn(const vrn::Vec3d& center, double radius,
                                              const std::string& name)
{
    vrn::ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
    plod->setName("no data");
    plod->setCenter(vrn::Vec3f(center));
    // The centre was just rounded to float, so the radius grows in proportion to its distance from
    // the origin, plus a small constant for centres near it.
    plod->setRadius(static_cast<float>(radius + center.length() * 1e-6 + 0.01));
    plod->setFileName(0, name);
    plod->setRange(0, 0.0f, 0.0f);
    return plod;
}

// Makes the paged node for one tile without building any geometry: it only computes the bound and
// asks names for the file names of the children. Below the deepest level child 0 is the tile
// itself, for far views, and child 1 the subtree of finer tiles, for near ones. At the deepest
// level the tile is the only child and covers every distance.
vrn::ref_ptr<vrn::PagedLOD> makeTilePagedLOD(Raster& raster, const TileKey& key, const NameFunction& names)
{
    vrn::Vec3d center;
    double radius = 0.0;
    tileBound(raster, key, center, radius);

    vrn::ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
    plod->setCenter(vrn::Vec3f(center));
    plod->setRadius(static_cast<float>(radius));
    // The key's kind selects which file the name stands for, so each child gets its own copy of
    // the key with the kind set; the caller's kind does not matter.
    TileKey tile = key;
    tile.kind = TileKey::TILE;
    if (key.level < raster.depth())
    {
        TileKey subtree = key;
        subtree.kind = TileKey::SUBTREE;
        // Both ranges use this same float, so they meet without a gap or an overlap. A radius of
        // 1000 puts the switch at 3000.
        const float cutoff = static_cast<float>(radius * SUBTREE_DISTANCE);
        plod->setFileName(0, names(tile));
        plod->setRange(0, cutoff, FLT_MAX);
        plod->setFileName(1, names(subtree));
        plod->setRange(1, 0.0f, cutoff);
    }
    else
    {
        plod->setFileName(0, names(tile));
        plod->setRange(0, 0.0f, FLT_MAX);
    }
    return plod;
}

} // namespace

// Builds the top of the database: a coordinate system node with at most one child, the paged node
// of the top tile. Finer levels are reached through the file names in that node, which lead to
// what buildSubtree and buildTile return.
vrn::ref_ptr<vrn::Node> buildRoot(Raster& raster, const NameFunction& names)
{
    vrn::ref_ptr<vrn::CoordinateSystemNode> csn =
        new vrn::CoordinateSystemNode(raster.wkt().empty() ? "" : "WKT", raster.wkt());
    // Only a geographic world gets an ellipsoid; otherwise the model is explicitly cleared, so the
    // node does not describe a round earth.
    if (raster.worldKind() == Raster::GEOGRAPHIC)
        csn->setEllipsoidModel(new vrn::EllipsoidModel(raster.radiusEquator(), raster.radiusPolar()));
    else
        csn->setEllipsoidModel(nullptr);
    // An inverted or NaN height range fails this test. No bound could be computed from it, so the
    // root is then left without terrain.
    if (raster.boundLow() <= raster.boundHigh())
    {
        vrn::ref_ptr<vrn::PagedLOD> root = makeTilePagedLOD(raster, TileKey(), names);
        // Child 0, the coarsest tile, stays loaded once it has been paged in, so there is always
        // something to fall back on.
        root->setNumChildrenThatCannotBeExpired(1);
        csn->addChild(root.get());
    }
    return csn;
}

// Returns the content behind a subtree name: a group with one paged node for each child of the
// key. Each of those names its own tile and, if levels remain, its own subtree, so the quadtree
// unfolds one level per load.
vrn::ref_ptr<vrn::Node> buildSubtree(Raster& raster, const TileKey& key, const NameFunction& names)
{
    vrn::ref_ptr<vrn::Group> group = new vrn::Group;
    for (const TileKey& child : raster.children(key))
        group->addChild(makeTilePagedLOD(raster, child, names).get());
    return group;
}

vrn::ref_ptr<vrn::Node> buildTile(Raster& raster, const TileKey& key, const NameFunction& names,
                                  std::string& error, std::vector<std::string>& warnings)
{
    TileKey noDataKey = key;
    noDataKey.kind = TileKey::NO_DATA;
    const std::string noDataName = names(noDataKey);
    // A tile with nothing but no-data is one stand-in over its whole bound.
    auto allNoData = [&]()
    {
        vrn::Vec3d center;
        double radius = 0.0;
        tileBound(raster, key, center, radius);
        vrn::ref_ptr<vrn::Group> group = new vrn::Group;
        group->addChild(makeNoDataStandIn(center, radius, noDataName).get());
        return group;
    };

    int c0, c1, r0, r1;
    raster.tileSamples(key, c0, c1, r0, r1);
    const unsigned int stride = raster.stride(key.level);

    // The tile's samples, with one more on every side where the raster goes on, so normals along
    // a border come out the same in both tiles that share it.
    std::vector<int> cols = samplesAlong(c0, c1, stride);
    std::vector<int> rows = samplesAlong(r0, r1, stride);
    std::vector<int> ecols = cols;
    std::vector<int> erows = rows;
    // Position of the tile's first own column within ecols: 1 when a margin column is put in
    // front, otherwise 0. It must follow the same test as the insertion below.
    const int colShift = c0 > 0 ? 1 : 0;
    const int rowShift = r0 > 0 ? 1 : 0;
    // Relies on a tile that does not start at the raster's edge starting at least one stride in,
    // so the margin index is not negative.
    if (c0 > 0) ecols.insert(ecols.begin(), c0 - int(stride));
    // The margin stops at the raster's last column and may be closer than a stride: with width 11,
    // stride 4 and c1 at 8 it is column 10, not 12.
    if (c1 < raster.width() - 1) ecols.push_back(std::min<long long>(c1 + stride, raster.width() - 1));
    if (r0 > 0) erows.insert(erows.begin(), r0 - int(stride));
    if (r1 < raster.height() - 1) erows.push_back(std::min<long long>(r1 + stride, raster.height() - 1));

    std::vector<double> heights;
    // Heights come back row by row, ew values to a row, with NaN for no-data.
    if (!raster.readSamples(ecols, erows, stride, heights, error)) return nullptr;
    const std::size_t ew = ecols.size();
    auto heightAt = [&](std::size_t ei, std::size_t ej) { return heights[ej * ew + ei]; };

    // The lowest and highest valid heights include the margin samples. They stay inverted when
    // every sample is NaN, which the test after the loop uses.
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (double h : heights)
        if (!std::isnan(h))
        {
            lo = std::min(lo, h);
            hi = std::max(hi, h);
        }
    if (lo > hi) return allNoData();
    // The paged node's bound was made from boundLow and boundHigh, so terrain beyond them can
    // stick out of the sphere that culling and queries test first. The tile is still built.
    if (lo < raster.boundLow() || hi > raster.boundHigh())
        warnings.push_back("Warning: heights from " + std::to_string(lo) + " to " + std::to_string(hi) +
                           " lie outside the range the raster records; queries may miss terrain there until "
                           "its statistics are recomputed");

    // Grid axes: i runs east, j north, whichever way the raster's columns and rows go.
    double xa, ya, xb, yb;
    raster.georeferenced(c0, r0, xa, ya);
    raster.georeferenced(c1, r0, xb, yb);
    // Moving along columns at a fixed row, then along rows at a fixed column, shows which way each
    // axis runs. In a usual north-up raster rows run south, so rowsNorth is false and j = 0 is the
    // last row.
    const bool colsEast = xb >= xa;
    raster.georeferenced(c0, r1, xb, yb);
    const bool rowsNorth = yb >= ya;
    // nx and ny count cells, one less than the samples along each side.
    const unsigned int nx = static_cast<unsigned int>(cols.size() - 1);
    const unsigned int ny = static_cast<unsigned int>(rows.size() - 1);
    // Turn a grid index into an index into ecols or erows. With a margin in front and nx = 4, i =
    // 0 gives 1 if columns run east and 5 if they run west.
    auto extCol = [&](unsigned int i) { return colShift + (colsEast ? i : nx - i); };
    auto extRow = [&](unsigned int j) { return rowShift + (rowsNorth ? j : ny - j); };

    // Vertices are stored in float relative to this point, and the transform at the end adds it
    // back in double. Near 6378137 units a float only resolves 0.5, which would make the surface
    // visibly jagged.
    const vrn::Vec3d origin = raster.world(0.5 * (c0 + c1), 0.5 * (r0 + r1), 0.0);
    // A no-data sample is put at the tile's lowest height so that its vertex is finite; no
    // triangle uses it.
    auto position = [&](std::size_t ei, std::size_t ej, double h)
    { return raster.world(ecols[ei], erows[ej], std::isnan(h) ? lo : h); };

    const std::size_t numVertices = std::size_t(nx + 1) * (ny + 1);
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    vrn::ref_ptr<vrn::Vec3Array> normals = new vrn::Vec3Array;
    vrn::ref_ptr<vrn::Vec4ubArray> colours = new vrn::Vec4ubArray;
    vertices->reserve(numVertices);
    normals->reserve(numVertices);
    colours->reserve(numVertices);
    std::vector<char> valid(numVertices, 0);
    const std::size_t eh = erows.size();
    // Every sample's world position once, the margin included, for the vertices and their normals.
    std::vector<vrn::Vec3d> world(ew * eh);
    for (std::size_t ej = 0; ej < eh; ++ej)
        for (std::size_t ei = 0; ei < ew; ++ei)
            world[ej * ew + ei] = position(ei, ej, heightAt(ei, ej));
    const bool flat = raster.worldKind() != Raster::GEOGRAPHIC;
    for (unsigned int j = 0; j <= ny; ++j)
        for (unsigned int i = 0; i <= nx; ++i)
        {
            const std::size_t ei = extCol(i);
            const std::size_t ej = extRow(j);
            const double h = heightAt(ei, ej);
            const vrn::Vec3d& p = world[ej * ew + ei];
            vertices->push_back(vrn::Vec3f(p - origin));
            valid[std::size_t(j) * (nx + 1) + i] = std::isnan(h) ? 0 : 1;
            colours->push_back(hypsometricColour(std::isnan(h) ? lo : h));

            // Central differences over the valid neighbours, one-sided where one is missing.
            auto neighbour = [&](std::size_t a, std::size_t b) -> const vrn::Vec3d&
            { return std::isnan(heightAt(a, b)) ? p : world[b * ew + a]; };
            // The difference spans one or two steps, depending on which neighbours exist. The
            // length does not matter, since the normal is normalised; if both are missing it is
            // zero and the fallback below applies.
            const vrn::Vec3d alongCols =
                (ei + 1 < ew ? neighbour(ei + 1, ej) : p) - (ei > 0 ? neighbour(ei - 1, ej) : p);
            const vrn::Vec3d alongRows =
                (ej + 1 < eh ? neighbour(ei, ej + 1) : p) - (ej > 0 ? neighbour(ei, ej - 1) : p);
            const vrn::Vec3d upHere = flat ? vrn::Vec3d(0.0, 0.0, 1.0) : raster.up(ecols[ei], erows[ej]);
            vrn::Vec3d n = alongCols ^ alongRows;
            // The negated test also catches NaN. Without a usable slope the normal points straight
            // up.
            if (!(n.length() > 0.0) || std::isnan(h)) n = upHere;
            // The cross product follows the raster's axes, not the grid's: with columns east and
            // rows south it points down, so it is turned to the upper side.
            if (n * upHere < 0.0) n = -n;
            n.normalize();
            normals->push_back(vrn::Vec3f(n));
        }

    // Two triangles per cell, split along the south-west to north-east diagonal, counter-clockwise
    // seen from above; a cell with a no-data corner is left out.
    const vrn::Vec3d sw = raster.world(ecols[extCol(0)], erows[extRow(0)], 0.0);
    const vrn::Vec3d se = raster.world(ecols[extCol(nx)], erows[extRow(0)], 0.0);
    const vrn::Vec3d nw = raster.world(ecols[extCol(0)], erows[extRow(ny)], 0.0);
    // Positive when east, north and up form a right-handed set, as with (1,0,0), (0,1,0) and
    // (0,0,1). A negative value means the grid is mirrored in the world, and the winding is
    // reversed to keep triangles facing up.
    const bool flip = ((se - sw) ^ (nw - sw)) * raster.up(c0, r0) < 0.0;
    vrn::ref_ptr<vrn::DrawElementsUInt> triangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
    triangles->reserve(std::size_t(nx) * ny * 6);
    for (unsigned int j = 0; j < ny; ++j)
        for (unsigned int i = 0; i < nx; ++i)
        {
            // Corners a, b, c, d are south-west, south-east, north-west and north-east. With nx =
            // 4, cell i = 1, j = 2 has a = 11, b = 12, c = 16, d = 17.
            const unsigned int a = j * (nx + 1) + i;
            const unsigned int b = a + 1;
            const unsigned int c = a + nx + 1;
            const unsigned int d = c + 1;
            if (!valid[a] || !valid[b] || !valid[c] || !valid[d]) continue;
            if (flip)
                for (unsigned int v : {a, d, b, a, c, d})
                    triangles->push_back(v);
            else
                for (unsigned int v : {a, b, d, a, d, c})
                    triangles->push_back(v);
        }
    // Some samples were valid, yet no cell has four valid corners, for example when only the
    // margin or scattered points hold heights.
    if (triangles->empty()) return allNoData();

    vrn::ref_ptr<vrn::Geometry> surface = new vrn::Geometry;
    surface->setVertexArray(vertices.get());
    surface->setNormalArray(normals.get(), vrn::Geometry::BIND_PER_VERTEX);
    surface->addPrimitiveSet(triangles.get());

    // Imagery, when given, replaces the height colours.
    vrn::ref_ptr<vrn::Vec2Array> texCoords;
    vrn::ref_ptr<vrn::StateSet> imageryState;
    if (!raster.source().imagery.empty())
    {
        double xmin = DBL_MAX, ymin = DBL_MAX, xmax = -DBL_MAX, ymax = -DBL_MAX;
        std::vector<vrn::Vec2d> georef;
        georef.reserve(numVertices);
        // Same loop order as the vertices, so georef, and the texture coordinates made from it,
        // match them index by index.
        for (unsigned int j = 0; j <= ny; ++j)
            for (unsigned int i = 0; i <= nx; ++i)
            {
                double x, y;
                raster.georeferenced(ecols[extCol(i)], erows[extRow(j)], x, y);
                georef.emplace_back(x, y);
                xmin = std::min(xmin, x);
                xmax = std::max(xmax, x);
                ymin = std::min(ymin, y);
                ymax = std::max(ymax, y);
            }
        // A square texture with about two texels per cell along the longer side, kept within 32 to
        // 1024: 64 cells give 128, 10 cells give 32.
        const int size = static_cast<int>(std::min(1024u, std::max(32u, 2 * std::max(nx, ny))));
        std::vector<unsigned char> rgb;
        std::string imageError;
        if (raster.readImagery(xmin, ymin, xmax, ymax, size, size, rgb, imageError))
        {
            vrn::ref_ptr<vrn::Image> image = new vrn::Image;
            image->allocateImage(size, size, 1, GL_RGB, GL_UNSIGNED_BYTE);
            // GDAL gives the top row first; images keep the bottom row first.
            for (int row = 0; row < size; ++row)
                std::copy(rgb.begin() + std::size_t(size - 1 - row) * size * 3,
                          rgb.begin() + std::size_t(size - row) * size * 3, image->data(0, row));
            vrn::ref_ptr<vrn::Texture2D> texture = new vrn::Texture2D(image.get());
            texture->setWrap(vrn::Texture::WRAP_S, vrn::Texture::CLAMP_TO_EDGE);
            texture->setWrap(vrn::Texture::WRAP_T, vrn::Texture::CLAMP_TO_EDGE);
            imageryState = new vrn::StateSet;
            imageryState->setTextureAttributeAndModes(0, texture.get(), vrn::StateAttribute::ON);
            texCoords = new vrn::Vec2Array;
            texCoords->reserve(numVertices);
            // An extent of zero would divide by zero; with 1 instead, all coordinates along that
            // axis are 0.
            const double dx = xmax > xmin ? xmax - xmin : 1.0;
            const double dy = ymax > ymin ? ymax - ymin : 1.0;
            for (const vrn::Vec2d& g : georef)
                texCoords->push_back(vrn::Vec2f(float((g.x() - xmin) / dx), float((g.y() - ymin) / dy)));
            surface->setTexCoordArray(0, texCoords.get());
            // White leaves the image's colours untinted. The skirts copy this array later, so the
            // change has to come before they are built.
            for (vrn::Vec4ub& c : *colours)
                c = vrn::Vec4ub(255, 255, 255, 255);
        }
        else
        {
            // The colours are still the height colours and texCoords is still null, so the tile
            // and its skirts simply carry on without a texture.
            warnings.push_back("Warning: " + imageError + "; the tile is coloured by height");
        }
    }
    surface->setColorArray(colours.get(), vrn::Geometry::BIND_PER_VERTEX);

    vrn::ref_ptr<vrn::Geode> surfaceGeode = new vrn::Geode;
    surfaceGeode->addDrawable(surface.get());

    // Skirts: a curtain hanging below the tile's border, drawn only, hiding the cracks next to a
    // tile of another level.
    const double diagonal = (raster.world(c1, r1, lo) - raster.world(c0, r0, lo)).length();
    // Grows with the tile's size and its relief: a diagonal of 1000 and a relief of 200 give 20 +
    // 50 = 70. The first term keeps a skirt under a perfectly flat tile.
    const double skirtDepth = 0.02 * diagonal + 0.25 * (hi - lo);
    // Walks the border from the south-west corner along the south, east, north and west sides.
    // Each loop leaves out its end corner, which the next one starts with, so no vertex repeats:
    // for 2 by 2 cells the order is 0, 1, 2, 5, 8, 7, 6, 3.
    std::vector<unsigned int> border;
    for (unsigned int i = 0; i < nx; ++i)
        border.push_back(i);
    for (unsigned int j = 0; j < ny; ++j)
        border.push_back(j * (nx + 1) + nx);
    for (unsigned int i = nx; i > 0; --i)
        border.push_back(ny * (nx + 1) + i);
    for (unsigned int j = ny; j > 0; --j)
        border.push_back(j * (nx + 1));
    vrn::ref_ptr<vrn::Vec3Array> skirtVertices = new vrn::Vec3Array;
    vrn::ref_ptr<vrn::Vec3Array> skirtNormals = new vrn::Vec3Array;
    vrn::ref_ptr<vrn::Vec4ubArray> skirtColours = new vrn::Vec4ubArray;
    vrn::ref_ptr<vrn::Vec2Array> skirtTexCoords = texCoords.valid() ? new vrn::Vec2Array : nullptr;
    for (unsigned int v : border)
    {
        const unsigned int i = v % (nx + 1);
        const unsigned int j = v / (nx + 1);
        const std::size_t ei = extCol(i);
        const std::size_t ej = extRow(j);
        const double h = heightAt(ei, ej);
        skirtVertices->push_back((*vertices)[v]);
        // Lowered through the height rather than along z, so the curtain also hangs downwards on
        // an ellipsoid.
        skirtVertices->push_back(
            vrn::Vec3f(position(ei, ej, (std::isnan(h) ? lo : h) - skirtDepth) - origin));
        // The top and bottom vertex share normal, colour and texture coordinate, so the curtain is
        // shaded like the border it hangs from.
        for (int k = 0; k < 2; ++k)
        {
            skirtNormals->push_back((*normals)[v]);
            skirtColours->push_back((*colours)[v]);
            if (skirtTexCoords.valid()) skirtTexCoords->push_back((*texCoords)[v]);
        }
    }
    vrn::ref_ptr<vrn::DrawElementsUInt> skirtTriangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
    for (std::size_t k = 0; k < border.size(); ++k)
    {
        // Wraps from the last border vertex to the first, closing the curtain.
        const std::size_t next = (k + 1) % border.size();
        if (!valid[border[k]] || !valid[border[next]]) continue;
        // Vertices were pushed in pairs, top at even and bottom at odd indices. Border step 3 to 4
        // uses 6, 7, 8 and 9 and gives the triangles 6, 7, 9 and 6, 9, 8.
        const unsigned int top0 = static_cast<unsigned int>(2 * k), bottom0 = top0 + 1;
        const unsigned int top1 = static_cast<unsigned int>(2 * next), bottom1 = top1 + 1;
        for (unsigned int idx : {top0, bottom0, bottom1, top0, bottom1, top1})
            skirtTriangles->push_back(idx);
    }

    vrn::ref_ptr<vrn::MatrixTransform> transform = new vrn::MatrixTransform(vrn::Matrixd::translate(origin));
    transform->addChild(surfaceGeode.get());
    if (!skirtTriangles->empty())
    {
        vrn::ref_ptr<vrn::Geometry> skirts = new vrn::Geometry;
        skirts->setVertexArray(skirtVertices.get());
        skirts->setNormalArray(skirtNormals.get(), vrn::Geometry::BIND_PER_VERTEX);
        skirts->setColorArray(skirtColours.get(), vrn::Geometry::BIND_PER_VERTEX);
        if (skirtTexCoords.valid()) skirts->setTexCoordArray(0, skirtTexCoords.get());
        skirts->addPrimitiveSet(skirtTriangles.get());
        vrn::ref_ptr<vrn::Geode> skirtGeode = new vrn::Geode;
        // Skirts have their own geode because the mask applies to a whole node; a traversal can
        // skip them and still meet the surface.
        skirtGeode->setNodeMask(TERRAIN_SKIRT_MASK);
        skirtGeode->addDrawable(skirts.get());
        transform->addChild(skirtGeode.get());
    }

    // Blocks of cells with a no-data corner get stand-ins, from the tile's lowest to its highest
    // height, so queries there are unknown rather than clear.
    const unsigned int block = 8;
    vrn::ref_ptr<vrn::Group> standIns;
    for (unsigned int bj = 0; bj < ny; bj += block)
        for (unsigned int bi = 0; bi < nx; bi += block)
        {
            // Blocks at the far edges are cut short: 20 cells give blocks 0 to 8, 8 to 16 and 16
            // to 20.
            const unsigned int i1 = std::min(bi + block, nx);
            const unsigned int j1 = std::min(bj + block, ny);
            bool hole = false;
            // Both ends are included, so a no-data sample on the line between two blocks marks
            // both, as it leaves out cells on either side.
            for (unsigned int j = bj; j <= j1 && !hole; ++j)
                for (unsigned int i = bi; i <= i1 && !hole; ++i)
                    hole = !valid[std::size_t(j) * (nx + 1) + i];
            if (!hole) continue;
            vrn::BoundingBoxd box;
            std::vector<vrn::Vec3d> corners;
            for (unsigned int i : {bi, i1})
                for (unsigned int j : {bj, j1})
                    for (double h : {lo, hi})
                    {
                        corners.push_back(raster.world(ecols[extCol(i)], erows[extRow(j)], h) - origin);
                        box.expandBy(corners.back());
                    }
            const vrn::Vec3d center = box.center();
            double radius = 0.0;
            for (const vrn::Vec3d& p : corners)
                radius = std::max(radius, (p - center).length());
            if (!standIns)
            {
                standIns = new vrn::Group;
                standIns->setName("no data");
            }
            standIns->addChild(makeNoDataStandIn(center, radius * 1.001, noDataName).get());
        }
    if (standIns) transform->addChild(standIns.get());
    // Set on the transform, so surface and skirts share one texture.
    if (imageryState.valid()) transform->setStateSet(imageryState.get());
    return transform;
}

} // namespace RasterTerrain
} // namespace vrnDB
