#include <vrnSim/Viewshed.h>

#include <vrn/Notify.h>

#include <algorithm>
#include <cmath>

namespace vrnSim
{

namespace
{

const double NaN = std::numeric_limits<double>::quiet_NaN();

/// The surface at fractional sample coordinates (u along columns, w along rows).
double surfaceAt(const HeightGrid& grid, bool sumDiagonal, double u, double w)
{
    if (!(u >= 0.0 && w >= 0.0 && u <= grid.cols - 1.0 && w <= grid.rows - 1.0)) return NaN;
    const unsigned int c = std::min(static_cast<unsigned int>(u), grid.cols - 2);
    const unsigned int r = std::min(static_cast<unsigned int>(w), grid.rows - 2);
    const double fu = u - c;
    const double fw = w - r;
    const double h00 = grid.at(c, r);
    const double h10 = grid.at(c + 1, r);
    const double h01 = grid.at(c, r + 1);
    const double h11 = grid.at(c + 1, r + 1);
    if (std::isnan(h00) || std::isnan(h10) || std::isnan(h01) || std::isnan(h11)) return NaN;
    if (sumDiagonal)
    {
        // The diagonal joins (c, r + 1) and (c + 1, r).
        if (fu + fw <= 1.0) return h00 + fu * (h10 - h00) + fw * (h01 - h00);
        return h11 + (1.0 - fu) * (h01 - h11) + (1.0 - fw) * (h10 - h11);
    }
    // The diagonal joins (c, r) and (c + 1, r + 1).
    if (fu >= fw) return h00 + fu * (h10 - h00) + fw * (h11 - h10);
    return h00 + fw * (h01 - h00) + fu * (h11 - h01);
}

/// The crossings of a + b·t with the integers, in increasing t.
struct Crossings
{
    /// From the last crossing at or before `from` on (an extra crossing costs one more look, a
    /// missed one would cost exactness).
    Crossings(double a, double b, double from) : _a(a), _b(b)
    {
        const double f = a + b * from;
        if (b > 0.0)
        {
            _k = std::floor(f);
            _dk = 1.0;
        }
        else if (b < 0.0)
        {
            _k = std::ceil(f);
            _dk = -1.0;
        }
        _t = b != 0.0 ? (_k - a) / b : 2.0;
    }
    double t() const { return _t; }
    void next()
    {
        _k += _dk;
        _t = (_k - _a) / _b;
    }

    double _a, _b, _k = 0.0, _dk = 0.0, _t;
};

/// Side, in cells, of the blocks whose highest sample lets a line of sight skip them.
constexpr unsigned int BLOCK = 8;

/// The highest sample of each block of BLOCK x BLOCK cells, its border samples included (NaN for
/// a block without data).
std::vector<float> blockMaxima(const HeightGrid& grid, unsigned int& blockCols)
{
    blockCols = (grid.cols - 2) / BLOCK + 1;
    const unsigned int blockRows = (grid.rows - 2) / BLOCK + 1;
    std::vector<float> maxima(std::size_t(blockCols) * blockRows, std::numeric_limits<float>::quiet_NaN());
    for (unsigned int r = 0; r < grid.rows; ++r)
        for (unsigned int c = 0; c < grid.cols; ++c)
        {
            const float h = grid.at(c, r);
            if (std::isnan(h)) continue;
            // A sample on a block border belongs to the blocks on both sides.
            const unsigned int c0 = c == 0 ? 0 : (c - 1) / BLOCK, c1 = std::min(c / BLOCK, blockCols - 1);
            const unsigned int r0 = r == 0 ? 0 : (r - 1) / BLOCK, r1 = std::min(r / BLOCK, blockRows - 1);
            for (unsigned int br = r0; br <= r1; ++br)
                for (unsigned int bc = c0; bc <= c1; ++bc)
                {
                    float& m = maxima[std::size_t(br) * blockCols + bc];
                    if (std::isnan(m) || h > m) m = h;
                }
        }
    return maxima;
}

} // namespace

bool HeightGrid::isValid() const
{
    return cols >= 2 && rows >= 2 && heights.size() == std::size_t(cols) * rows && std::isfinite(originX) &&
           std::isfinite(originY) && std::isfinite(stepX) && std::isfinite(stepY) && stepX != 0.0 &&
           stepY != 0.0;
}

double HeightGrid::heightAt(double x, double y) const
{
    if (!isValid()) return NaN;
    return surfaceAt(*this, stepX * stepY < 0.0, (x - originX) / stepX, (y - originY) / stepY);
}

struct Viewshed::Setup
{
    const HeightGrid* grid;
    bool sumDiagonal;
    double u0, w0; // the observer in sample coordinates
    double x0, y0;
    double zo;   // the observer's eye
    double drop; // curvature: lowering per squared distance
    double halfCell;
    std::vector<float> maxima; // per block, see blockMaxima()
    unsigned int blockCols;
    unsigned int blockRows;

