#pragma once

#include <Loomwork/Atomic.h>
#include <vrn/Export.h>

namespace vrn
{

/// Base of every reference-counted class: an intrusive, atomic count. The object deletes itself
/// when unref() drops the count to zero. Copies start with a count of zero.
class VRN_EXPORT Referenced
{
public:
    Referenced() : _refCount(0) {}
    explicit Referenced(bool /*threadSafeRefUnref*/) : _refCount(0) {}
    Referenced(const Referenced&) : _refCount(0) {}
    Referenced& operator=(const Referenced&) { return *this; }

    /// Counts are always atomic; the setting is kept for interface compatibility.
    virtual void setThreadSafeRefUnref(bool) {}
    bool getThreadSafeRefUnref() const { return true; }

    /// Returns the new count.
    int ref() const { return static_cast<int>(++_refCount); }
    /// Returns the new count; deletes the object when it reaches zero.
    int unref() const
    {
        int count = static_cast<int>(--_refCount);
        if (count == 0) delete this;
        return count;
    }
    /// Decrements without ever deleting: hands ownership to the caller.
    int unref_nodelete() const { return static_cast<int>(--_refCount); }
    int referenceCount() const { return static_cast<int>(_refCount.read()); }

protected:
    virtual ~Referenced();

    mutable Loomwork::Atomic _refCount;
};

} // namespace vrn
