#pragma once

#include <vrn/Export.h>
#include <vrn/Quat.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4d.h>
#include <vrn/Vec4f.h>

namespace vrn
{

/// A 4x4 double matrix acting on row vectors: a point p maps to p × M, the translation sits in row 3
/// (_mat[3][0..2]) and in a product A × B, A acts first. Stored row by row, which is exactly the
/// column-major layout glLoadMatrixd expects, so ptr() goes to GL unchanged.
///
/// preMult(v) is v × M (points, with division by w); postMult(v) is M × v (v as a column).
/// preMult(m) sets *this = m × *this; postMult(m) sets *this = *this × m. The pre/postMult*Translate,
/// Scale and Rotate helpers do the same for an elementary matrix without building it.
class VRN_EXPORT Matrixd
{
public:
    using value_type = double;

    Matrixd() { makeIdentity(); }
    explicit Matrixd(const float* ptr) { set(ptr); }
    explicit Matrixd(const double* ptr) { set(ptr); }
    explicit Matrixd(const Quat& quat) { makeRotate(quat); }
    /// Sixteen values, row by row.
    Matrixd(value_type a00, value_type a01, value_type a02, value_type a03, value_type a10, value_type a11,
            value_type a12, value_type a13, value_type a20, value_type a21, value_type a22, value_type a23,
            value_type a30, value_type a31, value_type a32, value_type a33)
    {
        set(a00, a01, a02, a03, a10, a11, a12, a13, a20, a21, a22, a23, a30, a31, a32, a33);
    }

    /// Lexicographic over the sixteen values; 0 when equal.
    int compare(const Matrixd& m) const;
    bool operator<(const Matrixd& m) const { return compare(m) < 0; }
    bool operator==(const Matrixd& m) const { return compare(m) == 0; }
    bool operator!=(const Matrixd& m) const { return compare(m) != 0; }

    value_type& operator()(int row, int col) { return _mat[row][col]; }
    value_type operator()(int row, int col) const { return _mat[row][col]; }

    bool valid() const { return !isNaN(); }
    bool isNaN() const;

    void set(const Matrixd& m) { *this = m; }
    void set(const float* ptr);
    void set(const double* ptr);
    void set(value_type a00, value_type a01, value_type a02, value_type a03, value_type a10, value_type a11,
             value_type a12, value_type a13, value_type a20, value_type a21, value_type a22, value_type a23,
             value_type a30, value_type a31, value_type a32, value_type a33);

    value_type* ptr() { return &_mat[0][0]; }
    const value_type* ptr() const { return &_mat[0][0]; }

    bool isIdentity() const;
    void makeIdentity();

    void makeScale(const Vec3f& s) { makeScale(s[0], s[1], s[2]); }
    void makeScale(const Vec3d& s) { makeScale(s[0], s[1], s[2]); }
    void makeScale(value_type x, value_type y, value_type z);

    void makeTranslate(const Vec3f& t) { makeTranslate(t[0], t[1], t[2]); }
    void makeTranslate(const Vec3d& t) { makeTranslate(t[0], t[1], t[2]); }
    void makeTranslate(value_type x, value_type y, value_type z);

    /// The shortest rotation turning direction from onto direction to.
    void makeRotate(const Vec3f& from, const Vec3f& to) { makeRotate(Vec3d(from), Vec3d(to)); }
    void makeRotate(const Vec3d& from, const Vec3d& to);
    /// Right-handed rotation by angle (radians) about the axis: rotate(PI_2, Z) maps X to Y.
    void makeRotate(value_type angle, const Vec3f& axis) { makeRotate(Quat(angle, axis)); }
    void makeRotate(value_type angle, const Vec3d& axis) { makeRotate(Quat(angle, axis)); }
    void makeRotate(value_type angle, value_type x, value_type y, value_type z);
    void makeRotate(const Quat& q);
    /// angle1 about axis1 first, then angle2 about axis2, then angle3 about axis3.
    void makeRotate(value_type angle1, const Vec3f& axis1, value_type angle2, const Vec3f& axis2,
                    value_type angle3, const Vec3f& axis3);
    void makeRotate(value_type angle1, const Vec3d& axis1, value_type angle2, const Vec3d& axis2,
                    value_type angle3, const Vec3d& axis3);