    /// Plan distance to cell (col, row).
    double distance(unsigned int col, unsigned int row) const
    {
        const double dx = grid->originX + col * grid->stepX - x0;
        const double dy = grid->originY + row * grid->stepY - y0;
        return std::sqrt(dx * dx + dy * dy);
    }

    /// The steepest rise (z(t) - zo) / t of the curvature-lowered surface seen from the eye toward
    /// cell (col, row), over every edge crossing up to half a cell short of it; -infinity when
    /// nothing lies in between. With a finite stopAt, only whether the rise reaches stopAt is
    /// exact: the walk stops there, and stretches that stay below it are not looked at.
    double horizon(unsigned int col, unsigned int row, double length, double stopAt) const
    {
        double best = -std::numeric_limits<double>::infinity();
        if (length <= halfCell) return best;
        const double tLimit = 1.0 - halfCell / length;
        const double du = col - u0;
        const double dw = row - w0;
        const double dropScale = drop * length * length;

        // The line crosses the blocks in order; a block whose highest sample cannot rise above
        // the steepest rise found so far is skipped, the others are walked edge by edge.
        const double b = BLOCK;
        int bi = std::min(int(u0 / b), int(blockCols) - 1);
        int bj = std::min(int(w0 / b), int(blockRows) - 1);
        const int stepI = du > 0.0 ? 1 : -1, stepJ = dw > 0.0 ? 1 : -1;
        const double inf = std::numeric_limits<double>::infinity();
        double tNextI = du != 0.0 ? ((bi + (du > 0.0 ? 1 : 0)) * b - u0) / du : inf;
        double tNextJ = dw != 0.0 ? ((bj + (dw > 0.0 ? 1 : 0)) * b - w0) / dw : inf;
        const double tStepI = du != 0.0 ? b / std::fabs(du) : inf,
                     tStepJ = dw != 0.0 ? b / std::fabs(dw) : inf;
        double ta = 0.0;
        for (;;)
        {
            const double tb = std::min(tLimit, std::min(tNextI, tNextJ));
            const float m = maxima[std::size_t(bj) * blockCols + bi];
            if (!std::isnan(m))
            {
                // Curvature lowers every height; the least lowering within the block bounds it.
                const double top = m - std::min(dropScale * ta * ta, dropScale * tb * tb) - zo;
                const double bound = top > 0.0 ? (ta > 0.0 ? top / ta : inf) : top / tb;
                // Skipped too when it cannot reach stopAt: the caller then only asks whether the
                // rise reaches it, not how high it is.
                const bool worthIt = bound > best && !(std::isfinite(stopAt) && bound < stopAt);
                if (worthIt && walk(ta, tb, tb >= tLimit, du, dw, dropScale, stopAt, best)) return best;
            }
            if (tb >= tLimit) return best;
            if (tNextI <= tNextJ)
            {
                bi += stepI;
                tNextI += tStepI;
            }
            else
            {
                bj += stepJ;
                tNextJ += tStepJ;
            }
            if (bi < 0 || bj < 0 || bi >= int(blockCols) || bj >= int(blockRows)) return best;
            ta = tb;
        }
    }

    /// Looks at every edge crossing in [ta, tb] (and at tb itself when it ends the line). True
    /// once best reaches stopAt.
    bool walk(double ta, double tb, bool end, double du, double dw, double dropScale, double stopAt,
              double& best) const
    {
        Crossings alongU(u0, du, ta), alongW(w0, dw, ta);
        Crossings diagonal = sumDiagonal ? Crossings(u0 + w0, du + dw, ta) : Crossings(u0 - w0, du - dw, ta);
        for (;;)
        {
            double t = std::min(alongU.t(), std::min(alongW.t(), diagonal.t()));
            const bool last = t >= tb;
            if (last)
            {
                if (!end) return false;
                t = tb;
            }
            if (t > 0.0)
            {
                const double z = surfaceAt(*grid, sumDiagonal, u0 + t * du, w0 + t * dw) - dropScale * t * t;
                const double rise = (z - zo) / t;
                if (rise > best)
                {
                    best = rise;
                    if (best >= stopAt) return true;
                }
            }
            if (last) return false;
            if (alongU.t() == t) alongU.next();
            if (alongW.t() == t) alongW.next();
            if (diagonal.t() == t) diagonal.next();
        }
    }

