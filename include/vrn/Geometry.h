#pragma once

#include <vrn/Array.h>
#include <vrn/Drawable.h>
#include <vrn/Export.h>
#include <vrn/PrimitiveSet.h>

#include <vector>

namespace vrn
{

/// The general drawable: vertex positions plus optional normals, colours, secondary colours, fog
/// coordinates and per-unit texture coordinates, drawn by a list of primitive sets.
///
///   ref_ptr<Geometry> geom = new Geometry;
///   geom->setVertexArray(vertices);                              // Vec3Array (Vec2/Vec4, double too)
///   geom->setColorArray(colours, Geometry::BIND_PER_PRIMITIVE);  // one colour per quad
///   geom->addPrimitiveSet(new DrawArrays(GL_QUADS, 0, 8));
///
/// A binding says which element of an attribute array applies where: BIND_OVERALL uses element 0
/// for everything, BIND_PER_PRIMITIVE_SET element i for primitive set i, BIND_PER_PRIMITIVE one
/// element per primitive counted across all sets in order (a triangle or quad of a list mode, or a
/// whole strip / fan / loop / polygon), BIND_PER_VERTEX one per vertex. Texture coordinates are
/// always per vertex. An array too short for its binding is ignored with a warning; a primitive set
/// that reads past the vertex array is skipped with a warning, when drawn and when given to functors.
///
/// Setters dirty the display lists (and the bound, for vertices). After editing an array in place,
/// call its dirty(): the bound follows the vertex array's modified count; display lists need
/// dirtyDisplayList().
class VRN_EXPORT Geometry : public Drawable
{
public:
    enum AttributeBinding
    {
        BIND_OFF = 0,
        BIND_OVERALL = 1,
        BIND_PER_PRIMITIVE_SET = 2,
        BIND_PER_PRIMITIVE = 3,
        BIND_PER_VERTEX = 4
    };

    using PrimitiveSetList = std::vector<ref_ptr<PrimitiveSet>>;
    using ArrayList = std::vector<ref_ptr<Array>>;

    Geometry();
    /// Shares arrays and primitive sets unless copyop has DEEP_COPY_ARRAYS / DEEP_COPY_PRIMITIVES.
    Geometry(const Geometry& geometry, const CopyOp& copyop = CopyOp());

    VRN_OBJECT(vrn, Geometry)

    Geometry* asGeometry() override { return this; }
    const Geometry* asGeometry() const override { return this; }

    /// True with no vertices, no attributes and no primitive sets.
    bool empty() const;

    void setVertexArray(Array* array);
    Array* getVertexArray() { return _vertexArray.get(); }
    const Array* getVertexArray() const { return _vertexArray.get(); }

    void setNormalArray(Array* array);
    void setNormalArray(Array* array, AttributeBinding binding);
    Array* getNormalArray() { return _normalArray.get(); }
    const Array* getNormalArray() const { return _normalArray.get(); }
    void setNormalBinding(AttributeBinding binding);
    AttributeBinding getNormalBinding() const { return _normalBinding; }

    void setColorArray(Array* array);
    void setColorArray(Array* array, AttributeBinding binding);
    Array* getColorArray() { return _colorArray.get(); }
    const Array* getColorArray() const { return _colorArray.get(); }
    void setColorBinding(AttributeBinding binding);
    AttributeBinding getColorBinding() const { return _colorBinding; }

    void setSecondaryColorArray(Array* array);
    void setSecondaryColorArray(Array* array, AttributeBinding binding);
    Array* getSecondaryColorArray() { return _secondaryColorArray.get(); }
    const Array* getSecondaryColorArray() const { return _secondaryColorArray.get(); }
    void setSecondaryColorBinding(AttributeBinding binding);
    AttributeBinding getSecondaryColorBinding() const { return _secondaryColorBinding; }