    /// Decomposes into translation, rotation and scale such that
    /// M = scale(s) × rotate(r) × translate(t). Shear is not represented. False when the upper 3x3
    /// is singular or the matrix is projective (then the outputs are identity values).
    bool decompose(Vec3d& translation, Quat& rotation, Vec3d& scale) const;
    bool decompose(Vec3f& translation, Quat& rotation, Vec3f& scale) const;

    /// Orthographic projection as glOrtho builds it. Degenerate extents leave the matrix unchanged.
    void makeOrtho(double left, double right, double bottom, double top, double zNear, double zFar);
    /// Reads the extents back; false when the matrix is not an orthographic projection.
    bool getOrtho(double& left, double& right, double& bottom, double& top, double& zNear,
                  double& zFar) const;
    bool getOrtho(float& left, float& right, float& bottom, float& top, float& zNear, float& zFar) const;
    void makeOrtho2D(double left, double right, double bottom, double top)
    {
        makeOrtho(left, right, bottom, top, -1.0, 1.0);
    }

    /// Perspective projection as glFrustum builds it. Degenerate extents leave the matrix unchanged.
    void makeFrustum(double left, double right, double bottom, double top, double zNear, double zFar);
    /// Reads the extents back; false when the matrix is not a perspective projection.
    bool getFrustum(double& left, double& right, double& bottom, double& top, double& zNear,
                    double& zFar) const;
    bool getFrustum(float& left, float& right, float& bottom, float& top, float& zNear, float& zFar) const;

    /// Symmetric perspective projection as gluPerspective builds it (fovy in degrees).
    void makePerspective(double fovy, double aspectRatio, double zNear, double zFar);
    /// Reads fovy (degrees), aspect ratio, near and far back; false when not a perspective projection.
    bool getPerspective(double& fovy, double& aspectRatio, double& zNear, double& zFar) const;
    bool getPerspective(float& fovy, float& aspectRatio, float& zNear, float& zFar) const;

    /// View matrix looking from eye towards center with up roughly up, as gluLookAt builds it.
    void makeLookAt(const Vec3d& eye, const Vec3d& center, const Vec3d& up);
    /// Reads a view matrix back: the eye, a center lookDistance in front of it, and the unit up.
    void getLookAt(Vec3f& eye, Vec3f& center, Vec3f& up, value_type lookDistance = 1.0) const;
    void getLookAt(Vec3d& eye, Vec3d& center, Vec3d& up, value_type lookDistance = 1.0) const;

    /// Sets *this to the inverse of m (m may be *this). False, with *this unchanged, when m is singular.
    bool invert(const Matrixd& m);
    /// Inverse of a matrix whose last column is (0, 0, 0, 1).
    bool invert_4x3(const Matrixd& m);
    /// General inverse by elimination with partial pivoting.
    bool invert_4x4(const Matrixd& m);

    /// Makes the rows of the upper 3x3 of m unit length (keeping m's translation and last column).
    void orthoNormalize(const Matrixd& m);

