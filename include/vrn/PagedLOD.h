#pragma once

#include <vrn/Export.h>
#include <vrn/LOD.h>

#include <string>
#include <vector>

namespace vrn
{

/// A level of detail whose children live in files, loaded when a traversal needs them.
///
/// Each range i may name a file (setFileName). Ranges whose child is loaded behave as in LOD;
/// whoever can load (a database pager, an intersection visitor's read callback) reads the file of a
/// needed range and adds the node as child i. The paged ranges are those of getNumFileNames().
///
/// A traversal over active children that needs a range whose child is not loaded yet visits the
/// last loaded child instead (the finest detail at hand). Each visited child records the frame
/// stamp's reference time and frame number, so a pager can tell which children have gone unused.
/// Removing a loaded child keeps its range and file name, so it can be loaded again.
class VRN_EXPORT PagedLOD : public LOD
{
public:
    /// What is known of one range beyond its extent.
    struct PerRangeData
    {
        std::string _filename;
        float _priorityOffset = 0.0f;
        float _priorityScale = 1.0f;
        double _timeStamp = 0.0;
        unsigned int _frameNumber = 0;
    };
    using PerRangeDataList = std::vector<PerRangeData>;

    PagedLOD() = default;
    PagedLOD(const PagedLOD& plod, const CopyOp& copyop = CopyOp());

    VRN_NODE(vrn, PagedLOD)

    void traverse(NodeVisitor& nv) override;

    using LOD::addChild;
    /// Adds a loaded child together with its range and file.
    bool addChild(Node* child, float min, float max, const std::string& filename, float priorityOffset = 0.0f,
                  float priorityScale = 1.0f);

    /// Prefixed to every file name when it is read; kept ending in a separator (or empty).
    void setDatabasePath(const std::string& path);
    const std::string& getDatabasePath() const { return _databasePath; }

    /// Grows the list when childNo is past its end.
    void setFileName(unsigned int childNo, const std::string& filename);
    /// Empty for a range without a file.
    const std::string& getFileName(unsigned int childNo) const;
    unsigned int getNumFileNames() const { return static_cast<unsigned int>(_perRangeDataList.size()); }

    void setPriorityOffset(unsigned int childNo, float offset);
    float getPriorityOffset(unsigned int childNo) const;
    void setPriorityScale(unsigned int childNo, float scale);
    float getPriorityScale(unsigned int childNo) const;

    /// Last reference time / frame number at which child i was traversed.
    void setTimeStamp(unsigned int childNo, double timeStamp);
    double getTimeStamp(unsigned int childNo) const;
    void setFrameNumber(unsigned int childNo, unsigned int frameNumber);
    unsigned int getFrameNumber(unsigned int childNo) const;

    const PerRangeDataList& getPerRangeDataList() const { return _perRangeDataList; }

    /// The number of leading children a pager must never unload (the coarsest levels).
    void setNumChildrenThatCannotBeExpired(unsigned int num) { _numChildrenThatCannotBeExpired = num; }
    unsigned int getNumChildrenThatCannotBeExpired() const { return _numChildrenThatCannotBeExpired; }

    /// What a pager should load for nv's view. True when a range the view makes active has no child
    /// yet and the next child to arrive names a file: childNo is that child (children arrive in range
    /// order, so it is getNumChildren(), which may be coarser than the range that is missing) and
    /// rangeValue the measure the ranges were compared with (a distance, or a size in pixels).
    bool getChildToLoad(NodeVisitor& nv, unsigned int& childNo, float& rangeValue) const;

    /// The frame number of the last traversal that reached this node.
    unsigned int getFrameNumberOfLastTraversal() const { return _frameNumberOfLastTraversal; }

protected:
    ~PagedLOD() override = default;

    // Ranges and files describe what may be loaded, not what is: they stay when children go.
    void childRemoved(unsigned int pos, unsigned int numChildrenToRemove) override;
    void childInserted(unsigned int pos) override;

    void expandPerRangeDataTo(unsigned int pos);
    void touch(unsigned int childNo, const NodeVisitor& nv);

    std::string _databasePath;
    PerRangeDataList _perRangeDataList;
    unsigned int _numChildrenThatCannotBeExpired = 0;
    unsigned int _frameNumberOfLastTraversal = 0;
};

} // namespace vrn