    void setFogCoordArray(Array* array);
    void setFogCoordArray(Array* array, AttributeBinding binding);
    Array* getFogCoordArray() { return _fogCoordArray.get(); }
    const Array* getFogCoordArray() const { return _fogCoordArray.get(); }
    void setFogCoordBinding(AttributeBinding binding);
    AttributeBinding getFogCoordBinding() const { return _fogCoordBinding; }

    /// Grows the list to reach the unit.
    void setTexCoordArray(unsigned int unit, Array* array);
    /// Null for a unit without coordinates.
    Array* getTexCoordArray(unsigned int unit);
    const Array* getTexCoordArray(unsigned int unit) const;
    unsigned int getNumTexCoordArrays() const { return static_cast<unsigned int>(_texCoordList.size()); }
    ArrayList& getTexCoordArrayList() { return _texCoordList; }
    const ArrayList& getTexCoordArrayList() const { return _texCoordList; }

    void setPrimitiveSetList(const PrimitiveSetList& primitives);
    PrimitiveSetList& getPrimitiveSetList() { return _primitives; }
    const PrimitiveSetList& getPrimitiveSetList() const { return _primitives; }
    unsigned int getNumPrimitiveSets() const { return static_cast<unsigned int>(_primitives.size()); }
    /// Null when i is out of range.
    PrimitiveSet* getPrimitiveSet(unsigned int i)
    {
        return i < _primitives.size() ? _primitives[i].get() : nullptr;
    }
    const PrimitiveSet* getPrimitiveSet(unsigned int i) const
    {
        return i < _primitives.size() ? _primitives[i].get() : nullptr;
    }
    /// False (nothing added) for null.
    bool addPrimitiveSet(PrimitiveSet* primitiveset);
    /// False when i is out of range or the set is null.
    bool setPrimitiveSet(unsigned int i, PrimitiveSet* primitiveset);
    /// Appends when i is the end; false past the end or for null.
    bool insertPrimitiveSet(unsigned int i, PrimitiveSet* primitiveset);
    /// Removes up to numElementsToRemove sets from i; false (with a warning) when i is out of range.
    bool removePrimitiveSet(unsigned int i, unsigned int numElementsToRemove = 1);
    /// Index of the set, or getNumPrimitiveSets() when it is not in the list.
    unsigned int getPrimitiveSetIndex(const PrimitiveSet* primitiveset) const;

    /// Primitives across all sets, as BIND_PER_PRIMITIVE counts them.
    unsigned int getNumPrimitives() const;
    /// True when every bound array is long enough for its binding.
    bool verifyBindings() const;

    BoundingBox computeBound() const override;
    void drawImplementation(RenderInfo& renderInfo) const override;
    unsigned int getGLObjectSizeHint() const override;

    bool supports(const AttributeFunctor&) const override { return true; }
    /// Marks the visited arrays changed and dirties the bound and display lists afterwards.
    void accept(AttributeFunctor& af) override;
    bool supports(const ConstAttributeFunctor&) const override { return true; }
    void accept(ConstAttributeFunctor& af) const override;
    bool supports(const PrimitiveFunctor&) const override { return true; }
    void accept(PrimitiveFunctor& functor) const override;
    bool supports(const PrimitiveIndexFunctor&) const override { return true; }
    void accept(PrimitiveIndexFunctor& functor) const override;

protected:
    ~Geometry() override;

    unsigned int getBoundStamp() const override
    {
        return _vertexArray ? _vertexArray->getModifiedCount() : 0u;
    }

    ref_ptr<Array> _vertexArray;
    ref_ptr<Array> _normalArray;
    ref_ptr<Array> _colorArray;
    ref_ptr<Array> _secondaryColorArray;
    ref_ptr<Array> _fogCoordArray;
    ArrayList _texCoordList;
    AttributeBinding _normalBinding = BIND_OFF;
    AttributeBinding _colorBinding = BIND_OFF;
    AttributeBinding _secondaryColorBinding = BIND_OFF;
    AttributeBinding _fogCoordBinding = BIND_OFF;
    PrimitiveSetList _primitives;
};

} // namespace vrn
