/*
 * Walks two scene graphs in step and records where they first part. Each comparison goes through
 * same() or sameObject(), and a mismatch ends in differ(), which writes the path into _diff unless
 * one is already there. The walk mostly carries on after a mismatch and ignores the results, since
 * later mismatches cannot replace the first. It stops early only where going on would read a null
 * or run past the end of the shorter list. Nodes lead to state sets, drawables, arrays, images and
 * attributes, and the path text grows on the way down.
 */
#pragma once

// Deep comparison of two scenes for the native format's tests: "" when they are equal, else the
// path to the first difference.

#include <vrn/AlphaFunc.h>
#include <vrn/BlendFunc.h>
#include <vrn/Camera.h>
#include <vrn/ColorMask.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/CullFace.h>
#include <vrn/Depth.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Image.h>
#include <vrn/LOD.h>
#include <vrn/Light.h>
#include <vrn/LightModel.h>
#include <vrn/LineWidth.h>
#include <vrn/Material.h>
#include <vrn/MatrixTransform.h>
#include <vrn/PagedLOD.h>
#include <vrn/Point.h>
#include <vrn/PointSprite.h>
#include <vrn/PolygonMode.h>
#include <vrn/PolygonOffset.h>
#include <vrn/Program.h>
#include <vrn/Shader.h>
#include <vrn/StateSet.h>
#include <vrn/Switch.h>
#include <vrn/TexEnv.h>
#include <vrn/TexGen.h>
#include <vrn/TexGenNode.h>
#include <vrn/Texture2D.h>
#include <vrn/Uniform.h>
#include <vrn/Viewport.h>

#include <string>

namespace vrnTest
{

using vrn::ref_ptr;

// _diff is the one piece of state and nothing here clears it, so a second call to node() on the
// same object would return the first call's difference. Use a new SceneCompare for each pair of
// scenes.
class SceneCompare
{
public:
    // Either pointer may be null: two nulls give "", and one null gives "root: null vs non-null".
    std::string node(const vrn::Node* a, const vrn::Node* b)
    {
        compareNode(a, b, "root");
        return _diff;
    }

private:
    // Keeps the first path and drops later ones, so the order of the comparisons decides which
    // difference is reported. It returns false so that it can end an || or && chain as the failed
    // result.
    bool differ(const std::string& where)
    {
        if (_diff.empty()) _diff = where;
        return false;
    }

    // Equality is the type's own ==, with no tolerance: a float that changes in its last bit is a
    // difference, and a NaN differs even from itself. Both arguments must have the same type, or T
    // cannot be deduced.
    template <class T> bool same(const T& a, const T& b, const std::string& where)
    {
        return a == b || differ(where);
    }

    // Must come before any cast of b, because equal class names are what let the callers
    // static_cast b to the type that a dynamic_cast found in a. It also returns true for two
    // nulls, so callers test a as well before they use either pointer.
    bool sameObject(const vrn::Object* a, const vrn::Object* b, const std::string& where)
    {
        if (!a || !b) return (a == b) || differ(where + ": null vs non-null");
        // The && chain stops at the first mismatch. The class names are wrapped in std::string so
        // that their text is compared.
        return same(std::string(a->getCompoundClassName()), std::string(b->getCompoundClassName()),
                    where + ": class") &&
               same(a->getName(), b->getName(), where + ": name") &&
               same(a->getDataVariance(), b->getDataVariance(), where + ": data variance");
    }

