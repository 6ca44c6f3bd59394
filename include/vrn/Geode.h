#pragma once

#include <vrn/BoundingBox.h>
#include <vrn/Export.h>
#include <vrn/Node.h>
#include <vrn/NodeVisitor.h>

#include <vector>

namespace vrn
{

class Drawable;
class RenderInfo;

/// The leaf that holds drawables: what the cull turns into render leaves. The bound encloses the
/// union of the drawables' boxes, which getBoundingBox() gives.
///
/// Drawables are held by reference and know the geode as a parent, so a drawable's dirtyBound()
/// dirties the geode's bound. A drawable with an update or event callback counts as a child
/// needing that traversal while it is in the geode. A drawable may be added more than once.
class VRN_EXPORT Geode : public Node
{
public:
    using DrawableList = std::vector<ref_ptr<Drawable>>;

    Geode();
    /// Shares the drawables, or clones them under DEEP_COPY_DRAWABLES.
    Geode(const Geode& geode, const CopyOp& copyop = CopyOp());

    VRN_NODE(vrn, Geode)

    Geode* asGeode() override { return this; }
    const Geode* asGeode() const override { return this; }

    /// False for null.
    virtual bool addDrawable(Drawable* drawable);
    /// Removes the first occurrence; false when it is not here.
    virtual bool removeDrawable(Drawable* drawable);
    /// Removes up to numDrawablesToRemove from pos on; false when pos is past the end or the count is 0.
    virtual bool removeDrawables(unsigned int pos, unsigned int numDrawablesToRemove = 1);
    /// Puts newDrawable in the place of the first occurrence of origDrawable.
    virtual bool replaceDrawable(Drawable* origDrawable, Drawable* newDrawable);
    /// Puts drawable at index i (which must exist).
    virtual bool setDrawable(unsigned int i, Drawable* drawable);

    unsigned int getNumDrawables() const { return static_cast<unsigned int>(_drawables.size()); }
    /// The drawable at i; i must be below getNumDrawables().
    Drawable* getDrawable(unsigned int i) { return _drawables[i].get(); }
    const Drawable* getDrawable(unsigned int i) const { return _drawables[i].get(); }
    const DrawableList& getDrawableList() const { return _drawables; }

    bool containsDrawable(const Drawable* drawable) const
    {
        return getDrawableIndex(drawable) < _drawables.size();
    }
    /// The first index of drawable, or getNumDrawables() when it is not here.
    unsigned int getDrawableIndex(const Drawable* drawable) const
    {
        for (unsigned int i = 0; i < _drawables.size(); ++i)
            if (_drawables[i].get() == drawable) return i;
        return static_cast<unsigned int>(_drawables.size());
    }

    /// The union of the drawables' boxes (invalid without drawables).
    const BoundingBox& getBoundingBox() const
    {
        getBound();
        return _bbox;
    }

    BoundingSphere computeBound() const override;

    void setThreadSafeRefUnref(bool threadSafe) override;
    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(State* state = nullptr) const override;

    /// Runs compileGLObjects on every drawable (their display lists) for the render info's context.
    void compileDrawables(RenderInfo& renderInfo);

protected:
    ~Geode() override;

    void adopt(Drawable* drawable);
    void release(Drawable* drawable);

    mutable BoundingBox _bbox;
    DrawableList _drawables;
};

} // namespace vrn
