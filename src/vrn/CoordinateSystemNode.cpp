/*
 * Converts between latitude, longitude and height on an ellipsoid and Cartesian coordinates, and
 * builds local east-north-up frames from them. Angles are in radians. Starting from XYZ, the point
 * is first converted to angles, the angles give the axes, and the given point becomes the
 * translation row. The node holds an optional ellipsoid and forwards to it, and without one it
 * treats the world as flat with Z up.
 */
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Notify.h>

#include <algorithm>
#include <cmath>

namespace vrn
{

bool EllipsoidModel::valid() const
{
    return _radiusEquator > 0.0 && _radiusPolar > 0.0 && std::isfinite(_radiusEquator) &&
           std::isfinite(_radiusPolar);
}

void EllipsoidModel::convertLatLongHeightToXYZ(double latitude, double longitude, double height, double& X,
                                               double& Y, double& Z) const
{
    double sinLat = std::sin(latitude);
    double cosLat = std::cos(latitude);
    // N is the distance along the normal from the surface to the polar axis. With e2 = 1 -
    // b*b/(a*a), the equator gives N = a and so X = a at longitude 0 and height 0; at the north
    // pole N = a*a/b, and Z = N * (1 - e2) = b.
    double N = _radiusEquator / std::sqrt(1.0 - _eccentricitySquared * sinLat * sinLat);
    X = (N + height) * cosLat * std::cos(longitude);
    Y = (N + height) * cosLat * std::sin(longitude);
    Z = (N * (1.0 - _eccentricitySquared) + height) * sinLat;
}

void EllipsoidModel::convertXYZToLatLongHeight(double X, double Y, double Z, double& latitude,
                                               double& longitude, double& height) const
{
    // Checked first because the steps below divide by the polar radius squared; the outputs are
    // still set, to 0.
    if (!valid())
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::EllipsoidModel::convertXYZToLatLongHeight(): radii "
                         << _radiusEquator << " and " << _radiusPolar << " make no ellipsoid; returning 0."
                         << std::endl;
        latitude = longitude = height = 0.0;
        return;
    }

    const double a = _radiusEquator;
    const double b = _radiusPolar;
    const double e2 = _eccentricitySquared;
    // For a sphere ep2 and e2 are both 0, and the latitude reduces to atan2(Z, p).
    const double ep2 = (a * a - b * b) / (b * b);
    const double p = std::sqrt(X * X + Y * Y);

    // Bowring's estimate through the parametric latitude beta, refined by feeding the latitude
    // back into beta: each round gains about three times the digits, so three rounds are exact in
    // double far beyond any planet's surface.
    double beta = std::atan2(Z * a, p * b);
    double lat = 0.0;
    for (int round = 0; round < 3; ++round)
    {
        double sinB = std::sin(beta);
        double cosB = std::cos(beta);
        double num = Z + ep2 * b * sinB * sinB * sinB;
        double den = p - e2 * a * cosB * cosB * cosB;
        // den drops to (or, through rounding, just below) zero on the polar axis, where the
        // latitude is +-90 degrees by the sign of z; a plain atan(num / den) would flip it.
        lat = std::atan2(num, std::max(den, 0.0));
        // On the surface tan(beta) = b/a * tan(lat); written with atan2 so that it holds at the
        // poles, where tan(lat) has no finite value.
        beta = std::atan2(b * std::sin(lat), a * std::cos(lat));
    }

    // The height below checks out at both extremes: on the equator with p = a + 100 it is a + 100
    // - a = 100, and at the pole with Z = b it is b - a * sqrt(1 - e2) = 0.
    double sinLat = std::sin(lat);
    latitude = lat;
    // On the polar axis X and Y are both 0 and any longitude would fit; atan2(0, 0) settles on 0.
    longitude = std::atan2(Y, X);
    // The projection on the normal rather than p / cos(lat), which loses everything at the poles.
    height = p * std::cos(lat) + Z * sinLat - a * std::sqrt(1.0 - e2 * sinLat * sinLat);
}

