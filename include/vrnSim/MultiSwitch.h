#pragma once

#include <vrnSim/Export.h>

#include <vrn/Group.h>
#include <vrn/NodeVisitor.h>

#include <vector>

namespace vrnSim
{

/// A group whose children are switched on and off by one of several switch sets, so that a whole
/// configuration (gear up, gear down, damaged) changes in one call to setActiveSwitchSet().
///
/// A switch set is one on/off value per child position. Traversals over active children
/// (TRAVERSE_ACTIVE_CHILDREN: the cull, for instance) visit only the children the active set turns
/// on; every other traversal visits all children. A new node has no switch set at all and so shows
/// nothing until one is made (setValue, setAllChildrenOn, setSingleChildOn... create the sets up to
/// the index they are given, filled with the new-child default value).
///
/// Only this class's addChild, insertChild and removeChild(Node*) keep the sets in step with the
/// child list. The core's other child operations (removeChildren, replaceChild, setChild, and
/// removeChild called through a vrn::Group) leave the sets as they are, so later values may no
/// longer line up with their children. A set may also be shorter than the child list (after
/// setValueList or setSwitchSetList): a child without a value in the active set is off.
class VRNSIM_EXPORT MultiSwitch : public vrn::Group
{
public:
    using ValueList = std::vector<bool>;
    using SwitchSetList = std::vector<ValueList>;

    MultiSwitch();
    /// Copies the default value, the active set index and the switch sets by value.
    MultiSwitch(const MultiSwitch& ms, const vrn::CopyOp& copyop = vrn::CopyOp());

    VRN_NODE(vrnSim, MultiSwitch)

    void traverse(vrn::NodeVisitor& nv) override;

    /// Appends the child. Sets too short for it grow to the new child count with the default
    /// value; sets already long enough keep the value they hold at the new position.
    bool addChild(vrn::Node* child) override;
    /// Inserts the child and the default value at index in every set (appends the value to sets
    /// that end before index).
    bool insertChild(unsigned int index, vrn::Node* child) override;
    /// Removes the child and its value from every set; false, changing nothing, when it is not a
    /// child.
    virtual bool removeChild(vrn::Node* child);
    // Keeps the core's removal by position reachable; it leaves the sets alone.
    using vrn::Group::removeChild;

    /// The value given to positions the node has to create.
    void setNewChildDefaultValue(bool value) { _newChildDefaultValue = value; }
    bool getNewChildDefaultValue() const { return _newChildDefaultValue; }

    /// Stored as given: a set need not exist for it (then active traversals visit nothing).
    void setActiveSwitchSet(unsigned int switchSet) { _activeSwitchSet = switchSet; }
    unsigned int getActiveSwitchSet() const { return _activeSwitchSet; }

    /// Creates the set (and those before it) and grows it to reach pos when needed.
    void setValue(unsigned int switchSet, unsigned int pos, bool value);
    /// False for a set that does not exist or a position past its end.
    bool getValue(unsigned int switchSet, unsigned int pos) const;

    /// Creates the set when needed, then sets the child's value; nothing more when the node is not
    /// a child. A set ending before the child's position grows to reach it.
    void setChildValue(const vrn::Node* child, unsigned int switchSet, bool value);
    /// False for a set that does not exist, a node that is not a child, or a child past the set's end.
    bool getChildValue(const vrn::Node* child, unsigned int switchSet) const;

    /// Also make the value the default for children added later, in every set. Always true.
    bool setAllChildrenOn(unsigned int switchSet);
    bool setAllChildrenOff(unsigned int switchSet);
    /// Everything in the set off but pos (the set grows to reach pos); the default is untouched.
    /// Always true.
    bool setSingleChildOn(unsigned int switchSet, unsigned int pos);

    /// The set becomes a copy of the list, whatever its length.
    void setValueList(unsigned int switchSet, const ValueList& values);
    /// The set must exist; for one that does not, an empty list is returned with a warning.
    const ValueList& getValueList(unsigned int switchSet) const;

    void setSwitchSetList(const SwitchSetList& switchSets) { _values = switchSets; }
    const SwitchSetList& getSwitchSetList() const { return _values; }

protected:
    ~MultiSwitch() override;

    /// Creates the sets up to switchSet, each new one with one default value per child.
    void expandToEncompassSwitchSet(unsigned int switchSet);

    bool _newChildDefaultValue = true;
    unsigned int _activeSwitchSet = 0;
    SwitchSetList _values;
};

} // namespace vrnSim
