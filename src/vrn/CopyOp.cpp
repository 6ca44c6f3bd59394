/*
 * Decides, for each kind of scene object, whether a copy gets its own clone or the same instance.
 * The overload is picked by the pointer's static type, and each one tests its own flag in _flags.
 * Clones are made with this same CopyOp, so the policy carries on into whatever the clone copies
 * in turn. A null pointer comes back as null. A shared result loses its const, so changes made
 * through it show in every holder.
 */
#include <vrn/Array.h>
#include <vrn/CopyOp.h>
#include <vrn/Drawable.h>
#include <vrn/Image.h>
#include <vrn/Node.h>
#include <vrn/NodeCallback.h>
#include <vrn/Object.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>
#include <vrn/Texture.h>

// Each overload clones when the policy asks for a deep copy of that kind, and shares otherwise.

namespace vrn
{

Referenced* CopyOp::operator()(const Referenced* ref) const
{
    // Only an Object can be cloned here, so other Referenced types are shared under any flags. The
    // Object overload then tests DEEP_COPY_OBJECTS alone, even if the instance is really a Node or
    // a Texture.
    if (const Object* obj = dynamic_cast<const Object*>(ref)) return operator()(obj);
    return const_cast<Referenced*>(ref);
}

Object* CopyOp::operator()(const Object* obj) const
{
    if (obj && (_flags & DEEP_COPY_OBJECTS)) return obj->clone(*this);
    return const_cast<Object*>(obj);
}

Node* CopyOp::operator()(const Node* node) const
{
    if (node && (_flags & DEEP_COPY_NODES)) return vrn::clone(node, *this);
    return const_cast<Node*>(node);
}

NodeCallback* CopyOp::operator()(const NodeCallback* callback) const
{
    if (callback && (_flags & DEEP_COPY_CALLBACKS)) return vrn::clone(callback, *this);
    return const_cast<NodeCallback*>(callback);
}

Texture* CopyOp::operator()(const Texture* text) const
{
    // The cast brings the clone back to Texture; it yields null if clone() returned some other
    // type.
    if (text && (_flags & DEEP_COPY_TEXTURES)) return dynamic_cast<Texture*>(text->clone(*this));
    return const_cast<Texture*>(text);
}

StateSet* CopyOp::operator()(const StateSet* stateset) const
{
    if (stateset && (_flags & DEEP_COPY_STATESETS)) return dynamic_cast<StateSet*>(stateset->clone(*this));
    return const_cast<StateSet*>(stateset);
}

StateAttribute* CopyOp::operator()(const StateAttribute* attr) const
{
    // Textures follow their own flag, whichever flag the holder copies attributes by.
    if (const Texture* text = dynamic_cast<const Texture*>(attr)) return operator()(text);
    // Textures have already returned above, so DEEP_COPY_STATEATTRIBUTES without
    // DEEP_COPY_TEXTURES clones a material but shares a texture.
    if (attr && (_flags & DEEP_COPY_STATEATTRIBUTES))
        return dynamic_cast<StateAttribute*>(attr->clone(*this));
    return const_cast<StateAttribute*>(attr);
}

Uniform* CopyOp::operator()(const Uniform* uniform) const
{
    if (uniform && (_flags & DEEP_COPY_UNIFORMS)) return dynamic_cast<Uniform*>(uniform->clone(*this));
    return const_cast<Uniform*>(uniform);
}

Image* CopyOp::operator()(const Image* image) const
{
    if (image && (_flags & DEEP_COPY_IMAGES)) return dynamic_cast<Image*>(image->clone(*this));
    return const_cast<Image*>(image);
}

Drawable* CopyOp::operator()(const Drawable* drawable) const
{
    if (drawable && (_flags & DEEP_COPY_DRAWABLES)) return dynamic_cast<Drawable*>(drawable->clone(*this));
    return const_cast<Drawable*>(drawable);
}

Array* CopyOp::operator()(const Array* array) const
{
    if (array && (_flags & DEEP_COPY_ARRAYS)) return dynamic_cast<Array*>(array->clone(*this));
    return const_cast<Array*>(array);
}

PrimitiveSet* CopyOp::operator()(const PrimitiveSet* primitives) const
{
    if (primitives && (_flags & DEEP_COPY_PRIMITIVES))
        return dynamic_cast<PrimitiveSet*>(primitives->clone(*this));
    return const_cast<PrimitiveSet*>(primitives);
}

} // namespace vrn
