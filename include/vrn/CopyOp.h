#pragma once

#include <vrn/Export.h>
namespace vrn
{

class Referenced;
class Object;
class Node;
class Drawable;
class StateSet;
class StateAttribute;
class Texture;
class Image;
class Array;
class PrimitiveSet;
class Uniform;
class NodeCallback;

/// Copy policy for copy constructors and clone(): which held objects are copied deeply.
/// The default shares everything.
class VRN_EXPORT CopyOp
{
public:
    enum Options : unsigned int
    {
        SHALLOW_COPY = 0,
        DEEP_COPY_OBJECTS = 1u << 0,
        DEEP_COPY_NODES = 1u << 1,
        DEEP_COPY_DRAWABLES = 1u << 2,
        DEEP_COPY_STATESETS = 1u << 3,
        DEEP_COPY_STATEATTRIBUTES = 1u << 4,
        DEEP_COPY_TEXTURES = 1u << 5,
        DEEP_COPY_IMAGES = 1u << 6,
        DEEP_COPY_ARRAYS = 1u << 7,
        DEEP_COPY_PRIMITIVES = 1u << 8,
        DEEP_COPY_SHAPES = 1u << 9,
        DEEP_COPY_UNIFORMS = 1u << 10,
        DEEP_COPY_CALLBACKS = 1u << 11,
        DEEP_COPY_USERDATA = 1u << 12,
        DEEP_COPY_ALL = 0x7FFFFFFF
    };
    using CopyFlags = unsigned int;

    CopyOp(CopyFlags flags = SHALLOW_COPY) : _flags(flags) {}
    virtual ~CopyOp() = default;

    void setCopyFlags(CopyFlags flags) { _flags = flags; }
    CopyFlags getCopyFlags() const { return _flags; }

    // Each returns either a deep copy (flag set, object non-null) or the given pointer itself.
    // Referenced that are not Objects cannot be cloned and are always shared.
    virtual Referenced* operator()(const Referenced* ref) const;
    virtual Object* operator()(const Object* obj) const;
    virtual Node* operator()(const Node* node) const;
    virtual Drawable* operator()(const Drawable* drawable) const;
    virtual StateSet* operator()(const StateSet* stateset) const;
    virtual StateAttribute* operator()(const StateAttribute* attr) const;
    virtual Texture* operator()(const Texture* text) const;
    virtual Image* operator()(const Image* image) const;
    virtual Array* operator()(const Array* array) const;
    virtual PrimitiveSet* operator()(const PrimitiveSet* primitives) const;
    virtual Uniform* operator()(const Uniform* uniform) const;
    virtual NodeCallback* operator()(const NodeCallback* callback) const;

protected:
    CopyFlags _flags;
};

} // namespace vrn
