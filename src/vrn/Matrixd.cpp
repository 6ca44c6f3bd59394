/*
 * Implements a 4x4 matrix of doubles for row vectors: points multiply from the left, translation
 * sits in row 3, and in a product the left factor acts first. The make functions fill the matrix
 * from geometric parameters, and the matching get functions solve its elements to recover them.
 * Rotations pass through a quaternion in both directions. Inversion takes a short route for affine
 * matrices and full elimination for the rest. The static factories run the same make functions on
 * a local matrix and return it.
 */
#include <vrn/Matrixd.h>
#include <vrn/Notify.h>

#include <algorithm>
#include <cstring>

namespace vrn
{

namespace
{

// Quaternion of a pure rotation given as the 3x3 that acts on column vectors (r[i][j], row i).
Quat quatFromColumnRotation(const double r[3][3])
{
    double trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0.0)
    {
        // For a unit quaternion the trace is 4w² - 1, so s equals 1 / (4w) and 0.25 / s gives w.
        // The identity has trace 3, hence s = 0.25 and w = 1.
        double s = 0.5 / std::sqrt(trace + 1.0);
        return Quat((r[2][1] - r[1][2]) * s, (r[0][2] - r[2][0]) * s, (r[1][0] - r[0][1]) * s, 0.25 / s);
    }
    // Pivot on the largest diagonal element for stability near half turns.
    if (r[0][0] > r[1][1] && r[0][0] > r[2][2])
    {
        // Here s is 4|x|. A half turn about x has the diagonal 1, -1, -1, so s = 4, x = 1 and w =
        // 0; dividing by the near-zero w is avoided.
        double s = 2.0 * std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]);
        return Quat(0.25 * s, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s, (r[2][1] - r[1][2]) / s);
    }
    // Ties fall through to here, and the choice still lands on a largest element: with r[0][0]
    // equal to r[1][1] and both above r[2][2], y is the pivot.
    if (r[1][1] > r[2][2])
    {
        double s = 2.0 * std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]);
        return Quat((r[0][1] + r[1][0]) / s, 0.25 * s, (r[1][2] + r[2][1]) / s, (r[0][2] - r[2][0]) / s);
    }
    double s = 2.0 * std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]);
    return Quat((r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, 0.25 * s, (r[1][0] - r[0][1]) / s);
}

// Relative limit shared by both inversion routines: a determinant or pivot this small compared
// with the size of its rows counts as zero.
const double singularTolerance = 1e-13;

bool affine(const Matrixd& m)
{
    // The comparison is exact, so a last column that is off by one rounding step sends the matrix
    // to the general inverse and makes decompose refuse it.
    return m._mat[0][3] == 0.0 && m._mat[1][3] == 0.0 && m._mat[2][3] == 0.0 && m._mat[3][3] == 1.0;
}

} // namespace

int Matrixd::compare(const Matrixd& m) const
{
    // The first differing element in row-major order decides, which gives a lexicographic order.
    const value_type* lhs = ptr();
    const value_type* rhs = m.ptr();
    for (int i = 0; i < 16; ++i)
    {
        if (lhs[i] < rhs[i]) return -1;
        if (lhs[i] > rhs[i]) return 1;
    }
    return 0;
}

bool Matrixd::isNaN() const
{
    const value_type* p = ptr();
    for (int i = 0; i < 16; ++i)
        if (vrn::isNaN(p[i])) return true;
    return false;
}

void Matrixd::set(const float* p)
{
    value_type* d = ptr();
    for (int i = 0; i < 16; ++i)
        d[i] = p[i];
}

void Matrixd::set(const double* p)
{
    // memmove allows p to point into this matrix's own storage, where memcpy would not permit the
    // overlap.
    std::memmove(ptr(), p, sizeof(_mat));
}

