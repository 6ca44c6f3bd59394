#pragma once

#include <vrnSim/Export.h>

#include <Loomwork/Executor.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vrnSim
{

/// A regular grid of terrain heights, as an elevation raster holds them: sample (col, row) stands
/// at (originX + col * stepX, originY + row * stepY), row-major from row 0. The usual north-up
/// raster has stepX > 0 and stepY < 0 (row 0 is the northern edge). NaN marks a cell without data.
///
/// Its surface is the one the terrain tiles build: two triangles per cell, split along the
/// south-west to north-east diagonal, and no triangle touching a cell without data.
struct VRNSIM_EXPORT HeightGrid
{
    unsigned int cols = 0;
    unsigned int rows = 0;
    double originX = 0.0;
    double originY = 0.0;
    double stepX = 1.0;
    double stepY = -1.0;
    std::vector<float> heights;

    float at(unsigned int col, unsigned int row) const { return heights[std::size_t(row) * cols + col]; }
    /// True when the sizes agree and the steps are finite and non-zero.
    bool isValid() const;
    /// The surface height under the world point (x, y); NaN outside the grid or over a hole.
    double heightAt(double x, double y) const;
};

/// What can be seen from an observer over a height grid, cell by cell.
///
///   Viewshed viewshed;
///   viewshed.setObserverHeight(10.0);
///   viewshed.setMaxDistance(5000.0);
///   std::vector<std::uint8_t> visible;
///   if (viewshed.computeVisibility(grid, x, y, visible)) ...
///
/// The observer stands at the surface under (x, y) plus the observer height; the target above a
/// cell stands at the cell's sample plus the target height. A cell is visible when the straight
/// line between the two meets no terrain before the target; terrain within half a cell of the
/// target (in plan) is the target's own ground and does not hide it. The answer is exact on the
/// grid's triangle surface: the line is compared with the surface at every edge it passes over,
/// where the surface bends.
///
/// Earth curvature follows the usual viewshed convention: every height at a distance d from the
/// observer is lowered by c · d² / (2R), with c the curvature coefficient (1 minus the
/// refraction coefficient; the default 0.85714 is one minus 1/7, 0 a flat earth) and R the earth
/// radius. Distances are in plan, in the grid's units (metres for a projected raster).
///
/// Rows are shared among the tasks of the executor (the serial one by default); the result does
/// not depend on it. Failures (an invalid grid, an observer outside it or over a hole, a maximum
/// distance that is not positive) go to the notification stream and return false with the
/// output emptied.
class VRNSIM_EXPORT Viewshed
{
public:
    /// Grid values of computeVisibility().
    static constexpr std::uint8_t VISIBLE = 255;
    static constexpr std::uint8_t NOT_VISIBLE = 0;

    struct Observer
    {
        double x;
        double y;
    };

    void setObserverHeight(double height) { _observerHeight = height; }
    double getObserverHeight() const { return _observerHeight; }

    void setTargetHeight(double height) { _targetHeight = height; }
    double getTargetHeight() const { return _targetHeight; }

    /// Cells farther than this (in plan) are not visible; the default reaches every cell.
    void setMaxDistance(double distance) { _maxDistance = distance; }
    double getMaxDistance() const { return _maxDistance; }

    void setCurvatureCoefficient(double coefficient) { _curvatureCoefficient = coefficient; }
    double getCurvatureCoefficient() const { return _curvatureCoefficient; }

    void setEarthRadius(double radius) { _earthRadius = radius; }
    double getEarthRadius() const { return _earthRadius; }

    void setExecutor(Loomwork::Executor* executor) { _executor = executor; }
    Loomwork::Executor* getExecutor() const { return _executor; }

    /// VISIBLE or NOT_VISIBLE per cell; cells out of range or without data are NOT_VISIBLE.
    bool computeVisibility(const HeightGrid& grid, double x, double y,
                           std::vector<std::uint8_t>& visible) const;

    /// Per cell, the lowest target height above the cell's sample at which the target is seen
    /// (0 where the ground itself is seen); NaN out of range or without data. The target height
    /// setting plays no part.
    bool computeMinimumHeight(const HeightGrid& grid, double x, double y, std::vector<float>& heights) const;

    /// Per cell, how many of the observers see it (at most 65535). Every observer must be valid.
    bool computeCumulative(const HeightGrid& grid, const std::vector<Observer>& observers,
                           std::vector<std::uint16_t>& counts) const;

    /// One cell, by the same rule: the reference for a single target and for tests.
    bool isVisible(const HeightGrid& grid, double x, double y, unsigned int col, unsigned int row) const;

private:
    struct Setup;
    bool setUp(const HeightGrid& grid, double x, double y, Setup& setup, const char* caller) const;
    template <class Cell> void forEachRow(const HeightGrid& grid, const Cell& cell) const;

    double _observerHeight = 2.0;
    double _targetHeight = 0.0;
    double _maxDistance = std::numeric_limits<double>::infinity();
    double _curvatureCoefficient = 0.85714;
    double _earthRadius = 6378137.0;
    Loomwork::Executor* _executor = nullptr;
};

} // namespace vrnSim
