/*
 * Keeps one on/off flag per child in _values, index for index with _children, so that
 * active-children traversal and the bound take in only the children that are on. An insertion with
 * a flag goes in two steps: insertChild() stores the flag and calls Group, and childInserted()
 * then puts it at the child's position. The bound depends on the flags, so the setters dirty it.
 */
#include <vrn/Switch.h>

#include <algorithm>

namespace vrn
{

Switch::Switch(const Switch& sw, const CopyOp& copyop)
    : Group(sw, copyop), _newChildDefaultValue(sw._newChildDefaultValue), _values(sw._values)
{
    // Group's copy constructor cannot reach our childInserted(), so the values come over whole.
    _values.resize(_children.size(), _newChildDefaultValue);
}

void Switch::traverse(NodeVisitor& nv)
{
    // In the other traversal modes the flags are ignored, and children that are off are traversed
    // too.
    if (nv.getTraversalMode() != NodeVisitor::TRAVERSE_ACTIVE_CHILDREN)
    {
        Group::traverse(nv);
        return;
    }
    for (size_t i = 0; i < _children.size(); ++i)
        if (i < _values.size() && _values[i]) _children[i]->accept(nv);
}

bool Switch::addChild(Node* child, bool value)
{
    return insertChild(static_cast<unsigned int>(_children.size()), child, value);
}

bool Switch::insertChild(unsigned int index, Node* child, bool value)
{
    // childInserted() is given only a position, so the flag travels through these members.
    // Clearing the mark afterwards keeps the value of a refused insertion from reaching a later
    // child.
    _pendingValue = value;
    _havePendingValue = true;
    bool result = Group::insertChild(index, child);
    _havePendingValue = false;
    return result;
}

void Switch::childInserted(unsigned int pos)
{
    bool value = _havePendingValue ? _pendingValue : _newChildDefaultValue;
    _havePendingValue = false;
    // With flags {1, 0}, inserting 1 at pos 1 gives {1, 1, 0}: later flags move up with their
    // children.
    if (pos <= _values.size())
        _values.insert(_values.begin() + pos, value);
    else
    {
        _values.resize(pos, _newChildDefaultValue);
        _values.push_back(value);
    }
}

void Switch::childRemoved(unsigned int pos, unsigned int numChildrenToRemove)
{
    if (pos >= _values.size()) return;
    // The range is clamped: with 3 flags, pos 2 and a count of 5, only index 2 is erased.
    unsigned int end =
        std::min<unsigned int>(pos + numChildrenToRemove, static_cast<unsigned int>(_values.size()));
    _values.erase(_values.begin() + pos, _values.begin() + end);
}

void Switch::setValue(unsigned int pos, bool value)
{
    if (pos >= _values.size() || _values[pos] == value) return;
    _values[pos] = value;
    dirtyBound();
}

bool Switch::setAllChildrenOn()
{
    _newChildDefaultValue = true;
    std::fill(_values.begin(), _values.end(), true);
    dirtyBound();
    return true;
}

bool Switch::setAllChildrenOff()
{
    _newChildDefaultValue = false;
    std::fill(_values.begin(), _values.end(), false);
    dirtyBound();
    return true;
}

// Unlike setAllChildrenOff(), this leaves the default for new children alone. A pos past the end
// turns every child off.
bool Switch::setSingleChildOn(unsigned int pos)
{
    std::fill(_values.begin(), _values.end(), false);
    if (pos < _values.size()) _values[pos] = true;
    dirtyBound();
    return true;
}

void Switch::setValueList(const ValueList& values)
{
    _values = values;
    // Children without an entry in the list become off, whatever the default; surplus entries are
    // dropped.
    _values.resize(_children.size(), false);
    dirtyBound();
}

BoundingSphere Switch::computeBound() const
{
    return computeChildrenBound([this](unsigned int i) { return getValue(i); });
}

} // namespace vrn