    // The result tells whether the whole comparison is still free of differences, not just this
    // node; the calls in this class ignore it and rely on _diff.
    bool compareNode(const vrn::Node* a, const vrn::Node* b, const std::string& where)
    {
        // A mismatch in class, name or variance ends this branch, as the casts below need matching
        // classes. These are reported under the parent's path: if child "b" of "a" has another
        // class, the result is "root/a: class", while another mask gives "root/a/b: mask".
        if (!sameObject(a, b, where) || !a) return _diff.empty();
        const std::string at = where + "/" + a->getName();
        same(a->getNodeMask(), b->getNodeMask(), at + ": mask");
        same(a->getCullingActive(), b->getCullingActive(), at + ": culling");
        same(a->getInitialBound()._radius, b->getInitialBound()._radius, at + ": initial bound");
        compareStateSet(a->getStateSet(), b->getStateSet(), at + ": state");

        // The type tests from here on are separate ifs, not an else chain, so a node that is of
        // several of these types gets each matching comparison. Children are visited before the
        // node's own matrix, ranges or camera settings, so a difference below a node is reported
        // ahead of one in those.
        if (auto* ga = dynamic_cast<const vrn::Group*>(a))
        {
            auto* gb = static_cast<const vrn::Group*>(b);
            // Children are paired by index, so the same children in another order count as
            // different. With unequal counts the loop is skipped, as it would ask one group for a
            // child it lacks.
            if (same(ga->getNumChildren(), gb->getNumChildren(), at + ": child count"))
                for (unsigned int i = 0; i < ga->getNumChildren(); ++i)
                    compareNode(ga->getChild(i), gb->getChild(i), at);
        }
        if (auto* ta = dynamic_cast<const vrn::Transform*>(a))
            same(ta->getReferenceFrame(), static_cast<const vrn::Transform*>(b)->getReferenceFrame(),
                 at + ": frame");
        if (auto* ma = dynamic_cast<const vrn::MatrixTransform*>(a))
            same(ma->getMatrix(), static_cast<const vrn::MatrixTransform*>(b)->getMatrix(), at + ": matrix");
        if (auto* sa = dynamic_cast<const vrn::Switch*>(a))
            same(sa->getValueList(), static_cast<const vrn::Switch*>(b)->getValueList(), at + ": values");
        if (auto* la = dynamic_cast<const vrn::LOD*>(a))
        {
            auto* lb = static_cast<const vrn::LOD*>(b);
            same(la->getRangeList(), lb->getRangeList(), at + ": ranges");
            same(la->getCenterMode(), lb->getCenterMode(), at + ": centre mode");
            same(la->getUserDefinedCenter(), lb->getUserDefinedCenter(), at + ": centre");
            same(la->getRadius(), lb->getRadius(), at + ": radius");
            same(la->getRangeMode(), lb->getRangeMode(), at + ": range mode");
        }
        if (auto* pa = dynamic_cast<const vrn::PagedLOD*>(a))
        {
            auto* pb = static_cast<const vrn::PagedLOD*>(b);
            // The names, offsets and scales are all read by file index, so the equal count guards
            // the three calls on b as well.
            if (same(pa->getNumFileNames(), pb->getNumFileNames(), at + ": file count"))
                for (unsigned int i = 0; i < pa->getNumFileNames(); ++i)
                {
                    same(pa->getFileName(i), pb->getFileName(i), at + ": file name");
                    same(pa->getPriorityOffset(i), pb->getPriorityOffset(i), at + ": priority offset");
                    same(pa->getPriorityScale(i), pb->getPriorityScale(i), at + ": priority scale");
                }
        }
        if (auto* ca = dynamic_cast<const vrn::Camera*>(a))
            compareCamera(ca, static_cast<const vrn::Camera*>(b), at);
        if (auto* tga = dynamic_cast<const vrn::TexGenNode*>(a))
        {
            auto* tgb = static_cast<const vrn::TexGenNode*>(b);
            same(tga->getTextureUnit(), tgb->getTextureUnit(), at + ": unit");
            same(tga->getReferenceFrame(), tgb->getReferenceFrame(), at + ": texgen frame");
            // The TexGen is held by pointer, and a loaded scene has its own copy, so it is
            // compared by content.
            compareAttribute(tga->getTexGen(), tgb->getTexGen(), at + ": texgen");
        }
        if (auto* csa = dynamic_cast<const vrn::CoordinateSystemNode*>(a))
        {
            auto* csb = static_cast<const vrn::CoordinateSystemNode*>(b);
            same(csa->getFormat(), csb->getFormat(), at + ": format");
            same(csa->getCoordinateSystem(), csb->getCoordinateSystem(), at + ": coordinate system");
            const vrn::EllipsoidModel* ea = csa->getEllipsoidModel();
            const vrn::EllipsoidModel* eb = csb->getEllipsoidModel();
            // Both nodes may lack an ellipsoid. sameObject() accepts that, and the test of ea then
            // keeps the radii from being read through null.
            if (sameObject(ea, eb, at + ": ellipsoid") && ea)
            {
                same(ea->getRadiusEquator(), eb->getRadiusEquator(), at + ": equator");
                same(ea->getRadiusPolar(), eb->getRadiusPolar(), at + ": polar");
            }
        }
        if (auto* gea = dynamic_cast<const vrn::Geode*>(a))
        {
            auto* geb = static_cast<const vrn::Geode*>(b);
            if (same(gea->getNumDrawables(), geb->getNumDrawables(), at + ": drawable count"))
                for (unsigned int i = 0; i < gea->getNumDrawables(); ++i)
                    compareDrawable(gea->getDrawable(i), geb->getDrawable(i), at);
        }
        return _diff.empty();
    }

