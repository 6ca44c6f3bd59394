#pragma once

#include <vrnSim/Export.h>

#include <vrn/NodeVisitor.h>
#include <vrn/ref_ptr.h>

#include <string>
#include <vector>

namespace vrn
{
class Geode;
}

namespace vrnSim
{

/// Turns the kit's objects that draw themselves into core geometry of what they draw, so that a
/// writer (or any tool) that knows only core nodes can keep them: a LightPointNode becomes a Geode
/// of unlit GL points in the lights' colours; a Geode whose drawables issue their own GL (a sphere
/// segment's surface, sides, spokes and edges; a scalar bar's cells) becomes a plain Geode whose
/// drawables are Geometry holding those vertices, colours and normals. Drawables that draw nothing
/// through immediate mode (text) are left out, with a warning.
///
/// The graph it runs on is changed: bake a copy to keep the original. Baking draws each drawable
/// once through a recording GL table that stands in for the process-wide one while convert() runs,
/// so run it where no other thread draws.
///
///   vrnSim::BakeToGeometryVisitor().convert(*scene);
///   vrnDB::writeNodeFile(*scene, "coverage.glb");
class VRNSIM_EXPORT BakeToGeometryVisitor : public vrn::NodeVisitor
{
public:
    BakeToGeometryVisitor();
    ~BakeToGeometryVisitor() override = default;

    const char* libraryName() const override { return "vrnSim"; }
    const char* className() const override { return "BakeToGeometryVisitor"; }

    /// Visits the graph, then replaces what it found (which cannot be done while child lists are
    /// walked).
    void convert(vrn::Node& root);

    /// Nodes replaced by the last convert().
    unsigned int getNumBaked() const { return _numBaked; }

    void apply(vrn::Node& node) override;
    void apply(vrn::Geode& geode) override;

protected:
    std::vector<vrn::ref_ptr<vrn::Node>> _found;
    unsigned int _numBaked = 0;
};

} // namespace vrnSim
