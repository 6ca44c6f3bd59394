/*
 * A group node with several switch sets, each a list of on/off values by child position;
 * _activeSwitchSet picks the one that decides which children an active-children traversal visits.
 * Adding, inserting and removing children edits the sets along with the child list so that
 * positions keep matching. Setters create the sets and values they name, filling gaps from
 * _newChildDefaultValue, while getters answer false or an empty list for what does not exist.
 */
#include <vrnSim/MultiSwitch.h>

#include <vrn/Notify.h>

#include <algorithm>

namespace vrnSim
{

MultiSwitch::MultiSwitch() = default;

MultiSwitch::MultiSwitch(const MultiSwitch& ms, const vrn::CopyOp& copyop)
    : vrn::Group(ms, copyop), _newChildDefaultValue(ms._newChildDefaultValue),
      _activeSwitchSet(ms._activeSwitchSet), _values(ms._values)
{
}

MultiSwitch::~MultiSwitch() = default;

void MultiSwitch::traverse(vrn::NodeVisitor& nv)
{
    // Other traversal modes ignore the switches and are left to the group.
    if (nv.getTraversalMode() != vrn::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN)
    {
        vrn::Group::traverse(nv);
        return;
    }
    // Sizes are read again each round: a visitor may edit the children or the sets on the way.
    for (size_t i = 0; i < _children.size(); ++i)
    {
        // An active set that does not exist shows no children, and a child past the end of its set
        // counts as off.
        if (_activeSwitchSet >= _values.size()) return;
        const ValueList& values = _values[_activeSwitchSet];
        if (i < values.size() && values[i]) _children[i]->accept(nv);
    }
}

bool MultiSwitch::addChild(vrn::Node* child)
{
    size_t oldCount = _children.size();
    // The core's addChild would come back through our insertChild.
    if (!vrn::Group::insertChild(static_cast<unsigned int>(oldCount), child)) return false;

    size_t newCount = _children.size();
    // A set may already reach this far, because setValue() can run ahead of the children, and its
    // value is then kept. With two children, setValue(0, 2, true) switches the third one on before
    // it is added.
    for (ValueList& values : _values)
    {
        if (values.size() >= newCount) continue;
        values.resize(newCount, _newChildDefaultValue);
        values[oldCount] = _newChildDefaultValue;
    }
    return true;
}

bool MultiSwitch::insertChild(unsigned int index, vrn::Node* child)
{
    if (!vrn::Group::insertChild(index, child)) return false;
    // Values from index on move up with their children: inserting at 0 turns {on, off} into
    // {default, on, off}.
    for (ValueList& values : _values)
    {
        if (index < values.size())
            values.insert(values.begin() + index, _newChildDefaultValue);
        else
            values.push_back(_newChildDefaultValue);
    }
    return true;
}

bool MultiSwitch::removeChild(vrn::Node* child)
{
    // The position is looked up before the group drops the child, since it could not be found
    // afterwards.
    unsigned int pos = getChildIndex(child);
    if (pos >= _children.size()) return false;
    // A set that ends before the child has no value to drop for it.
    for (ValueList& values : _values)
        if (pos < values.size()) values.erase(values.begin() + pos);
    return vrn::Group::removeChild(child);
}

void MultiSwitch::expandToEncompassSwitchSet(unsigned int switchSet)
{
    if (switchSet < _values.size()) return;
    // New sets are sized to the present children. Widening before adding one keeps the largest
    // index from wrapping to zero where size_t is wider than unsigned int.
    _values.resize(static_cast<size_t>(switchSet) + 1, ValueList(_children.size(), _newChildDefaultValue));
}

void MultiSwitch::setValue(unsigned int switchSet, unsigned int pos, bool value)
{
    expandToEncompassSwitchSet(switchSet);
    ValueList& values = _values[switchSet];
    // Positions past the last child are allowed; the gap up to pos takes the default.
    if (pos >= values.size()) values.resize(static_cast<size_t>(pos) + 1, _newChildDefaultValue);
    values[pos] = value;
}

bool MultiSwitch::getValue(unsigned int switchSet, unsigned int pos) const
{
    if (switchSet >= _values.size()) return false;
    const ValueList& values = _values[switchSet];
    return pos < values.size() && values[pos];
}

void MultiSwitch::setChildValue(const vrn::Node* child, unsigned int switchSet, bool value)
{
    // The set is created even when child turns out not to be in the group.
    expandToEncompassSwitchSet(switchSet);
    unsigned int pos = getChildIndex(child);
    if (pos >= _children.size()) return;
    setValue(switchSet, pos, value);
}

bool MultiSwitch::getChildValue(const vrn::Node* child, unsigned int switchSet) const
{
    unsigned int pos = getChildIndex(child);
    if (pos >= _children.size()) return false;
    return getValue(switchSet, pos);
}

bool MultiSwitch::setAllChildrenOn(unsigned int switchSet)
{
    // Changed before expanding, so that sets created by this call start on. Children added later
    // start on too, in the other sets as well.
    _newChildDefaultValue = true;
    expandToEncompassSwitchSet(switchSet);
    ValueList& values = _values[switchSet];
    std::fill(values.begin(), values.end(), true);
    return true;
}

bool MultiSwitch::setAllChildrenOff(unsigned int switchSet)
{
    // As in setAllChildrenOn(), the default goes first and applies beyond this one set.
    _newChildDefaultValue = false;
    expandToEncompassSwitchSet(switchSet);
    ValueList& values = _values[switchSet];
    std::fill(values.begin(), values.end(), false);
    return true;
}

bool MultiSwitch::setSingleChildOn(unsigned int switchSet, unsigned int pos)
{
    expandToEncompassSwitchSet(switchSet);
    ValueList& values = _values[switchSet];
    // _newChildDefaultValue is untouched here, unlike in setAllChildrenOff().
    std::fill(values.begin(), values.end(), false);
    if (pos >= values.size()) values.resize(static_cast<size_t>(pos) + 1, _newChildDefaultValue);
    values[pos] = true;
    return true;
}

void MultiSwitch::setValueList(unsigned int switchSet, const ValueList& values)
{
    expandToEncompassSwitchSet(switchSet);
    // The list is stored at its own length; it is not fitted to the number of children.
    _values[switchSet] = values;
}

const MultiSwitch::ValueList& MultiSwitch::getValueList(unsigned int switchSet) const
{
    if (switchSet < _values.size()) return _values[switchSet];
    if (vrn::isNotifyEnabled(vrn::WARN))
        vrn::notify(vrn::WARN) << "Warning: vrnSim::MultiSwitch::getValueList(): switch set " << switchSet
                               << " does not exist, returning an empty list." << std::endl;
    // Static, so that the returned reference outlives the call.
    static const ValueList empty;
    return empty;
}

} // namespace vrnSim
