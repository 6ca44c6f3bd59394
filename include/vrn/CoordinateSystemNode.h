#pragma once

#include <vrn/Export.h>
#include <vrn/Group.h>
#include <vrn/Matrixd.h>
#include <vrn/Object.h>
#include <vrn/Vec3d.h>

#include <string>

namespace vrn
{

constexpr double WGS_84_RADIUS_EQUATOR = 6378137.0;
constexpr double WGS_84_RADIUS_POLAR = 6356752.3142;

/// An ellipsoid of revolution about the z axis, centred at the origin: the figure of a planet for
/// geocentric coordinates (x towards latitude 0 / longitude 0, z towards the north pole). WGS 84 by
/// default.
///
/// Angles are radians; heights are metres above the ellipsoid along its normal. The conversion from
/// geocentric to geodetic coordinates is exact to well below a millimetre from the centre of the
/// planet to far beyond its surface, the poles and the equator included.
class VRN_EXPORT EllipsoidModel : public Object
{
public:
    explicit EllipsoidModel(double radiusEquator = WGS_84_RADIUS_EQUATOR,
                            double radiusPolar = WGS_84_RADIUS_POLAR)
        : _radiusEquator(radiusEquator), _radiusPolar(radiusPolar)
    {
        computeCoefficients();
    }
    EllipsoidModel(const EllipsoidModel& em, const CopyOp& copyop = CopyOp())
        : Object(em, copyop), _radiusEquator(em._radiusEquator), _radiusPolar(em._radiusPolar)
    {
        computeCoefficients();
    }

    VRN_OBJECT(vrn, EllipsoidModel)

    void setRadiusEquator(double radius)
    {
        _radiusEquator = radius;
        computeCoefficients();
    }
    double getRadiusEquator() const { return _radiusEquator; }

    void setRadiusPolar(double radius)
    {
        _radiusPolar = radius;
        computeCoefficients();
    }
    double getRadiusPolar() const { return _radiusPolar; }

    /// (a² − b²) / a², the first eccentricity squared.
    double getEccentricitySquared() const { return _eccentricitySquared; }

    bool isWGS84() const
    {
        return _radiusEquator == WGS_84_RADIUS_EQUATOR && _radiusPolar == WGS_84_RADIUS_POLAR;
    }

    void convertLatLongHeightToXYZ(double latitude, double longitude, double height, double& X, double& Y,
                                   double& Z) const;
    void convertXYZToLatLongHeight(double X, double Y, double Z, double& latitude, double& longitude,
                                   double& height) const;

    /// The east-north-up frame at a point, placed there: rows east, north, up and the position
    /// (row-vector convention: local (1, 0, 0) maps to the point plus east).
    void computeLocalToWorldTransformFromLatLongHeight(double latitude, double longitude, double height,
                                                       Matrixd& localToWorld) const;
    void computeLocalToWorldTransformFromXYZ(double X, double Y, double Z, Matrixd& localToWorld) const;
    /// The east-north-up rotation alone.
    void computeCoordinateFrame(double latitude, double longitude, Matrixd& localToWorld) const;

    /// The ellipsoid's unit normal under a geocentric point (up for someone standing there).
    Vec3d computeLocalUpVector(double X, double Y, double Z) const;

    /// True when the ellipsoid is a usable figure (both radii positive and finite).
    bool valid() const;

protected:
    ~EllipsoidModel() override = default;

    void computeCoefficients()
    {
        double a2 = _radiusEquator * _radiusEquator;
        double b2 = _radiusPolar * _radiusPolar;
        _eccentricitySquared = a2 > 0.0 ? (a2 - b2) / a2 : 0.0;
    }

    double _radiusEquator;
    double _radiusPolar;
    double _eccentricitySquared = 0.0;
};

/// A group whose children are in a coordinate system of their own, described by a format and a
/// definition (for instance "WKT" and its text) and, for geocentric data, an ellipsoid. Queries
/// find the node above a scene to learn whether the world is flat or round. A new node carries a
/// WGS 84 ellipsoid; set a null one for a flat world.
class VRN_EXPORT CoordinateSystemNode : public Group
{
public:
    CoordinateSystemNode();
    CoordinateSystemNode(const std::string& format, const std::string& cs);
    /// Shares the ellipsoid, or clones it under DEEP_COPY_OBJECTS.
    CoordinateSystemNode(const CoordinateSystemNode& csn, const CopyOp& copyop = CopyOp());

    VRN_NODE(vrn, CoordinateSystemNode)

    /// Takes the format, coordinate system and ellipsoid of another node.
    void set(const CoordinateSystemNode& csn);

    void setFormat(const std::string& format) { _format = format; }
    const std::string& getFormat() const { return _format; }

    void setCoordinateSystem(const std::string& cs) { _cs = cs; }
    const std::string& getCoordinateSystem() const { return _cs; }

    void setEllipsoidModel(EllipsoidModel* ellipsoid);
    EllipsoidModel* getEllipsoidModel() { return _ellipsoidModel.get(); }
    const EllipsoidModel* getEllipsoidModel() const { return _ellipsoidModel.get(); }

    /// The local frame at a position: east-north-up on the ellipsoid, a plain translation without one.
    Matrixd computeLocalCoordinateFrame(const Vec3d& position) const;
    /// Up at a position: the ellipsoid normal, or +z without an ellipsoid.
    Vec3d computeLocalUpVector(const Vec3d& position) const;

protected:
    ~CoordinateSystemNode() override = default;

    std::string _format;
    std::string _cs;
    ref_ptr<EllipsoidModel> _ellipsoidModel;
};

} // namespace vrn