    // Covers what a camera adds to the node comparison; its children, state set and, where it is a
    // Transform, its reference frame are handled in compareNode().
    void compareCamera(const vrn::Camera* a, const vrn::Camera* b, const std::string& at)
    {
        same(a->getClearColor(), b->getClearColor(), at + ": clear colour");
        same(a->getClearMask(), b->getClearMask(), at + ": clear mask");
        same(a->getProjectionMatrix(), b->getProjectionMatrix(), at + ": projection");
        same(a->getViewMatrix(), b->getViewMatrix(), at + ": view");
        same(a->getRenderOrder(), b->getRenderOrder(), at + ": render order");
        same(a->getRenderOrderNum(), b->getRenderOrderNum(), at + ": render order number");
        same(a->getRenderTargetImplementation(), b->getRenderTargetImplementation(), at + ": target");
        same(a->getComputeNearFarMode(), b->getComputeNearFarMode(), at + ": near far");
        same(a->getCullMask(), b->getCullMask(), at + ": cull mask");
        compareAttribute(a->getViewport(), b->getViewport(), at + ": viewport");
        const auto& am = a->getBufferAttachmentMap();
        const auto& bm = b->getBufferAttachmentMap();
        // The loop below tests only ia against its end, so equal sizes are what keep ib from
        // running past its own.
        if (!same(am.size(), bm.size(), at + ": attachment count")) return;
        for (auto ia = am.begin(), ib = bm.begin(); ia != am.end(); ++ia, ++ib)
        {
            same(ia->first, ib->first, at + ": attachment buffer");
            same(ia->second._internalFormat, ib->second._internalFormat, at + ": attachment format");
            same(ia->second._level, ib->second._level, at + ": attachment level");
            // The texture goes to compareAttribute() as a raw pointer; an attachment without one
            // is null on both sides and passes there.
            compareAttribute(ia->second._texture.get(), ib->second._texture.get(),
                             at + ": attachment texture");
        }
    }

    // The class check comes first, so equal bytes held in arrays of different classes are still a
    // difference.
    void compareArray(const vrn::Array* a, const vrn::Array* b, const std::string& where)
    {
        if (!sameObject(a, b, where) || !a) return;
        if (!same(a->getTotalDataSize(), b->getTotalDataSize(), where + ": size")) return;
        // An empty array may have no data pointer, and memcmp must not be given null even for zero
        // bytes, so the size is tested first. The comparison is bytewise and stricter than ==: 0.0
        // and -0.0 differ here.
        if (a->getTotalDataSize() &&
            std::memcmp(a->getDataPointer(), b->getDataPointer(), a->getTotalDataSize()))
            differ(where + ": contents");
    }

    // Compares the indices one by one through index(i), so the sets need not expose their storage.
    void comparePrimitiveSet(const vrn::PrimitiveSet* a, const vrn::PrimitiveSet* b, const std::string& where)
    {
        if (!sameObject(a, b, where) || !a) return;
        same(a->getMode(), b->getMode(), where + ": mode");
        if (same(a->getNumIndices(), b->getNumIndices(), where + ": index count"))
            for (unsigned int i = 0; i < a->getNumIndices(); ++i)
                same(a->index(i), b->index(i), where + ": index");
        // The lengths need their own check: 3, 5 and 4, 4 both cover eight vertices but split them
        // into different primitives. The casts name the vector base so that its == compares the
        // elements.
        if (auto* la = dynamic_cast<const vrn::DrawArrayLengths*>(a))
            same(static_cast<const std::vector<GLsizei>&>(*la),
                 static_cast<const std::vector<GLsizei>&>(*static_cast<const vrn::DrawArrayLengths*>(b)),
                 where + ": lengths");
    }

