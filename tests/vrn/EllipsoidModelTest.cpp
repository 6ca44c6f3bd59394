/*
 * Exercises the conversions between latitude, longitude and height and geocentric x, y, z on an
 * ellipsoid, first at points with known answers and then by round trips over a grid of positions.
 * Angles are in radians and lengths in metres, with latitude before longitude. The local frame and
 * up vector are checked against those same conversions. The last test shows how
 * CoordinateSystemNode uses its ellipsoid, shares or copies it on cloning, and behaves without
 * one.
 */
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Math.h>

#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using vrn::ref_ptr;

TEST(EllipsoidModel, DefaultsToWGS84)
{
    ref_ptr<vrn::EllipsoidModel> wgs84 = new vrn::EllipsoidModel;
    EXPECT_TRUE(wgs84->isWGS84());
    EXPECT_DOUBLE_EQ(wgs84->getRadiusEquator(), 6378137.0);
    EXPECT_DOUBLE_EQ(wgs84->getRadiusPolar(), 6356752.3142);
    // Follows from the two radii as 1 - (polar / equatorial)², so it also guards against the radii
    // being swapped.
    EXPECT_NEAR(wgs84->getEccentricitySquared(), 0.00669437999, 1e-10);

    ref_ptr<vrn::EllipsoidModel> sphere = new vrn::EllipsoidModel(1000.0, 1000.0);
    EXPECT_FALSE(sphere->isWGS84());
}

TEST(EllipsoidModel, KnownPointsConvertExactly)
{
    ref_ptr<vrn::EllipsoidModel> em = new vrn::EllipsoidModel;
    double x, y, z;
    // Latitude 0 and longitude 0 lie on the positive x axis, one equatorial radius from the
    // centre.
    em->convertLatLongHeightToXYZ(0.0, 0.0, 0.0, x, y, z);
    EXPECT_NEAR(x, 6378137.0, 1e-6);
    EXPECT_NEAR(y, 0.0, 1e-6);
    EXPECT_NEAR(z, 0.0, 1e-6);

    em->convertLatLongHeightToXYZ(vrn::PI_2, 0.0, 100.0, x, y, z);
    // At the pole the surface normal is the z axis, so the height simply adds to the polar radius.
    EXPECT_NEAR(z, 6356752.3142 + 100.0, 1e-6);
    EXPECT_NEAR(std::hypot(x, y), 0.0, 1e-6);

    // Straight above either pole and on the axis: the height is the distance to the pole.
    double lat, lon, h;
    em->convertXYZToLatLongHeight(0.0, 0.0, -6356752.3142 - 2500.0, lat, lon, h);
    EXPECT_NEAR(lat, -vrn::PI_2, 1e-12);
    EXPECT_NEAR(h, 2500.0, 1e-6);

    // The centre of the planet gives finite values.
    em->convertXYZToLatLongHeight(0.0, 0.0, 0.0, lat, lon, h);
    // On this spot every direction is equally near and no latitude is right, so the test asks only
    // that no NaN or infinity comes out.
    EXPECT_TRUE(std::isfinite(lat) && std::isfinite(lon) && std::isfinite(h));
}

// Geodetic -> geocentric -> geodetic over latitudes (poles included), longitudes and heights from
// below sea level to far out in space: both ways agree to well under a millimetre.
TEST(EllipsoidModel, RoundTripsStayWithinAMillimetre)
{
    ref_ptr<vrn::EllipsoidModel> em = new vrn::EllipsoidModel;
    const double degree = vrn::PI / 180.0;
    // Values just short of the poles sit beside the exact ones, since dividing by the cosine of
    // the latitude or by the distance from the axis loses precision there.
    const double latitudes[] = {-90, -89.9999, -60, -45, -0.001, 0, 12.5, 45, 80, 89.99999, 90};
    const double longitudes[] = {-180, -90, -0.5, 0, 33.3, 90, 179.999};
    const double heights[] = {-11000.0, -10.0, 0.0, 0.001, 8848.0, 400000.0, 36000000.0};
    for (double latDeg : latitudes)
        for (double lonDeg : longitudes)
            for (double height : heights)
            {
                double x, y, z;
                em->convertLatLongHeightToXYZ(latDeg * degree, lonDeg * degree, height, x, y, z);
                double lat, lon, h;
                em->convertXYZToLatLongHeight(x, y, z, lat, lon, h);
                double x2, y2, z2;
                // Converting back once more allows a comparison in metres that also holds at the
                // poles, where the longitude may differ while the position does not.
                em->convertLatLongHeightToXYZ(lat, lon, h, x2, y2, z2);

                SCOPED_TRACE(::testing::Message() << latDeg << " " << lonDeg << " " << height);
                EXPECT_NEAR(h, height, 1e-4);
                EXPECT_LT(std::sqrt((x - x2) * (x - x2) + (y - y2) * (y - y2) + (z - z2) * (z - z2)), 1e-3);
                EXPECT_NEAR(lat, latDeg * degree, 1e-10); // about 0.6 mm on the ground
                if (std::fabs(latDeg) < 90)               // the longitude of a pole is arbitrary
                {
                    // Wraps the difference into -π..π, so a result of 180 degrees for an input of
                    // -180 counts as equal rather than a full turn off.
                    double dlon = std::remainder(lon - lonDeg * degree, 2.0 * vrn::PI);
                    // Circles of latitude shrink with the cosine, so this turns the angle into
                    // approximate metres along the ground and applies the same 1 mm limit at all
                    // latitudes.
                    EXPECT_LT(std::fabs(dlon) * std::cos(lat) * (em->getRadiusEquator() + height), 1e-3);
                }
            }
}

