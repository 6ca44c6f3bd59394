#include <vrn/CopyOp.h>
#include <vrn/Object.h>

// The overloads for nodes, drawables, state and arrays live beside those classes' units, so this
// unit depends on nothing above Object.

namespace vrn
{

Referenced* CopyOp::operator()(const Referenced* ref) const
{
    if (const Object* obj = dynamic_cast<const Object*>(ref)) return operator()(obj);
    return const_cast<Referenced*>(ref);
}

Object* CopyOp::operator()(const Object* obj) const
{
    if (obj && (_flags & DEEP_COPY_OBJECTS)) return obj->clone(*this);
    return const_cast<Object*>(obj);
}

} // namespace vrn
