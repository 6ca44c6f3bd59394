#pragma once

#include <cstddef>
#include <utility>

namespace vrn
{

/// Smart pointer holding one reference on a Referenced object.
template <class T> class ref_ptr
{
public:
    using element_type = T;

    ref_ptr() : _ptr(nullptr) {}
    ref_ptr(std::nullptr_t) : _ptr(nullptr) {}
    ref_ptr(T* ptr) : _ptr(ptr)
    {
        if (_ptr) _ptr->ref();
    }
    ref_ptr(const ref_ptr& rp) : _ptr(rp._ptr)
    {
        if (_ptr) _ptr->ref();
    }
    ref_ptr(ref_ptr&& rp) noexcept : _ptr(rp._ptr) { rp._ptr = nullptr; }
    template <class Other> ref_ptr(const ref_ptr<Other>& rp) : _ptr(rp.get())
    {
        if (_ptr) _ptr->ref();
    }
    ~ref_ptr()
    {
        if (_ptr) _ptr->unref();
        _ptr = nullptr;
    }

    ref_ptr& operator=(const ref_ptr& rp)
    {
        assign(rp._ptr);
        return *this;
    }
    ref_ptr& operator=(ref_ptr&& rp) noexcept
    {
        if (this != &rp)
        {
            T* old = _ptr;
            _ptr = rp._ptr;
            rp._ptr = nullptr;
            if (old) old->unref();
        }
        return *this;
    }
    template <class Other> ref_ptr& operator=(const ref_ptr<Other>& rp)
    {
        assign(rp.get());
        return *this;
    }
    ref_ptr& operator=(T* ptr)
    {
        assign(ptr);
        return *this;
    }

    T& operator*() const { return *_ptr; }
    T* operator->() const { return _ptr; }
    T* get() const { return _ptr; }
    operator T*() const { return _ptr; }
    bool valid() const { return _ptr != nullptr; }
    bool operator!() const { return _ptr == nullptr; }

    /// Gives up the reference without deleting the object; the caller now owns it.
    T* release()
    {
        T* tmp = _ptr;
        if (_ptr) _ptr->unref_nodelete();
        _ptr = nullptr;
        return tmp;
    }

    void swap(ref_ptr& rp) noexcept { std::swap(_ptr, rp._ptr); }

private:
    // Takes the new reference before dropping the old one, so self-assignment and
    // assignment of an object owned by the old one are safe.
    void assign(T* ptr)
    {
        if (_ptr == ptr) return;
        T* old = _ptr;
        _ptr = ptr;
        if (_ptr) _ptr->ref();
        if (old) old->unref();
    }

    T* _ptr;
};

template <class T, class Y> inline bool operator==(const ref_ptr<T>& a, const ref_ptr<Y>& b)
{
    return a.get() == b.get();
}
template <class T, class Y> inline bool operator!=(const ref_ptr<T>& a, const ref_ptr<Y>& b)
{
    return a.get() != b.get();
}
template <class T, class Y> inline bool operator<(const ref_ptr<T>& a, const ref_ptr<Y>& b)
{
    return a.get() < b.get();
}
// Comparisons with raw pointers and nullptr go through the conversion to T*.

template <class T, class Y> inline ref_ptr<T> static_pointer_cast(const ref_ptr<Y>& rp)
{
    return static_cast<T*>(rp.get());
}
template <class T, class Y> inline ref_ptr<T> dynamic_pointer_cast(const ref_ptr<Y>& rp)
{
    return dynamic_cast<T*>(rp.get());
}

} // namespace vrn