    static Matrixd identity() { return Matrixd(); }
    static Matrixd scale(const Vec3f& s) { return scale(s[0], s[1], s[2]); }
    static Matrixd scale(const Vec3d& s) { return scale(s[0], s[1], s[2]); }
    static Matrixd scale(value_type x, value_type y, value_type z);
    static Matrixd translate(const Vec3f& t) { return translate(t[0], t[1], t[2]); }
    static Matrixd translate(const Vec3d& t) { return translate(t[0], t[1], t[2]); }
    static Matrixd translate(value_type x, value_type y, value_type z);
    static Matrixd rotate(const Vec3f& from, const Vec3f& to);
    static Matrixd rotate(const Vec3d& from, const Vec3d& to);
    static Matrixd rotate(value_type angle, value_type x, value_type y, value_type z);
    static Matrixd rotate(value_type angle, const Vec3f& axis);
    static Matrixd rotate(value_type angle, const Vec3d& axis);
    static Matrixd rotate(value_type angle1, const Vec3f& axis1, value_type angle2, const Vec3f& axis2,
                          value_type angle3, const Vec3f& axis3);
    static Matrixd rotate(value_type angle1, const Vec3d& axis1, value_type angle2, const Vec3d& axis2,
                          value_type angle3, const Vec3d& axis3);
    static Matrixd rotate(const Quat& quat);
    /// The inverse of m, or the identity when m is singular.
    static Matrixd inverse(const Matrixd& m);
    static Matrixd orthoNormal(const Matrixd& m);
    static Matrixd ortho(double left, double right, double bottom, double top, double zNear, double zFar);
    static Matrixd ortho2D(double left, double right, double bottom, double top);
    static Matrixd frustum(double left, double right, double bottom, double top, double zNear, double zFar);
    static Matrixd perspective(double fovy, double aspectRatio, double zNear, double zFar);
    static Matrixd lookAt(const Vec3f& eye, const Vec3f& center, const Vec3f& up);
    static Matrixd lookAt(const Vec3d& eye, const Vec3d& center, const Vec3d& up);

    /// v × M with the division by w.
    Vec3f preMult(const Vec3f& v) const
    {
        value_type d = 1.0 / (_mat[0][3] * v[0] + _mat[1][3] * v[1] + _mat[2][3] * v[2] + _mat[3][3]);
        return Vec3f(
            static_cast<float>((_mat[0][0] * v[0] + _mat[1][0] * v[1] + _mat[2][0] * v[2] + _mat[3][0]) * d),
            static_cast<float>((_mat[0][1] * v[0] + _mat[1][1] * v[1] + _mat[2][1] * v[2] + _mat[3][1]) * d),
            static_cast<float>((_mat[0][2] * v[0] + _mat[1][2] * v[1] + _mat[2][2] * v[2] + _mat[3][2]) * d));
    }
    Vec3d preMult(const Vec3d& v) const
    {
        value_type d = 1.0 / (_mat[0][3] * v[0] + _mat[1][3] * v[1] + _mat[2][3] * v[2] + _mat[3][3]);
        return Vec3d((_mat[0][0] * v[0] + _mat[1][0] * v[1] + _mat[2][0] * v[2] + _mat[3][0]) * d,
                     (_mat[0][1] * v[0] + _mat[1][1] * v[1] + _mat[2][1] * v[2] + _mat[3][1]) * d,
                     (_mat[0][2] * v[0] + _mat[1][2] * v[1] + _mat[2][2] * v[2] + _mat[3][2]) * d);
    }
    /// M × v with the division by w.
    Vec3f postMult(const Vec3f& v) const
    {
        value_type d = 1.0 / (_mat[3][0] * v[0] + _mat[3][1] * v[1] + _mat[3][2] * v[2] + _mat[3][3]);
        return Vec3f(
            static_cast<float>((_mat[0][0] * v[0] + _mat[0][1] * v[1] + _mat[0][2] * v[2] + _mat[0][3]) * d),
            static_cast<float>((_mat[1][0] * v[0] + _mat[1][1] * v[1] + _mat[1][2] * v[2] + _mat[1][3]) * d),
            static_cast<float>((_mat[2][0] * v[0] + _mat[2][1] * v[1] + _mat[2][2] * v[2] + _mat[2][3]) * d));
    }
    Vec3d postMult(const Vec3d& v) const
    {
        value_type d = 1.0 / (_mat[3][0] * v[0] + _mat[3][1] * v[1] + _mat[3][2] * v[2] + _mat[3][3]);
        return Vec3d((_mat[0][0] * v[0] + _mat[0][1] * v[1] + _mat[0][2] * v[2] + _mat[0][3]) * d,
                     (_mat[1][0] * v[0] + _mat[1][1] * v[1] + _mat[1][2] * v[2] + _mat[1][3]) * d,
                     (_mat[2][0] * v[0] + _mat[2][1] * v[1] + _mat[2][2] * v[2] + _mat[2][3]) * d);
    }
    /// v × M, no division.
    Vec4f preMult(const Vec4f& v) const { return Vec4f(preMult(Vec4d(v))); }
    Vec4d preMult(const Vec4d& v) const
    {
        return Vec4d(_mat[0][0] * v[0] + _mat[1][0] * v[1] + _mat[2][0] * v[2] + _mat[3][0] * v[3],
                     _mat[0][1] * v[0] + _mat[1][1] * v[1] + _mat[2][1] * v[2] + _mat[3][1] * v[3],
                     _mat[0][2] * v[0] + _mat[1][2] * v[1] + _mat[2][2] * v[2] + _mat[3][2] * v[3],
                     _mat[0][3] * v[0] + _mat[1][3] * v[1] + _mat[2][3] * v[2] + _mat[3][3] * v[3]);
    }
    /// M × v, no division.
    Vec4f postMult(const Vec4f& v) const { return Vec4f(postMult(Vec4d(v))); }
    Vec4d postMult(const Vec4d& v) const
    {
        return Vec4d(_mat[0][0] * v[0] + _mat[0][1] * v[1] + _mat[0][2] * v[2] + _mat[0][3] * v[3],
                     _mat[1][0] * v[0] + _mat[1][1] * v[1] + _mat[1][2] * v[2] + _mat[1][3] * v[3],
                     _mat[2][0] * v[0] + _mat[2][1] * v[1] + _mat[2][2] * v[2] + _mat[2][3] * v[3],
                     _mat[3][0] * v[0] + _mat[3][1] * v[1] + _mat[3][2] * v[2] + _mat[3][3] * v[3]);
    }

