#include <vrnSim/InsertImpostorsVisitor.h>

#include <vrnSim/Impostor.h>

#include <vrn/ref_ptr.h>

#include <unordered_set>

namespace vrnSim
{

InsertImpostorsVisitor::InsertImpostorsVisitor() : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

InsertImpostorsVisitor::~InsertImpostorsVisitor() = default;

void InsertImpostorsVisitor::reset()
{
    _groupList.clear();
    _lodList.clear();
    _numNestedImpostors = 0;
}

void InsertImpostorsVisitor::apply(vrn::Node& node)
{
    traverse(node);
}

void InsertImpostorsVisitor::apply(vrn::Group& node)
{
    _groupList.push_back(&node);

    ++_numNestedImpostors;
    if (_numNestedImpostors < _maximumNumNestedImpostors) traverse(node);
    --_numNestedImpostors;
}

void InsertImpostorsVisitor::apply(vrn::LOD& node)
{
    if (dynamic_cast<Impostor*>(&node) == nullptr) _lodList.push_back(&node);

    ++_numNestedImpostors;
    if (_numNestedImpostors < _maximumNumNestedImpostors) traverse(node);
    --_numNestedImpostors;
}

void InsertImpostorsVisitor::insertImpostors()
{
    for (vrn::Group* group : _groupList)
    {
        if (!group || !(group->getBound().radius() >= 0.0f)) continue;

        // Copied: replacing the group changes the list being walked.
        const vrn::Node::ParentList parents = group->getParents();
        if (parents.empty()) continue;

        vrn::ref_ptr<Impostor> impostor = new Impostor;
        impostor->addChild(group);
        impostor->setRange(0, 0.0f, 1e7f);
        impostor->setImpostorThresholdToBound(_impostorThresholdRatio);

        for (vrn::Group* parent : parents)
            parent->replaceChild(group, impostor.get());
    }

    // A level of detail reached through several parents is recorded once per path, but the first
    // replacement takes it out of every parent and so drops its last reference: later records of
    // it point at a dead node. Records are compared by address before being used, so each is
    // handled once; distinct live nodes never share an address.
    std::unordered_set<const vrn::LOD*> handled;
    for (vrn::LOD* lod : _lodList)
    {
        if (!lod || !handled.insert(lod).second) continue;
        if (!(lod->getBound().radius() >= 0.0f)) continue;

        const vrn::Node::ParentList parents = lod->getParents();
        if (parents.empty()) continue;

        vrn::ref_ptr<Impostor> impostor = new Impostor;
        for (unsigned int ci = 0; ci < lod->getNumChildren(); ++ci)
        {
            impostor->addChild(lod->getChild(ci));
            impostor->setRange(ci, lod->getMinRange(ci), lod->getMaxRange(ci));
        }
        impostor->setCenter(lod->getCenter());
        impostor->setCenterMode(lod->getCenterMode());
        impostor->setImpostorThresholdToBound(_impostorThresholdRatio);

        for (vrn::Group* parent : parents)
            parent->replaceChild(lod, impostor.get());
    }
}

} // namespace vrnSim
