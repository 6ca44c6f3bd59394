#pragma once

#include <vrnSim/Export.h>

#include <vrn/Group.h>
#include <vrn/LOD.h>
#include <vrn/NodeVisitor.h>

#include <vector>

namespace vrnSim
{

/// Puts impostors into an existing scene graph: each group is wrapped in a new Impostor showing
/// it from 0 to 10,000,000, and each level of detail is replaced by an Impostor with the same
/// children, ranges and centre. Every new impostor switches to sprites at its bounding radius ×
/// the threshold ratio (30 by default).
///
///   vrnSim::InsertImpostorsVisitor iiv;
///   root->accept(iiv);        // records groups and levels of detail, down to the nesting limit
///   iiv.insertImpostors();    // rewrites the graph from what was recorded
///
/// Only nodes at nesting depths 1 to getMaximumNumberOfNestedImpostors() (3 by default) along a
/// path are recorded; existing impostors are passed through and counted, never replaced. Groups
/// with an empty bound, and nodes without parents (such as the node the run started at), are left
/// as they are. The visitor keeps plain pointers: leave the graph unchanged between accept() and
/// insertImpostors(), and call reset() before another run.
class VRNSIM_EXPORT InsertImpostorsVisitor : public vrn::NodeVisitor
{
public:
    InsertImpostorsVisitor();
    InsertImpostorsVisitor(const InsertImpostorsVisitor&) = default;
    ~InsertImpostorsVisitor() override;

    const char* libraryName() const override { return "\"vrnSim\""; }
    const char* className() const override { return "\"InsertImpostorsVisitor\""; }

    void setImpostorThresholdRatio(float ratio) { _impostorThresholdRatio = ratio; }
    float getImpostorThresholdRatio() const { return _impostorThresholdRatio; }

    void setMaximumNumberOfNestedImpostors(unsigned int num) { _maximumNumNestedImpostors = num; }
    unsigned int getMaximumNumberOfNestedImpostors() const { return _maximumNumNestedImpostors; }

    /// Forgets what was recorded.
    void reset() override;

    void apply(vrn::LOD& node) override;
    void apply(vrn::Group& node) override;
    void apply(vrn::Node& node) override;

    /// Wraps the recorded groups, then replaces the recorded levels of detail. The records stay.
    void insertImpostors();

protected:
    typedef std::vector<vrn::Group*> GroupList;
    typedef std::vector<vrn::LOD*> LODList;

    GroupList _groupList;
    LODList _lodList;

    float _impostorThresholdRatio = 30.0f;
    unsigned int _maximumNumNestedImpostors = 3;
    unsigned int _numNestedImpostors = 0;
};

} // namespace vrnSim
