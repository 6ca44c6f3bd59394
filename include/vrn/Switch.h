#pragma once

#include <vrn/Export.h>
#include <vrn/Group.h>

#include <vector>

namespace vrn
{

/// A group whose children are each switched on or off. Traversals over active children visit only
/// the children that are on; traversals over all children visit every child. The bound covers the
/// children that are on.
///
/// There is one value per child, kept in step by every child operation (also those reached through
/// a Group pointer). Children added without a value take the new-child default, which
/// setAllChildrenOn/Off also set.
class VRN_EXPORT Switch : public Group
{
public:
    using ValueList = std::vector<bool>;

    Switch() = default;
    Switch(const Switch& sw, const CopyOp& copyop = CopyOp());

    VRN_NODE(vrn, Switch)

    Switch* asSwitch() override { return this; }
    const Switch* asSwitch() const override { return this; }

    void traverse(NodeVisitor& nv) override;

    void setNewChildDefaultValue(bool value) { _newChildDefaultValue = value; }
    bool getNewChildDefaultValue() const { return _newChildDefaultValue; }

    using Group::addChild;
    using Group::insertChild;
    bool addChild(Node* child, bool value);
    bool insertChild(unsigned int index, Node* child, bool value);

    /// Ignored for a position past the last child.
    void setValue(unsigned int pos, bool value);
    /// False for a position past the last child.
    bool getValue(unsigned int pos) const { return pos < _values.size() && _values[pos]; }

    void setChildValue(const Node* child, bool value) { setValue(getChildIndex(child), value); }
    bool getChildValue(const Node* child) const { return getValue(getChildIndex(child)); }

    /// Switches every child on and makes on the default for new children.
    bool setAllChildrenOn();
    /// Switches every child off and makes off the default for new children.
    bool setAllChildrenOff();
    /// Switches the child at pos on and every other off (all off when pos is past the end).
    bool setSingleChildOn(unsigned int pos);

    /// Replaces the values; a shorter list leaves the later children off, a longer one is cut.
    void setValueList(const ValueList& values);
    const ValueList& getValueList() const { return _values; }

    BoundingSphere computeBound() const override;

protected:
    ~Switch() override = default;

    void childRemoved(unsigned int pos, unsigned int numChildrenToRemove) override;
    void childInserted(unsigned int pos) override;

    bool _newChildDefaultValue = true;
    // Set by insertChild(index, child, value) for the one childInserted() call it causes.
    bool _pendingValue = true;
    bool _havePendingValue = false;
    ValueList _values;
};

} // namespace vrn