void Matrixd::set(value_type a00, value_type a01, value_type a02, value_type a03, value_type a10,
                  value_type a11, value_type a12, value_type a13, value_type a20, value_type a21,
                  value_type a22, value_type a23, value_type a30, value_type a31, value_type a32,
                  value_type a33)
{
    _mat[0][0] = a00;
    _mat[0][1] = a01;
    _mat[0][2] = a02;
    _mat[0][3] = a03;
    _mat[1][0] = a10;
    _mat[1][1] = a11;
    _mat[1][2] = a12;
    _mat[1][3] = a13;
    _mat[2][0] = a20;
    _mat[2][1] = a21;
    _mat[2][2] = a22;
    _mat[2][3] = a23;
    _mat[3][0] = a30;
    _mat[3][1] = a31;
    _mat[3][2] = a32;
    _mat[3][3] = a33;
}

bool Matrixd::isIdentity() const
{
    // Exact comparison with no tolerance: a product of a matrix and its inverse can fail this test
    // through rounding alone.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (_mat[r][c] != (r == c ? 1.0 : 0.0)) return false;
    return true;
}

void Matrixd::makeIdentity()
{
    set(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

void Matrixd::makeScale(value_type x, value_type y, value_type z)
{
    set(x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1);
}

void Matrixd::makeTranslate(value_type x, value_type y, value_type z)
{
    set(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
}

void Matrixd::makeRotate(const Vec3d& from, const Vec3d& to)
{
    Quat q;
    q.makeRotate(from, to);
    makeRotate(q);
}

void Matrixd::makeRotate(value_type angle, value_type x, value_type y, value_type z)
{
    Quat q;
    q.makeRotate(angle, x, y, z);
    makeRotate(q);
}

void Matrixd::makeRotate(const Quat& q)
{
    // setRotate writes just the upper 3x3, so row 3 and column 3 have to be reset first.
    makeIdentity();
    setRotate(q);
}

void Matrixd::makeRotate(value_type angle1, const Vec3f& axis1, value_type angle2, const Vec3f& axis2,
                         value_type angle3, const Vec3f& axis3)
{
    makeRotate(Quat(angle1, Vec3d(axis1), angle2, Vec3d(axis2), angle3, Vec3d(axis3)));
}

void Matrixd::makeRotate(value_type angle1, const Vec3d& axis1, value_type angle2, const Vec3d& axis2,
                         value_type angle3, const Vec3d& axis3)
{
    makeRotate(Quat(angle1, axis1, angle2, axis2, angle3, axis3));
}

// Replaces the upper 3x3 and leaves the translation row and the last column as they are.
void Matrixd::setRotate(const Quat& q)
{
    // A non-unit quaternion still yields a pure rotation: scale the products by 2 / |q|^2.
    value_type l2 = q.length2();
    // A zero quaternion gets s = 0, which turns the 3x3 into the identity instead of dividing by
    // zero. For (0, 0, 2, 2) the squared length is 8 and s = 0.25, so zz and wz are 1 and row 0
    // becomes (0, 1, 0): a quarter turn taking x to y.
    value_type s = l2 > 0.0 ? 2.0 / l2 : 0.0;
    value_type x = q.x(), y = q.y(), z = q.z(), w = q.w();
    value_type xx = x * x * s, yy = y * y * s, zz = z * z * s;
    value_type xy = x * y * s, xz = x * z * s, yz = y * z * s;
    value_type wx = w * x * s, wy = w * y * s, wz = w * z * s;

    // The transpose of the column-vector rotation, since points multiply from the left.
    _mat[0][0] = 1.0 - (yy + zz);
    _mat[0][1] = xy + wz;
    _mat[0][2] = xz - wy;
    _mat[1][0] = xy - wz;
    _mat[1][1] = 1.0 - (xx + zz);
    _mat[1][2] = yz + wx;
    _mat[2][0] = xz + wy;
    _mat[2][1] = yz - wx;
    _mat[2][2] = 1.0 - (xx + yy);
}

// Each row is scaled to unit length to take out the scale, then stored as a column, because the
// quaternion helper expects the column-vector form. A mirrored matrix has to have its sign removed
// beforehand, as decompose does.
Quat Matrixd::getRotate() const
{
    double r[3][3];
    for (int row = 0; row < 3; ++row)
    {
        double length = std::sqrt(_mat[row][0] * _mat[row][0] + _mat[row][1] * _mat[row][1] +
                                  _mat[row][2] * _mat[row][2]);
        // A zero row stays zero here instead of filling the array with NaN.
        double inv = length > 0.0 ? 1.0 / length : 0.0;
        for (int col = 0; col < 3; ++col)
            r[col][row] = _mat[row][col] * inv;
    }
    Quat q = quatFromColumnRotation(r);
    value_type length = q.length();
    // A quaternion that cannot be normalised is replaced by the default one, so no division by
    // zero or NaN reaches the caller.
    if (!(length > 0.0) || vrn::isNaN(length)) return Quat();
    return q / length;
}

bool Matrixd::decompose(Vec3d& translation, Quat& rotation, Vec3d& scale) const
{
    // The outputs get neutral values before any check, so a caller that ignores a false result
    // still reads defined numbers.
    translation.set(0.0, 0.0, 0.0);
    rotation = Quat();
    scale.set(1.0, 1.0, 1.0);
    if (!affine(*this)) return false;

    Vec3d rows[3];
    for (int i = 0; i < 3; ++i)
        rows[i].set(_mat[i][0], _mat[i][1], _mat[i][2]);
    Vec3d s(rows[0].length(), rows[1].length(), rows[2].length());
    // Each row is divided by its length further down, so a zero row has to stop the work here.
    if (s[0] == 0.0 || s[1] == 0.0 || s[2] == 0.0) return false;
    // A mirror cannot be a rotation: carry it in the scale instead.
    if ((rows[0] ^ rows[1]) * rows[2] < 0.0) s = -s;

    // Dividing row i by s[i] means the matrix is read as scale, then rotation, then translation.
    // The mirror diag(-1, 1, 1) has row lengths 1 and a negative determinant, so its scale is (-1,
    // -1, -1) and the remaining diag(1, -1, -1) is a half turn about x. Only the 3x3 is filled,
    // which is all getRotate reads.
    Matrixd rot;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rot._mat[i][j] = _mat[i][j] / s[i];
    translation = getTrans();
    rotation = rot.getRotate();
    scale = s;
    return true;
}

bool Matrixd::decompose(Vec3f& translation, Quat& rotation, Vec3f& scale) const
{
    Vec3d t, s;
    // The results are copied even on failure, which passes on the neutral values set by the double
    // version.
    bool ok = decompose(t, rotation, s);
    translation = t;
    scale = s;
    return ok;
}

void Matrixd::makeOrtho(double left, double right, double bottom, double top, double zNear, double zFar)
{
    // Equal limits would divide by zero below. Reversed limits are accepted and flip the axis.
    if (left == right || bottom == top || zNear == zFar)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Matrixd::makeOrtho(): degenerate extents, matrix left unchanged."
                         << std::endl;
        return;
    }
    // The scale and offset map each range to -1..1. With left 0 and right 800 the scale is 0.0025
    // and tx is -1, so x = 0 goes to -1 and x = 800 to 1.
    double tx = -(right + left) / (right - left);
    double ty = -(top + bottom) / (top - bottom);
    // Depth has a negative scale because the view looks down -z: z = -zNear goes to -1 and z =
    // -zFar to 1.
    double tz = -(zFar + zNear) / (zFar - zNear);
    set(2.0 / (right - left), 0, 0, 0, 0, 2.0 / (top - bottom), 0, 0, 0, 0, -2.0 / (zFar - zNear), 0, tx, ty,
        tz, 1.0);
}

bool Matrixd::getOrtho(double& left, double& right, double& bottom, double& top, double& zNear,
                       double& zFar) const
{
    // The last column has to be exactly that of an affine matrix; a perspective matrix is refused,
    // and the outputs keep their old values.
    if (_mat[0][3] != 0.0 || _mat[1][3] != 0.0 || _mat[2][3] != 0.0 || _mat[3][3] != 1.0) return false;
    if (_mat[0][0] == 0.0 || _mat[1][1] == 0.0 || _mat[2][2] == 0.0) return false;
    // Solves the makeOrtho formulas for the limits. Near 1 and far 3 give a depth scale of -1 and
    // an offset of -2, from which (-2 + 1) / -1 = 1 and (-2 - 1) / -1 = 3 come back.
    zNear = (_mat[3][2] + 1.0) / _mat[2][2];
    zFar = (_mat[3][2] - 1.0) / _mat[2][2];
    left = -(1.0 + _mat[3][0]) / _mat[0][0];
    right = (1.0 - _mat[3][0]) / _mat[0][0];
    bottom = -(1.0 + _mat[3][1]) / _mat[1][1];
    top = (1.0 - _mat[3][1]) / _mat[1][1];
    return true;
}

bool Matrixd::getOrtho(float& left, float& right, float& bottom, float& top, float& zNear, float& zFar) const
{
    // Working in double locals means the float outputs are written only after success.
    double l, r, b, t, n, f;
    if (!getOrtho(l, r, b, t, n, f)) return false;
    left = static_cast<float>(l);
    right = static_cast<float>(r);
    bottom = static_cast<float>(b);
    top = static_cast<float>(t);
    zNear = static_cast<float>(n);
    zFar = static_cast<float>(f);
    return true;
}

void Matrixd::makeFrustum(double left, double right, double bottom, double top, double zNear, double zFar)
{
    if (left == right || bottom == top || zNear == zFar)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Matrixd::makeFrustum(): degenerate extents, matrix left unchanged."
                         << std::endl;
        return;
    }
    // a and b shift an off-centre window and are 0 for a symmetric one. They sit in row 2, so they
    // are multiplied by z and survive the later division by w = -z.
    double a = (right + left) / (right - left);
    double b = (top + bottom) / (top - bottom);
    // c and d place the depth range after that division. Near 1 and far 3 give c = -2 and d = -3:
    // z = -1 yields -1 / 1 = -1, and z = -3 yields 3 / 3 = 1.
    double c = -(zFar + zNear) / (zFar - zNear);
    double d = -2.0 * zFar * zNear / (zFar - zNear);
    set(2.0 * zNear / (right - left), 0, 0, 0, 0, 2.0 * zNear / (top - bottom), 0, 0, a, b, c, -1.0, 0, 0, d,
        0);
}

bool Matrixd::getFrustum(double& left, double& right, double& bottom, double& top, double& zNear,
                         double& zFar) const
{
    // A last column of (0, 0, -1, 0) is the mark of the matrices makeFrustum builds; anything else
    // is refused with the outputs untouched.
    if (_mat[0][3] != 0.0 || _mat[1][3] != 0.0 || _mat[2][3] != -1.0 || _mat[3][3] != 0.0) return false;
    // These values would make one of the divisors below zero. A depth element of -1 is what a far
    // plane at infinity produces.
    if (_mat[0][0] == 0.0 || _mat[1][1] == 0.0 || _mat[2][2] == 1.0 || _mat[2][2] == -1.0) return false;
    // Inverts the formulas for c and d: with c = -2 and d = -3, near is -3 / -3 = 1 and far is -3
    // / -1 = 3. The side limits follow from near, so it has to be found first.
    double n = _mat[3][2] / (_mat[2][2] - 1.0);
    double f = _mat[3][2] / (1.0 + _mat[2][2]);
    zNear = n;
    zFar = f;
    left = n * (_mat[2][0] - 1.0) / _mat[0][0];
    right = n * (1.0 + _mat[2][0]) / _mat[0][0];
    bottom = n * (_mat[2][1] - 1.0) / _mat[1][1];
    top = n * (1.0 + _mat[2][1]) / _mat[1][1];
    return true;
}

bool Matrixd::getFrustum(float& left, float& right, float& bottom, float& top, float& zNear,
                         float& zFar) const
{
    double l, r, b, t, n, f;
    if (!getFrustum(l, r, b, t, n, f)) return false;
    left = static_cast<float>(l);
    right = static_cast<float>(r);
    bottom = static_cast<float>(b);
    top = static_cast<float>(t);
    zNear = static_cast<float>(n);
    zFar = static_cast<float>(f);
    return true;
}

void Matrixd::makePerspective(double fovy, double aspectRatio, double zNear, double zFar)
{
    // fovy is the full vertical angle in degrees, so its half gives the top edge on the near
    // plane: 90 degrees with zNear 1 gives top = 1, and an aspect ratio of 2 gives right = 2. A
    // zNear of 0 collapses the window, and makeFrustum then leaves the matrix unchanged.
    double top = std::tan(DegreesToRadians(fovy * 0.5)) * zNear;
    double right = top * aspectRatio;
    makeFrustum(-right, right, -top, top, zNear, zFar);
}

bool Matrixd::getPerspective(double& fovy, double& aspectRatio, double& zNear, double& zFar) const
{
    double left, right, bottom, top, n, f;
    // getFrustum has to be tested first: when it fails, n, top and bottom have not been set.
    if (!getFrustum(left, right, bottom, top, n, f) || n == 0.0 || top == bottom) return false;
    // Subtracting the two edge angles also covers a window that is not centred vertically. With
    // top 1, bottom -1 and near 1 this is 45 - (-45) = 90 degrees.
    fovy = RadiansToDegrees(std::atan(top / n) - std::atan(bottom / n));
    aspectRatio = (right - left) / (top - bottom);
    zNear = n;
    zFar = f;
    return true;
}

bool Matrixd::getPerspective(float& fovy, float& aspectRatio, float& zNear, float& zFar) const
{
    double fy, ar, n, f;
    if (!getPerspective(fy, ar, n, f)) return false;
    fovy = static_cast<float>(fy);
    aspectRatio = static_cast<float>(ar);
    zNear = static_cast<float>(n);
    zFar = static_cast<float>(f);
    return true;
}

void Matrixd::makeLookAt(const Vec3d& eye, const Vec3d& center, const Vec3d& up)
{
    Vec3d f = center - eye;
    // When eye and center coincide there is no direction to normalise, so the view falls back to
    // -z.
    if (f.normalize() <= 0.0) f.set(0.0, 0.0, -1.0);
    Vec3d s = f ^ up;
    if (s.normalize() <= 0.0)
    {
        // up is parallel to the view direction: any perpendicular up keeps the matrix a rotation.
        Vec3d other = std::fabs(f.z()) < 0.9 ? Vec3d(0.0, 0.0, 1.0) : Vec3d(0.0, 1.0, 0.0);
        // The 0.9 limit keeps the substitute axis well away from f: once |f.z| reaches 0.9, the y
        // part of the unit vector f is at most about 0.44.
        s = f ^ other;
        s.normalize();
    }
    // The up axis is rebuilt from the other two, so the given up vector need not be perpendicular
    // to the view direction.
    Vec3d u = s ^ f;
    u.normalize();

    set(s[0], u[0], -f[0], 0.0, s[1], u[1], -f[1], 0.0, s[2], u[2], -f[2], 0.0, 0.0, 0.0, 0.0, 1.0);
    // Points are shifted by -eye before they are rotated, hence the multiplication from the left.
    // It has to follow set, which clears row 3.
    preMultTranslate(-eye);
}

void Matrixd::getLookAt(Vec3f& eye, Vec3f& center, Vec3f& up, value_type lookDistance) const
{
    Vec3d e, c, u;
    getLookAt(e, c, u, lookDistance);
    eye = e;
    center = c;
    up = u;
}

void Matrixd::getLookAt(Vec3d& eye, Vec3d& center, Vec3d& up, value_type lookDistance) const
{
    Matrixd inv;
    inv.invert(*this);
    // The view matrix takes the eye to the origin, so its inverse takes the origin back to the
    // eye.
    eye = Vec3d(0.0, 0.0, 0.0) * inv;
    // Eye-space directions go to world space through the inverse's 3x3.
    up = transform3x3(Vec3d(0.0, 1.0, 0.0), inv);
    Vec3d look = transform3x3(Vec3d(0.0, 0.0, -1.0), inv);
    up.normalize();
    look.normalize();
    // The matrix does not hold the distance to the original centre, so the caller chooses how far
    // along the view direction the point lies.
    center = eye + look * lookDistance;
}

bool Matrixd::invert(const Matrixd& m)
{
    // Both routines finish their work in locals before writing, so m may be this same matrix, and
    // a false result leaves the old contents in place.
    return affine(m) ? invert_4x3(m) : invert_4x4(m);
}

bool Matrixd::invert_4x3(const Matrixd& m)
{
    const value_type(*a)[4] = m._mat;
    // Cofactors of row 0: they give the determinant here and serve again as column 0 of the
    // inverse.
    value_type c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    value_type c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    value_type c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    value_type det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    // Compared with the product of the row lengths (the largest |det| those rows allow), so the
    // test does not depend on the matrix's overall scale.
    value_type bound = 1.0;
    for (int i = 0; i < 3; ++i)
        bound *= std::sqrt(a[i][0] * a[i][0] + a[i][1] * a[i][1] + a[i][2] * a[i][2]);
    // A uniform scale of 1e-5 has a determinant and a bound of about 1e-15 each, so it passes
    // despite the tiny value. A zero row makes both sides 0, which is why the test uses <= and not
    // <. NaN and infinity are caught by isfinite.
    if (!std::isfinite(det) || std::fabs(det) <= singularTolerance * bound) return false;
    value_type inv = 1.0 / det;

    Matrixd r;
    r._mat[0][0] = c00 * inv;
    r._mat[1][0] = c01 * inv;
    r._mat[2][0] = c02 * inv;
    r._mat[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * inv;
    r._mat[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * inv;
    r._mat[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * inv;
    r._mat[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * inv;
    r._mat[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * inv;
    r._mat[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * inv;
    r._mat[0][3] = r._mat[1][3] = r._mat[2][3] = 0.0;
    r._mat[3][3] = 1.0;
    // Row 3 of the inverse is -t × A⁻¹.
    for (int j = 0; j < 3; ++j)
        r._mat[3][j] = -(a[3][0] * r._mat[0][j] + a[3][1] * r._mat[1][j] + a[3][2] * r._mat[2][j]);
    *this = r;
    return true;
}

bool Matrixd::invert_4x4(const Matrixd& m)
{
    // Gauss-Jordan elimination on the matrix with the identity attached on its right: the row
    // steps that turn the left half into the identity turn the right half into the inverse.
    value_type a[4][8];
    // Each row's original size: a pivot that shrank to rounding noise relative to it means the rows
    // were dependent.
    value_type rowScale[4];
    for (int i = 0; i < 4; ++i)
    {
        rowScale[i] = 0.0;
        for (int j = 0; j < 4; ++j)
        {
            a[i][j] = m._mat[i][j];
            a[i][j + 4] = i == j ? 1.0 : 0.0;
            rowScale[i] = std::max(rowScale[i], std::fabs(a[i][j]));
        }
    }
    for (int col = 0; col < 4; ++col)
    {
        int pivot = col;
        // Scaled partial pivoting: the largest entry relative to its own row.
        auto relative = [&](int row)
        { return rowScale[row] > 0.0 ? std::fabs(a[row][col]) / rowScale[row] : 0.0; };
        // Size relative to the row matters: an entry of 1 in a row whose largest value is 1000
        // rates 0.001 and loses to 0.5 in a row whose largest value is 0.5. On a tie the earlier
        // row stays.
        for (int row = col + 1; row < 4; ++row)
            if (relative(row) > relative(pivot)) pivot = row;
        // Written as a negated greater-than so that a NaN ratio is rejected too.
        if (!std::isfinite(a[pivot][col]) || !(relative(pivot) > singularTolerance)) return false;
        if (pivot != col)
        {
            for (int j = 0; j < 8; ++j)
                std::swap(a[pivot][j], a[col][j]);
            // The scales travel with their rows; otherwise later columns would rate a row by
            // another row's size.
            std::swap(rowScale[pivot], rowScale[col]);
        }
        value_type inv = 1.0 / a[col][col];
        for (int j = 0; j < 8; ++j)
            a[col][j] *= inv;
        for (int row = 0; row < 4; ++row)
        {
            // Rows above the pivot are cleared as well as those below, so no back substitution is
            // needed afterwards.
            if (row == col) continue;
            value_type factor = a[row][col];
            if (factor == 0.0) continue;
            for (int j = 0; j < 8; ++j)
                a[row][j] -= factor * a[col][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            _mat[i][j] = a[i][j + 4];
    return true;
}

void Matrixd::orthoNormalize(const Matrixd& m)
{
    *this = m;
    for (int row = 0; row < 3; ++row)
    {
        // Rows 0 to 2 are each divided by their own length, so (0, 3, 4) becomes (0, 0.6, 0.8). A
        // zero row is left alone, and row 3 and column 3 are kept from m.
        value_type length = std::sqrt(_mat[row][0] * _mat[row][0] + _mat[row][1] * _mat[row][1] +
                                      _mat[row][2] * _mat[row][2]);
        if (length > 0.0)
            for (int col = 0; col < 3; ++col)
                _mat[row][col] /= length;
    }
}

void Matrixd::mult(const Matrixd& a, const Matrixd& b)
{
    // The product is built in a local because preMult and postMult pass this matrix as an operand;
    // writing in place would overwrite elements still to be read.
    Matrixd r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r._mat[i][j] = a._mat[i][0] * b._mat[0][j] + a._mat[i][1] * b._mat[1][j] +
                           a._mat[i][2] * b._mat[2][j] + a._mat[i][3] * b._mat[3][j];
    *this = r;
}

void Matrixd::preMult(const Matrixd& other)
{
    // With row vectors, other now acts on a point before the present transform.
    mult(other, *this);
}

void Matrixd::postMult(const Matrixd& other)
{
    // Here other acts after the present transform.
    mult(*this, other);
}

void Matrixd::preMultTranslate(const Vec3d& v)
{
    // translate(v) × M only changes row 3: it becomes v × (rows 0..2) + row 3.
    for (int j = 0; j < 4; ++j)
        _mat[3][j] += v[0] * _mat[0][j] + v[1] * _mat[1][j] + v[2] * _mat[2][j];
}

void Matrixd::postMultTranslate(const Vec3d& v)
{
    // M × translate(v) adds column 3 times v to columns 0..2.
    for (int i = 0; i < 4; ++i)
    {
        value_type w = _mat[i][3];
        // In an affine matrix row 3 alone has a non-zero w, so just the translation changes; a
        // projection matrix can need more rows.
        if (w == 0.0) continue;
        _mat[i][0] += w * v[0];
        _mat[i][1] += w * v[1];
        _mat[i][2] += w * v[2];
    }
}

void Matrixd::preMultScale(const Vec3d& v)
{
    // Scaling before the transform multiplies rows 0 to 2 and leaves the translation in row 3
    // alone.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            _mat[i][j] *= v[i];
}

void Matrixd::postMultScale(const Vec3d& v)
{
    // Scaling after the transform multiplies columns 0 to 2 in all four rows, so the translation
    // is scaled too.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            _mat[i][j] *= v[j];
}

void Matrixd::preMultRotate(const Quat& q)
{
    // With no rotation to apply, the full matrix product is skipped.
    if (q.zeroRotation()) return;
    preMult(rotate(q));
}

void Matrixd::postMultRotate(const Quat& q)
{
    if (q.zeroRotation()) return;
    postMult(rotate(q));
}

Matrixd Matrixd::scale(value_type x, value_type y, value_type z)
{
    Matrixd m;
    m.makeScale(x, y, z);
    return m;
}

Matrixd Matrixd::translate(value_type x, value_type y, value_type z)
{
    Matrixd m;
    m.makeTranslate(x, y, z);
    return m;
}

Matrixd Matrixd::rotate(const Vec3f& from, const Vec3f& to)
{
    Matrixd m;
    m.makeRotate(from, to);
    return m;
}

Matrixd Matrixd::rotate(const Vec3d& from, const Vec3d& to)
{
    Matrixd m;
    m.makeRotate(from, to);
    return m;
}

Matrixd Matrixd::rotate(value_type angle, value_type x, value_type y, value_type z)
{
    Matrixd m;
    m.makeRotate(angle, x, y, z);
    return m;
}

Matrixd Matrixd::rotate(value_type angle, const Vec3f& axis)
{
    Matrixd m;
    m.makeRotate(angle, axis);
    return m;
}

Matrixd Matrixd::rotate(value_type angle, const Vec3d& axis)
{
    Matrixd m;
    m.makeRotate(angle, axis);
    return m;
}

Matrixd Matrixd::rotate(value_type angle1, const Vec3f& axis1, value_type angle2, const Vec3f& axis2,
                        value_type angle3, const Vec3f& axis3)
{
    Matrixd m;
    m.makeRotate(angle1, axis1, angle2, axis2, angle3, axis3);
    return m;
}

Matrixd Matrixd::rotate(value_type angle1, const Vec3d& axis1, value_type angle2, const Vec3d& axis2,
                        value_type angle3, const Vec3d& axis3)
{
    Matrixd m;
    m.makeRotate(angle1, axis1, angle2, axis2, angle3, axis3);
    return m;
}

Matrixd Matrixd::rotate(const Quat& quat)
{
    Matrixd m;
    m.makeRotate(quat);
    return m;
}

Matrixd Matrixd::inverse(const Matrixd& matrix)
{
    Matrixd m;
    // A singular matrix yields the identity, with no sign of the failure; call invert where the
    // difference matters.
    if (!m.invert(matrix)) m.makeIdentity();
    return m;
}

Matrixd Matrixd::orthoNormal(const Matrixd& matrix)
{
    Matrixd m;
    m.orthoNormalize(matrix);
    return m;
}

Matrixd Matrixd::ortho(double left, double right, double bottom, double top, double zNear, double zFar)
{
    Matrixd m;
    // With degenerate extents makeOrtho writes nothing, so the result is a default-constructed
    // matrix.
    m.makeOrtho(left, right, bottom, top, zNear, zFar);
    return m;
}

Matrixd Matrixd::ortho2D(double left, double right, double bottom, double top)
{
    Matrixd m;
    m.makeOrtho2D(left, right, bottom, top);
    return m;
}

Matrixd Matrixd::frustum(double left, double right, double bottom, double top, double zNear, double zFar)
{
    Matrixd m;
    // As with ortho, degenerate limits return the default-constructed matrix after the warning.
    m.makeFrustum(left, right, bottom, top, zNear, zFar);
    return m;
}

Matrixd Matrixd::perspective(double fovy, double aspectRatio, double zNear, double zFar)
{
    Matrixd m;
    m.makePerspective(fovy, aspectRatio, zNear, zFar);
    return m;
}

Matrixd Matrixd::lookAt(const Vec3f& eye, const Vec3f& center, const Vec3f& up)
{
    Matrixd m;
    // The points are widened first, so subtraction and normalisation run in double precision.
    m.makeLookAt(Vec3d(eye), Vec3d(center), Vec3d(up));
    return m;
}

Matrixd Matrixd::lookAt(const Vec3d& eye, const Vec3d& center, const Vec3d& up)
{
    Matrixd m;
    m.makeLookAt(eye, center, up);
    return m;
}

} // namespace vrn
