#pragma once

#include <vrn/NodeVisitor.h>
#include <vrnUtil/Export.h>

namespace vrn
{
class Geode;
}

namespace vrnUtil
{

/// The update traversal: runs every node's update callback (which goes on with traverse) and the
/// update callbacks of drawables, and descends only where a subgraph has callbacks
/// (getNumChildrenRequiringUpdateTraversal), so a static scene costs almost nothing. Give it the
/// frame stamp of the frame, so animations read the simulation time.
class VRNUTIL_EXPORT UpdateVisitor : public vrn::NodeVisitor
{
public:
    UpdateVisitor();

    const char* libraryName() const override { return "vrnUtil"; }
    const char* className() const override { return "UpdateVisitor"; }

    void apply(vrn::Node& node) override;
    void apply(vrn::Geode& node) override;

protected:
    ~UpdateVisitor() override = default;
};

} // namespace vrnUtil
