#pragma once

#include <vrnSim/ColorRange.h>
#include <vrnSim/Export.h>
#include <vrnSim/ScalarBar.h>
#include <vrnSim/TerrainProfile.h>
#include <vrnSim/Viewshed.h>

#include <vrn/Group.h>
#include <vrn/Image.h>
#include <vrn/Vec4f.h>
#include <vrn/ref_ptr.h>

#include <string>
#include <vector>

namespace vrnSim
{

/// Pictures of terrain analyses, drawn by the kit's own geometry and text in a headless context
/// and read back as RGBA images (write them with vrn::writePNG).
///
///   vrn::ref_ptr<vrn::Image> picture = TerrainPlot::plotProfile(profile, 800, 400);
///   if (picture) vrn::writePNG(*picture, "path.png");
///
/// The profile plot shows the terrain (raised by the earth's curvature at the profile's k-factor)
/// as a filled area, the straight line of sight between the antennas in CLEAR_COLOR where it
/// passes and BLOCKED_COLOR where the terrain stands above it, and the first Fresnel zone's edges
/// when the profile has a frequency, over axes with ticks and labels in metres.
///
/// Given a ProfileStyle with ground colours, the ground is coloured by its height through them,
/// stretches of unseen ground take the range's not-a-number colour (when it has one), and the
/// range's scalar bar stands below the distance axis as the legend.
///
/// The viewshed plot shows the grid shaded by its slopes with a value per cell coloured through
/// the colour range over it (NaN cells take the range's not-a-number colour, or grey when it has
/// none), and the range's scalar bar as the legend, laid out as a ViewshedLegend says.
///
/// Both return null, after a message at WARN (and in *error when given), when no headless context
/// can be made or there is nothing to draw.
class VRNSIM_EXPORT TerrainPlot
{
public:
    static const vrn::Vec4f CLEAR_COLOR;
    static const vrn::Vec4f BLOCKED_COLOR;
    static const vrn::Vec4f TERRAIN_COLOR;
    static const vrn::Vec4f FRESNEL_COLOR;
    static const vrn::Vec4f AXIS_COLOR;

    /// How the legend's strip and labels are laid out: a continuous ramp by default; a yes/no answer
    /// wants one cell per class, and counts want labels on whole numbers.
    struct ViewshedLegend
    {
        int numColors = 128;
        int numLabels = 5;
        /// Null writes the labels as plain numbers.
        vrn::ref_ptr<ScalarBar::ScalarPrinter> printer;
    };

    /// How the profile plot colours its ground.
    struct ProfileStyle
    {
        /// Null keeps the ground in TERRAIN_COLOR and draws no legend.
        vrn::ref_ptr<ColorRange> groundColors;
        std::string legendTitle = "terrain height (m)";
        int numColors = 64;
        int numLabels = 5;
    };

    static vrn::ref_ptr<vrn::Image> plotProfile(const TerrainProfile& profile, int width, int height,
                                                std::string* error = nullptr);
    static vrn::ref_ptr<vrn::Image> plotProfile(const TerrainProfile& profile, const ProfileStyle& style,
                                                int width, int height, std::string* error = nullptr);

    /// values: one per grid cell (255/0 visibility, counts, heights). The picture keeps the grid's
    /// aspect within width x height, the legend along the bottom.
    static vrn::ref_ptr<vrn::Image> plotViewshed(const HeightGrid& grid, const std::vector<float>& values,
                                                 ColorRange* colors, const std::string& title, int width,
                                                 int height, std::string* error = nullptr);
    static vrn::ref_ptr<vrn::Image> plotViewshed(const HeightGrid& grid, const std::vector<float>& values,
                                                 ColorRange* colors, const std::string& title,
                                                 const ViewshedLegend& legend, int width, int height,
                                                 std::string* error = nullptr);

    /// The scene the profile plot draws, in pixel units from the bottom left.
    static vrn::ref_ptr<vrn::Group> buildProfileScene(const TerrainProfile& profile, int width, int height);
    static vrn::ref_ptr<vrn::Group> buildProfileScene(const TerrainProfile& profile,
                                                      const ProfileStyle& style, int width, int height);
};

} // namespace vrnSim