TEST(EllipsoidModel, LocalFrameIsEastNorthUpAtThePoint)
{
    ref_ptr<vrn::EllipsoidModel> em = new vrn::EllipsoidModel;
    // A point away from the equator, the poles and the axes, so swapped axes or signs cannot
    // cancel out.
    const double lat = 0.7, lon = -1.2, height = 250.0;
    vrn::Matrixd m;
    em->computeLocalToWorldTransformFromLatLongHeight(lat, lon, height, m);

    double x, y, z;
    em->convertLatLongHeightToXYZ(lat, lon, height, x, y, z);
    // With row vectors, the local origin times the matrix yields its translation, which must be
    // the point itself.
    vrn::Vec3d origin = vrn::Vec3d(0, 0, 0) * m;
    EXPECT_NEAR((origin - vrn::Vec3d(x, y, z)).length(), 0.0, 1e-6);

    // Uses just the rotation part: directions must not pick up the translation of millions of
    // metres.
    vrn::Vec3d east = vrn::Matrixd::transform3x3(vrn::Vec3d(1, 0, 0), m);
    vrn::Vec3d north = vrn::Matrixd::transform3x3(vrn::Vec3d(0, 1, 0), m);
    vrn::Vec3d up = vrn::Matrixd::transform3x3(vrn::Vec3d(0, 0, 1), m);
    // Between vectors, * is the dot product and ^ the cross product, so zero here means
    // perpendicular.
    EXPECT_NEAR(east * north, 0.0, 1e-12);
    EXPECT_NEAR(east * up, 0.0, 1e-12);
    EXPECT_NEAR(((east ^ north) - up).length(), 0.0, 1e-12); // right-handed
    EXPECT_GT(north.z(), 0.0);
    // East runs along the circle of latitude, which is parallel to the equator and so has no z
    // part.
    EXPECT_NEAR(east.z(), 0.0, 1e-12);

    // Up is the ellipsoid normal, not the direction from the centre.
    vrn::Vec3d normal = em->computeLocalUpVector(x, y, z);
    EXPECT_NEAR((normal - up).length(), 0.0, 1e-9);
    vrn::Vec3d radial(x, y, z);
    radial.normalize();
    // Without this the normal check would prove little: it shows that the two directions really
    // differ at this latitude.
    EXPECT_GT((radial - up).length(), 1e-4);

    // A metre up the local z axis adds a metre of height.
    vrn::Vec3d above = vrn::Vec3d(0, 0, 1) * m;
    double lat2, lon2, h2;
    em->convertXYZToLatLongHeight(above.x(), above.y(), above.z(), lat2, lon2, h2);
    EXPECT_NEAR(h2, height + 1.0, 1e-6);
}

TEST(EllipsoidModel, DegenerateRadiiGiveZerosAndAWarning)
{
    ref_ptr<vrn::EllipsoidModel> em = new vrn::EllipsoidModel(0.0, 0.0);
    vrnTest::NotifyCapture capture(vrn::WARN);
    // Start at 1 so that the zeros below prove the call wrote its outputs.
    double lat = 1, lon = 1, h = 1;
    em->convertXYZToLatLongHeight(1.0, 2.0, 3.0, lat, lon, h);
    EXPECT_EQ(lat, 0.0);
    EXPECT_EQ(h, 0.0);
    EXPECT_TRUE(capture.contains("Warning: vrn::EllipsoidModel::convertXYZToLatLongHeight()"));
}

TEST(CoordinateSystemNode, CarriesAnEllipsoidAndItsDescription)
{
    ref_ptr<vrn::CoordinateSystemNode> csn = new vrn::CoordinateSystemNode("WKT", "GEOGCS[\"WGS 84\"]");
    ASSERT_NE(csn->getEllipsoidModel(), nullptr);
    EXPECT_TRUE(csn->getEllipsoidModel()->isWGS84());
    EXPECT_EQ(csn->getFormat(), "WKT");

    vrn::Vec3d up = csn->computeLocalUpVector(vrn::Vec3d(0, 0, 7000000.0));
    // The position lies on the polar axis, where up is exactly +z.
    EXPECT_NEAR(up.z(), 1.0, 1e-12);

    ref_ptr<vrn::CoordinateSystemNode> shallow = vrn::clone(csn.get(), vrn::CopyOp::SHALLOW_COPY);
    // A shallow clone points to the same ellipsoid object, so a change to it shows in both nodes;
    // the deep clone below gets its own.
    EXPECT_EQ(shallow->getEllipsoidModel(), csn->getEllipsoidModel());
    EXPECT_EQ(shallow->getCoordinateSystem(), csn->getCoordinateSystem());
    ref_ptr<vrn::CoordinateSystemNode> deep = vrn::clone(csn.get(), vrn::CopyOp::DEEP_COPY_OBJECTS);
    EXPECT_NE(deep->getEllipsoidModel(), csn->getEllipsoidModel());
    EXPECT_TRUE(deep->getEllipsoidModel()->isWGS84());

    csn->setEllipsoidModel(nullptr); // a flat world
    // With no ellipsoid, up is +z wherever the point is, even off the axis as here.
    EXPECT_NEAR(csn->computeLocalUpVector(vrn::Vec3d(5, 5, 5)).z(), 1.0, 1e-12);
    // The local frame must still move the origin to the given point when there is no ellipsoid.
    vrn::Vec3d moved = vrn::Vec3d(0, 0, 0) * csn->computeLocalCoordinateFrame(vrn::Vec3d(1, 2, 3));
    EXPECT_NEAR((moved - vrn::Vec3d(1, 2, 3)).length(), 0.0, 1e-12);
}

} // namespace
