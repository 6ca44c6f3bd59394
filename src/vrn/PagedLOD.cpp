/*
 * Selects children by range while the range list may run ahead of the children that are loaded.
 * traverse() visits the active children that exist and falls back to the last loaded one if an
 * active range has none, and getChildToLoad() tells which child to fetch next. Children fill up in
 * index order, so their number is also the index of the next one to load. A parallel list of
 * per-range records holds file names, priorities and the time of last use, and grows on demand.
 */
#include <vrn/PagedLOD.h>

namespace vrn
{

namespace
{
const std::string emptyString;
}

PagedLOD::PagedLOD(const PagedLOD& plod, const CopyOp& copyop)
    : LOD(plod, copyop), _databasePath(plod._databasePath), _perRangeDataList(plod._perRangeDataList),
      _numChildrenThatCannotBeExpired(plod._numChildrenThatCannotBeExpired),
      _frameNumberOfLastTraversal(plod._frameNumberOfLastTraversal)
{
}

// The child must already be in _children, or the size minus one would wrap. With 3 ranges set and
// the second child arriving, the sizes are 3 and 2, so the base class is not asked to add a range.
void PagedLOD::childInserted(unsigned int pos)
{
    // Loaded children arrive in range order at the end; ranges already set are kept.
    if (_rangeList.size() < _children.size()) LOD::childInserted(pos);
    expandPerRangeDataTo(static_cast<unsigned int>(_children.size()) - 1);
}

// Ranges and records stay when a child goes, so getChildToLoad() can ask for it again.
void PagedLOD::childRemoved(unsigned int, unsigned int) {}

void PagedLOD::expandPerRangeDataTo(unsigned int pos)
{
    // Only ever grows the list; records already present keep their values.
    if (pos >= _perRangeDataList.size()) _perRangeDataList.resize(pos + 1);
}

void PagedLOD::touch(unsigned int childNo, const NodeVisitor& nv)
{
    if (childNo >= _perRangeDataList.size()) return;
    if (const FrameStamp* fs = nv.getFrameStamp())
    {
        _perRangeDataList[childNo]._timeStamp = fs->getReferenceTime();
        _perRangeDataList[childNo]._frameNumber = fs->getFrameNumber();
    }
}

void PagedLOD::traverse(NodeVisitor& nv)
{
    // Recorded in every traversal mode, even if no child is visited afterwards.
    if (const FrameStamp* fs = nv.getFrameStamp()) _frameNumberOfLastTraversal = fs->getFrameNumber();

    if (nv.getTraversalMode() != NodeVisitor::TRAVERSE_ACTIVE_CHILDREN)
    {
        // The other modes skip the range test and leave the children's time stamps as they are.
        Group::traverse(nv);
        return;
    }

    float value = rangeValue(nv);
    bool needsUnloaded = false;
    // This value matches no child index, so the fallback below still runs if the loop visits
    // nothing.
    unsigned int lastVisited = ~0u;
    // Loops over ranges, not children: an active index at or past the child count is a level that
    // still has to be loaded.
    for (unsigned int i = 0; i < _rangeList.size(); ++i)
    {
        if (!isActive(i, value)) continue;
        if (i < _children.size())
        {
            touch(i, nv);
            _children[i]->accept(nv);
            lastVisited = i;
        }
        else
        {
            needsUnloaded = true;
        }
    }

    // Until the finer level arrives, show the finest one loaded.
    if (needsUnloaded && !_children.empty())
    {
        unsigned int last = static_cast<unsigned int>(_children.size()) - 1;
        // With 2 of 4 levels loaded and only range 3 active, the loop visits nothing and child 1
        // is shown here. If child 1 was already visited as active, the check prevents a second
        // visit.
        if (lastVisited != last)
        {
            touch(last, nv);
            _children[last]->accept(nv);
        }
    }
}

// Looks for an active range that has no child, but asks for the first missing child so that levels
// load in order. With 1 child, 4 ranges and range 3 active, childNo becomes 1. The outputs are
// left untouched when the result is false.
bool PagedLOD::getChildToLoad(NodeVisitor& nv, unsigned int& childNo, float& rangeValue) const
{
    const unsigned int numChildren = static_cast<unsigned int>(_children.size());
    if (numChildren >= _rangeList.size() || getFileName(numChildren).empty()) return false;
    // The parameter hides the member function of the same name, hence the qualified call.
    const float value = LOD::rangeValue(nv);
    for (unsigned int i = numChildren; i < _rangeList.size(); ++i)
    {
        if (!isActive(i, value)) continue;
        childNo = numChildren;
        rangeValue = value;
        return true;
    }
    return false;
}

bool PagedLOD::addChild(Node* child, float min, float max, const std::string& filename, float priorityOffset,
                        float priorityScale)
{
    // A refused child returns before any record is written. After success the new child is the
    // last one, which gives pos.
    if (!LOD::addChild(child, min, max)) return false;
    unsigned int pos = getNumChildren() - 1;
    setFileName(pos, filename);
    setPriorityOffset(pos, priorityOffset);
    setPriorityScale(pos, priorityScale);
    return true;
}

void PagedLOD::setDatabasePath(const std::string& path)
{
    _databasePath = path;
    if (!_databasePath.empty())
    {
        char last = _databasePath.back();
        // The stored path ends in a separator so that a file name can be appended directly: "data"
        // becomes "data/", while "data/" stays as it is.
        if (last != '/' && last != '\\') _databasePath += '/';
    }
}

void PagedLOD::setFileName(unsigned int childNo, const std::string& filename)
{
    // The index may belong to a child that is not loaded yet; setting index 3 on an empty list
    // creates 4 records.
    expandPerRangeDataTo(childNo);
    _perRangeDataList[childNo]._filename = filename;
}

const std::string& PagedLOD::getFileName(unsigned int childNo) const
{
    // The fallback is a file-scope object, so returning a reference to it is valid. A reference to
    // a record may be invalidated when the list grows.
    return childNo < _perRangeDataList.size() ? _perRangeDataList[childNo]._filename : emptyString;
}

void PagedLOD::setPriorityOffset(unsigned int childNo, float offset)
{
    expandPerRangeDataTo(childNo);
    _perRangeDataList[childNo]._priorityOffset = offset;
}

float PagedLOD::getPriorityOffset(unsigned int childNo) const
{
    return childNo < _perRangeDataList.size() ? _perRangeDataList[childNo]._priorityOffset : 0.0f;
}

void PagedLOD::setPriorityScale(unsigned int childNo, float scale)
{
    expandPerRangeDataTo(childNo);
    _perRangeDataList[childNo]._priorityScale = scale;
}

float PagedLOD::getPriorityScale(unsigned int childNo) const
{
    return childNo < _perRangeDataList.size() ? _perRangeDataList[childNo]._priorityScale : 1.0f;
}

void PagedLOD::setTimeStamp(unsigned int childNo, double timeStamp)
{
    expandPerRangeDataTo(childNo);
    _perRangeDataList[childNo]._timeStamp = timeStamp;
}

double PagedLOD::getTimeStamp(unsigned int childNo) const
{
    return childNo < _perRangeDataList.size() ? _perRangeDataList[childNo]._timeStamp : 0.0;
}

void PagedLOD::setFrameNumber(unsigned int childNo, unsigned int frameNumber)
{
    expandPerRangeDataTo(childNo);
    _perRangeDataList[childNo]._frameNumber = frameNumber;
}

unsigned int PagedLOD::getFrameNumber(unsigned int childNo) const
{
    return childNo < _perRangeDataList.size() ? _perRangeDataList[childNo]._frameNumber : 0u;
}

} // namespace vrn