    /// *this = a × b; either argument may be *this.
    void mult(const Matrixd& a, const Matrixd& b);
    /// *this = other × *this.
    void preMult(const Matrixd& other);
    /// *this = *this × other.
    void postMult(const Matrixd& other);

    void operator*=(const Matrixd& other) { postMult(other); }
    Matrixd operator*(const Matrixd& m) const
    {
        Matrixd r;
        r.mult(*this, m);
        return r;
    }

    /// *this = translate(v) × *this (the translation acts before the matrix).
    void preMultTranslate(const Vec3d& v);
    void preMultTranslate(const Vec3f& v) { preMultTranslate(Vec3d(v)); }
    /// *this = *this × translate(v).
    void postMultTranslate(const Vec3d& v);
    void postMultTranslate(const Vec3f& v) { postMultTranslate(Vec3d(v)); }
    /// *this = scale(v) × *this.
    void preMultScale(const Vec3d& v);
    void preMultScale(const Vec3f& v) { preMultScale(Vec3d(v)); }
    /// *this = *this × scale(v).
    void postMultScale(const Vec3d& v);
    void postMultScale(const Vec3f& v) { postMultScale(Vec3d(v)); }
    /// *this = rotate(q) × *this.
    void preMultRotate(const Quat& q);
    /// *this = *this × rotate(q).
    void postMultRotate(const Quat& q);

    /// Replaces the upper 3x3 with the rotation, keeping the translation and the last column.
    void setRotate(const Quat& q);
    /// The rotation of the upper 3x3, with any scale divided out.
    Quat getRotate() const;