void EllipsoidModel::computeCoordinateFrame(double latitude, double longitude, Matrixd& localToWorld) const
{
    double sinLat = std::sin(latitude), cosLat = std::cos(latitude);
    double sinLon = std::sin(longitude), cosLon = std::cos(longitude);
    // The axes are the rows, matching the vector * matrix order. At latitude 0 and longitude 0,
    // east is +Y, north is +Z and up is +X. All sixteen elements are written, so a translation
    // already in the matrix is lost.
    localToWorld.set(-sinLon, cosLon, 0.0, 0.0,                       // east
                     -sinLat * cosLon, -sinLat * sinLon, cosLat, 0.0, // north
                     cosLat * cosLon, cosLat * sinLon, sinLat, 0.0,   // up
                     0.0, 0.0, 0.0, 1.0);
}

void EllipsoidModel::computeLocalToWorldTransformFromLatLongHeight(double latitude, double longitude,
                                                                   double height, Matrixd& localToWorld) const
{
    double X, Y, Z;
    convertLatLongHeightToXYZ(latitude, longitude, height, X, Y, Z);
    // Must come before the translation is stored, because it resets row 3.
    computeCoordinateFrame(latitude, longitude, localToWorld);
    localToWorld(3, 0) = X;
    localToWorld(3, 1) = Y;
    localToWorld(3, 2) = Z;
}

void EllipsoidModel::computeLocalToWorldTransformFromXYZ(double X, double Y, double Z,
                                                         Matrixd& localToWorld) const
{
    double latitude, longitude, height;
    convertXYZToLatLongHeight(X, Y, Z, latitude, longitude, height);
    // If the radii make no ellipsoid the angles are 0, so the axes are those of latitude 0,
    // longitude 0, while the origin is still the given point.
    computeCoordinateFrame(latitude, longitude, localToWorld);
    localToWorld(3, 0) = X;
    localToWorld(3, 1) = Y;
    localToWorld(3, 2) = Z;
}

Vec3d EllipsoidModel::computeLocalUpVector(double X, double Y, double Z) const
{
    double latitude, longitude, height;
    convertXYZToLatLongHeight(X, Y, Z, latitude, longitude, height);
    double cosLat = std::cos(latitude);
    // Equals the up row of computeCoordinateFrame(), without building the matrix.
    return Vec3d(cosLat * std::cos(longitude), cosLat * std::sin(longitude), std::sin(latitude));
}

CoordinateSystemNode::CoordinateSystemNode() : _ellipsoidModel(new EllipsoidModel) {}

CoordinateSystemNode::CoordinateSystemNode(const std::string& format, const std::string& cs)
    : _format(format), _cs(cs), _ellipsoidModel(new EllipsoidModel)
{
}

CoordinateSystemNode::CoordinateSystemNode(const CoordinateSystemNode& csn, const CopyOp& copyop)
    : Group(csn, copyop), _format(csn._format), _cs(csn._cs)
{
    // A source without an ellipsoid gives a copy without one; otherwise copyop decides whether the
    // model is shared or cloned.
    if (csn._ellipsoidModel)
        _ellipsoidModel = static_cast<EllipsoidModel*>(copyop(csn._ellipsoidModel.get()));
}

void CoordinateSystemNode::set(const CoordinateSystemNode& csn)
{
    _format = csn._format;
    _cs = csn._cs;
    // Unlike the copy constructor, this shares the model in every case, so a later change to its
    // radii shows in both nodes.
    setEllipsoidModel(const_cast<EllipsoidModel*>(csn._ellipsoidModel.get()));
}

void CoordinateSystemNode::setEllipsoidModel(EllipsoidModel* ellipsoid)
{
    if (_ellipsoidModel == ellipsoid) return;
    _ellipsoidModel = ellipsoid;
}

Matrixd CoordinateSystemNode::computeLocalCoordinateFrame(const Vec3d& position) const
{
    Matrixd localToWorld;
    if (_ellipsoidModel)
        _ellipsoidModel->computeLocalToWorldTransformFromXYZ(position.x(), position.y(), position.z(),
                                                             localToWorld);
    else
        localToWorld.makeTranslate(position);
    return localToWorld;
}

Vec3d CoordinateSystemNode::computeLocalUpVector(const Vec3d& position) const
{
    if (_ellipsoidModel)
        return _ellipsoidModel->computeLocalUpVector(position.x(), position.y(), position.z());
    return Vec3d(0.0, 0.0, 1.0);
}

} // namespace vrn