    // The state set and display list flag are compared for any drawable; one that is not a
    // Geometry ends there.
    void compareDrawable(const vrn::Drawable* a, const vrn::Drawable* b, const std::string& where)
    {
        if (!sameObject(a, b, where) || !a) return;
        const std::string at = where + "/" + a->getName();
        compareStateSet(a->getStateSet(), b->getStateSet(), at + ": state");
        same(a->getUseDisplayList(), b->getUseDisplayList(), at + ": display list");
        auto* ga = dynamic_cast<const vrn::Geometry*>(a);
        if (!ga) return;
        auto* gb = static_cast<const vrn::Geometry*>(b);
        // An array may be missing on both sides, which compareArray() accepts; missing on one side
        // is reported as "null vs non-null".
        compareArray(ga->getVertexArray(), gb->getVertexArray(), at + ": vertices");
        compareArray(ga->getNormalArray(), gb->getNormalArray(), at + ": normals");
        compareArray(ga->getColorArray(), gb->getColorArray(), at + ": colours");
        compareArray(ga->getSecondaryColorArray(), gb->getSecondaryColorArray(), at + ": secondary colours");
        compareArray(ga->getFogCoordArray(), gb->getFogCoordArray(), at + ": fog coordinates");
        // Equal arrays can still draw differently when they are bound another way, so the bindings
        // are compared as well.
        same(ga->getNormalBinding(), gb->getNormalBinding(), at + ": normal binding");
        same(ga->getColorBinding(), gb->getColorBinding(), at + ": colour binding");
        same(ga->getSecondaryColorBinding(), gb->getSecondaryColorBinding(), at + ": secondary binding");
        same(ga->getFogCoordBinding(), gb->getFogCoordBinding(), at + ": fog binding");
        if (same(ga->getNumTexCoordArrays(), gb->getNumTexCoordArrays(), at + ": units"))
            for (unsigned int u = 0; u < ga->getNumTexCoordArrays(); ++u)
                compareArray(ga->getTexCoordArray(u), gb->getTexCoordArray(u),
                             at + ": unit " + std::to_string(u));
        if (same(ga->getNumPrimitiveSets(), gb->getNumPrimitiveSets(), at + ": primitive set count"))
            for (unsigned int i = 0; i < ga->getNumPrimitiveSets(); ++i)
                comparePrimitiveSet(ga->getPrimitiveSet(i), gb->getPrimitiveSet(i), at + ": primitives");
    }

    // The size is compared in each direction because the byte count alone cannot tell a 4 x 2
    // image from a 2 x 4 one: both have 8 texels.
    void compareImage(const vrn::Image* a, const vrn::Image* b, const std::string& where)
    {
        if (!sameObject(a, b, where) || !a) return;
        same(a->s(), b->s(), where + ": s");
        same(a->t(), b->t(), where + ": t");
        same(a->getPixelFormat(), b->getPixelFormat(), where + ": format");
        same(a->getFileName(), b->getFileName(), where + ": file name");
        // The && lets memcmp run only when the byte counts match, so it stays within both images.
        if (same(a->getTotalSizeInBytes(), b->getTotalSizeInBytes(), where + ": bytes") &&
            std::memcmp(a->data(), b->data(), a->getTotalSizeInBytes()) != 0)
            differ(where + ": pixels");
    }