    void setTrans(value_type tx, value_type ty, value_type tz)
    {
        _mat[3][0] = tx;
        _mat[3][1] = ty;
        _mat[3][2] = tz;
    }
    void setTrans(const Vec3f& v) { setTrans(v[0], v[1], v[2]); }
    void setTrans(const Vec3d& v) { setTrans(v[0], v[1], v[2]); }
    Vec3d getTrans() const { return Vec3d(_mat[3][0], _mat[3][1], _mat[3][2]); }

    /// Lengths of the first three rows: the scale applied along x, y and z.
    Vec3d getScale() const
    {
        return Vec3d(Vec3d(_mat[0][0], _mat[0][1], _mat[0][2]).length(),
                     Vec3d(_mat[1][0], _mat[1][1], _mat[1][2]).length(),
                     Vec3d(_mat[2][0], _mat[2][1], _mat[2][2]).length());
    }

    /// v × (upper 3x3 of m): directions and normals' images, no translation.
    static Vec3f transform3x3(const Vec3f& v, const Matrixd& m)
    {
        return Vec3f(static_cast<float>(m._mat[0][0] * v[0] + m._mat[1][0] * v[1] + m._mat[2][0] * v[2]),
                     static_cast<float>(m._mat[0][1] * v[0] + m._mat[1][1] * v[1] + m._mat[2][1] * v[2]),
                     static_cast<float>(m._mat[0][2] * v[0] + m._mat[1][2] * v[1] + m._mat[2][2] * v[2]));
    }
    static Vec3d transform3x3(const Vec3d& v, const Matrixd& m)
    {
        return Vec3d(m._mat[0][0] * v[0] + m._mat[1][0] * v[1] + m._mat[2][0] * v[2],
                     m._mat[0][1] * v[0] + m._mat[1][1] * v[1] + m._mat[2][1] * v[2],
                     m._mat[0][2] * v[0] + m._mat[1][2] * v[1] + m._mat[2][2] * v[2]);
    }
    /// (upper 3x3 of m) × v. With m an inverse matrix, this carries normals into m's source frame.
    static Vec3f transform3x3(const Matrixd& m, const Vec3f& v)
    {
        return Vec3f(static_cast<float>(m._mat[0][0] * v[0] + m._mat[0][1] * v[1] + m._mat[0][2] * v[2]),
                     static_cast<float>(m._mat[1][0] * v[0] + m._mat[1][1] * v[1] + m._mat[1][2] * v[2]),
                     static_cast<float>(m._mat[2][0] * v[0] + m._mat[2][1] * v[1] + m._mat[2][2] * v[2]));
    }
    static Vec3d transform3x3(const Matrixd& m, const Vec3d& v)
    {
        return Vec3d(m._mat[0][0] * v[0] + m._mat[0][1] * v[1] + m._mat[0][2] * v[2],
                     m._mat[1][0] * v[0] + m._mat[1][1] * v[1] + m._mat[1][2] * v[2],
                     m._mat[2][0] * v[0] + m._mat[2][1] * v[1] + m._mat[2][2] * v[2]);
    }

    value_type _mat[4][4];
};

using Matrix = Matrixd;

inline Vec3f operator*(const Vec3f& v, const Matrixd& m)
{
    return m.preMult(v);
}
inline Vec3d operator*(const Vec3d& v, const Matrixd& m)
{
    return m.preMult(v);
}
inline Vec4f operator*(const Vec4f& v, const Matrixd& m)
{
    return m.preMult(v);
}
inline Vec4d operator*(const Vec4d& v, const Matrixd& m)
{
    return m.preMult(v);
}
inline Vec3f operator*(const Matrixd& m, const Vec3f& v)
{
    return m.postMult(v);
}
inline Vec3d operator*(const Matrixd& m, const Vec3d& v)
{
    return m.postMult(v);
}
inline Vec4f operator*(const Matrixd& m, const Vec4f& v)
{
    return m.postMult(v);
}
inline Vec4d operator*(const Matrixd& m, const Vec4d& v)
{
    return m.postMult(v);
}

} // namespace vrn