    /// The lowered height of the target's ground, and the rise the eye needs to see height h above it.
    double targetRise(unsigned int col, unsigned int row, double length, double h) const
    {
        return grid->at(col, row) + h - drop * length * length - zo;
    }
};

bool Viewshed::setUp(const HeightGrid& grid, double x, double y, Setup& setup, const char* caller) const
{
    const bool warn = vrn::isNotifyEnabled(vrn::WARN);
    if (!grid.isValid())
    {
        if (warn)
            vrn::notify(vrn::WARN) << "vrnSim::Viewshed::" << caller << "(): the height grid is not valid"
                                   << std::endl;
        return false;
    }
    if (!(_maxDistance > 0.0))
    {
        if (warn)
            vrn::notify(vrn::WARN) << "vrnSim::Viewshed::" << caller << "(): the maximum distance "
                                   << _maxDistance << " is not positive" << std::endl;
        return false;
    }
    if (!std::isfinite(_observerHeight) || !std::isfinite(_targetHeight) ||
        !std::isfinite(_curvatureCoefficient) || !(_earthRadius > 0.0))
    {
        if (warn)
            vrn::notify(vrn::WARN) << "vrnSim::Viewshed::" << caller
                                   << "(): heights, curvature coefficient and earth radius must be finite"
                                   << std::endl;
        return false;
    }
    const double ground = grid.heightAt(x, y);
    if (std::isnan(ground))
    {
        if (warn)
            vrn::notify(vrn::WARN) << "vrnSim::Viewshed::" << caller << "(): the observer (" << x << ", " << y
                                   << ") is outside the grid or over a cell without data" << std::endl;
        return false;
    }
    setup.grid = &grid;
    setup.sumDiagonal = grid.stepX * grid.stepY < 0.0;
    setup.u0 = (x - grid.originX) / grid.stepX;
    setup.w0 = (y - grid.originY) / grid.stepY;
    setup.x0 = x;
    setup.y0 = y;
    setup.zo = ground + _observerHeight;
    setup.drop = _curvatureCoefficient / (2.0 * _earthRadius);
    setup.halfCell = 0.5 * std::min(std::fabs(grid.stepX), std::fabs(grid.stepY));
    setup.maxima = blockMaxima(grid, setup.blockCols);
    setup.blockRows = unsigned(setup.maxima.size() / setup.blockCols);
    return true;
}

template <class Cell> void Viewshed::forEachRow(const HeightGrid& grid, const Cell& cell) const
{
    Loomwork::Executor& executor = _executor ? *_executor : Loomwork::SerialExecutor::instance();
    executor.run(grid.rows,
                 [&](std::size_t row)
                 {
                     for (unsigned int col = 0; col < grid.cols; ++col)
                         cell(col, static_cast<unsigned int>(row));
                 });
}

bool Viewshed::computeVisibility(const HeightGrid& grid, double x, double y,
                                 std::vector<std::uint8_t>& visible) const
{
    visible.clear();
    Setup s;
    if (!setUp(grid, x, y, s, "computeVisibility")) return false;
    visible.assign(grid.heights.size(), NOT_VISIBLE);
    forEachRow(grid,
               [&](unsigned int col, unsigned int row)
               {
                   if (std::isnan(grid.at(col, row))) return;
                   const double length = s.distance(col, row);
                   if (length > _maxDistance) return;
                   const double needed = s.targetRise(col, row, length, _targetHeight);
                   // Seen unless the surface rises above the line somewhere: a grazing line still sees.
                   if (!(s.horizon(col, row, length, std::nextafter(needed, HUGE_VAL)) > needed))
                       visible[std::size_t(row) * grid.cols + col] = VISIBLE;
               });
    return true;
}

bool Viewshed::computeMinimumHeight(const HeightGrid& grid, double x, double y,
                                    std::vector<float>& heights) const
{
    heights.clear();
    Setup s;
    if (!setUp(grid, x, y, s, "computeMinimumHeight")) return false;
    heights.assign(grid.heights.size(), std::numeric_limits<float>::quiet_NaN());
    forEachRow(grid,
               [&](unsigned int col, unsigned int row)
               {
                   if (std::isnan(grid.at(col, row))) return;
                   const double length = s.distance(col, row);
                   if (length > _maxDistance) return;
                   const double rise = s.horizon(col, row, length, std::numeric_limits<double>::infinity());
                   const double ground = s.targetRise(col, row, length, 0.0);
                   heights[std::size_t(row) * grid.cols + col] =
                       static_cast<float>(std::max(0.0, rise - ground));
               });
    return true;
}

bool Viewshed::computeCumulative(const HeightGrid& grid, const std::vector<Observer>& observers,
                                 std::vector<std::uint16_t>& counts) const
{
    counts.clear();
    Setup s;
    for (const Observer& o : observers)
        if (!setUp(grid, o.x, o.y, s, "computeCumulative")) return false;
    counts.assign(grid.heights.size(), 0);
    std::vector<std::uint8_t> visible;
    for (const Observer& o : observers)
    {
        computeVisibility(grid, o.x, o.y, visible);
        for (std::size_t i = 0; i < visible.size(); ++i)
            if (visible[i] == VISIBLE && counts[i] < 65535) ++counts[i];
    }
    return true;
}

bool Viewshed::isVisible(const HeightGrid& grid, double x, double y, unsigned int col, unsigned int row) const
{
    Setup s;
    if (!setUp(grid, x, y, s, "isVisible")) return false;
    if (col >= grid.cols || row >= grid.rows || std::isnan(grid.at(col, row))) return false;
    const double length = s.distance(col, row);
    if (length > _maxDistance) return false;
    const double needed = s.targetRise(col, row, length, _targetHeight);
    return !(s.horizon(col, row, length, std::nextafter(needed, HUGE_VAL)) > needed);
}

} // namespace vrnSim