    // Textures and programs compare their images and shaders by pointer, which a load cannot keep.
    void compareAttribute(const vrn::StateAttribute* a, const vrn::StateAttribute* b,
                          const std::string& where)
    {
        if (!sameObject(a, b, where) || !a) return;
        if (auto* ta = dynamic_cast<const vrn::Texture2D*>(a))
        {
            auto* tb = static_cast<const vrn::Texture2D*>(b);
            same(ta->getFilter(vrn::Texture::MIN_FILTER), tb->getFilter(vrn::Texture::MIN_FILTER),
                 where + ": min");
            same(ta->getWrap(vrn::Texture::WRAP_T), tb->getWrap(vrn::Texture::WRAP_T), where + ": wrap");
            same(ta->getBorderColor(), tb->getBorderColor(), where + ": border");
            same(ta->getInternalFormat(), tb->getInternalFormat(), where + ": internal format");
            same(ta->getTextureWidth(), tb->getTextureWidth(), where + ": width");
            compareImage(ta->getImage(), tb->getImage(), where + ": image");
            // Returning here keeps textures away from the compare() call at the end, which would
            // report two equal images as different because their pointers differ.
            return;
        }
        if (auto* pa = dynamic_cast<const vrn::Program*>(a))
        {
            auto* pb = static_cast<const vrn::Program*>(b);
            same(pa->getAttribBindingList(), pb->getAttribBindingList(), where + ": bindings");
            // Shaders are paired by index, so their order in the program matters.
            if (same(pa->getNumShaders(), pb->getNumShaders(), where + ": shader count"))
                for (unsigned int i = 0; i < pa->getNumShaders(); ++i)
                {
                    sameObject(pa->getShader(i), pb->getShader(i), where + ": shader");
                    same(pa->getShader(i)->getType(), pb->getShader(i)->getType(), where + ": shader type");
                    same(pa->getShader(i)->getShaderSource(), pb->getShader(i)->getShaderSource(),
                         where + ": shader source");
                }
            return;
        }
        // Other attributes rely on their own compare(), where 0 means equal. The class check above
        // has already made sure that both are of the same class.
        if (a->compare(*b) != 0) differ(where + ": contents");
    }

    // Each entry maps a key to a pair of the attribute and its value flags. Both lists are walked
    // in step, with the size check keeping ib within its list; the key is compared first, so an
    // attribute of another kind is reported as a key difference.
    void compareAttributeList(const vrn::StateSet::AttributeList& a, const vrn::StateSet::AttributeList& b,
                              const std::string& where)
    {
        if (!same(a.size(), b.size(), where + ": attribute count")) return;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        {
            same(ia->first, ib->first, where + ": attribute key");
            same(ia->second.second, ib->second.second, where + ": attribute value");
            compareAttribute(ia->second.first.get(), ib->second.first.get(), where);
        }
    }

    // Serves nodes and drawables alike; having no state set on either side counts as equal.
    void compareStateSet(const vrn::StateSet* a, const vrn::StateSet* b, const std::string& where)
    {
        if (!sameObject(a, b, where) || !a) return;
        same(a->getModeList(), b->getModeList(), where + ": modes");
        compareAttributeList(a->getAttributeList(), b->getAttributeList(), where);
        same(a->getTextureModeList(), b->getTextureModeList(), where + ": texture modes");
        // Each texture unit has its own attribute list, and the unit number joins the path: a
        // missing attribute on unit 1 of node "a" under the root gives "root/a: state: unit 1:
        // attribute count" when the root has no name of its own to add.
        if (same(a->getTextureAttributeList().size(), b->getTextureAttributeList().size(), where + ": units"))
            for (std::size_t u = 0; u < a->getTextureAttributeList().size(); ++u)
                compareAttributeList(a->getTextureAttributeList()[u], b->getTextureAttributeList()[u],
                                     where + ": unit " + std::to_string(u));
        const auto& ua = a->getUniformList();
        const auto& ub = b->getUniformList();
        if (same(ua.size(), ub.size(), where + ": uniform count"))
            for (auto ia = ua.begin(), ib = ub.begin(); ia != ua.end(); ++ia, ++ib)
            {
                same(ia->second.second, ib->second.second, where + ": uniform value flags");
                // Uniforms are compared by content through compare(), as the two scenes hold
                // separate objects; the flags stored beside them are not part of the uniform and
                // are checked above.
                if (ia->second.first->compare(*ib->second.first) != 0)
                    differ(where + ": uniform " + ia->first);
            }
        same(a->getRenderingHint(), b->getRenderingHint(), where + ": hint");
        same(a->getRenderBinMode(), b->getRenderBinMode(), where + ": bin mode");
        same(a->getBinNumber(), b->getBinNumber(), where + ": bin number");
        same(a->getBinName(), b->getBinName(), where + ": bin name");
    }

    // Empty means no difference so far. The paths begin with "root", so a recorded one is never
    // empty.
    std::string _diff;
};

} // namespace vrnTest
