#pragma once

#include <vrn/CopyOp.h>
#include <vrn/Export.h>
#include <vrn/Referenced.h>
#include <vrn/ref_ptr.h>

#include <string>

namespace vrn
{

class State;

/// Defines the object-protocol operations of a concrete class in one line:
/// cloneType, clone, isSameKindAs (a run-time type test), libraryName and className.
#define VRN_OBJECT(library, name)                                                                            \
    vrn::Object* cloneType() const override                                                                  \
    {                                                                                                        \
        return new name();                                                                                   \
    }                                                                                                        \
    vrn::Object* clone(const vrn::CopyOp& copyop) const override                                             \
    {                                                                                                        \
        return new name(*this, copyop);                                                                      \
    }                                                                                                        \
    bool isSameKindAs(const vrn::Object* obj) const override                                                 \
    {                                                                                                        \
        return dynamic_cast<const name*>(obj) != nullptr;                                                    \
    }                                                                                                        \
    const char* libraryName() const override                                                                 \
    {                                                                                                        \
        return #library;                                                                                     \
    }                                                                                                        \
    const char* className() const override                                                                   \
    {                                                                                                        \
        return #name;                                                                                        \
    }

/// Base of every cloneable class: a name, user data and a data variance, plus the object protocol
/// (class and library names, cloneType, clone, isSameKindAs).
class VRN_EXPORT Object : public Referenced
{
public:
    /// DYNAMIC data may change after the scene is set up; STATIC may not.
    enum DataVariance
    {
        DYNAMIC,
        STATIC,
        UNSPECIFIED
    };

    Object() = default;
    explicit Object(bool threadSafeRefUnref) : Referenced(threadSafeRefUnref) {}
    /// Copies the name and data variance; the user data follows the policy's DEEP_COPY_USERDATA.
    Object(const Object& obj, const CopyOp& copyop = CopyOp());
    Object& operator=(const Object&) = delete;

    void setThreadSafeRefUnref(bool threadSafe) override { Referenced::setThreadSafeRefUnref(threadSafe); }
    virtual Object* cloneType() const = 0;
    virtual Object* clone(const CopyOp&) const = 0;
    virtual bool isSameKindAs(const Object*) const { return true; }
    virtual const char* libraryName() const = 0;
    virtual const char* className() const = 0;
    /// Lets an object decide its variance when it is UNSPECIFIED.
    virtual void computeDataVariance() {}
    /// Makes room for per-context GL objects of this many contexts.
    virtual void resizeGLObjectBuffers(unsigned int /*maxSize*/) {}
    /// Releases GL objects for one context (state given) or all (null).
    virtual void releaseGLObjects(State* /*state*/ = nullptr) const {}

    /// "library::class", handy for messages.
    std::string getCompoundClassName() const { return std::string(libraryName()) + "::" + className(); }

    void setName(const std::string& name) { _name = name; }
    const std::string& getName() const { return _name; }

    void setDataVariance(DataVariance dv) { _dataVariance = dv; }
    DataVariance getDataVariance() const { return _dataVariance; }

    /// Any reference-counted value the application wants to keep with the object.
    void setUserData(Referenced* obj)
    {
        if (_userData != obj) _userData = obj;
    }
    Referenced* getUserData() { return _userData.get(); }
    const Referenced* getUserData() const { return _userData.get(); }

protected:
    ~Object() override = default;

    std::string _name;
    DataVariance _dataVariance = UNSPECIFIED;
    ref_ptr<Referenced> _userData;
};

/// Clones an object with the given policy and returns it typed, or null when the clone is not of
/// type T (that clone is deleted again; nothing is reported).
template <class T> T* clone(const T* t, const CopyOp& copyop = CopyOp::SHALLOW_COPY)
{
    if (!t) return nullptr;
    Object* obj = t->clone(copyop);
    T* typed = dynamic_cast<T*>(obj);
    if (!typed && obj)
    {
        obj->ref();
        obj->unref();
    }
    return typed;
}

} // namespace vrn
