#include <vrnDB/ReadFile.h>
#include <vrnDB/Registry.h>
#include <vrnDB/Serializer.h>
#include <vrnDB/WriteFile.h>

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

#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using vrn::ref_ptr;

namespace
{

// ---------------------------------------------------------------------------------------------
// Deep comparison: returns "" when equal, else the path to the first difference.

class SceneCompare
{
public:
    std::string node(const vrn::Node* a, const vrn::Node* b)
    {
        compareNode(a, b, "root");
        return _diff;
    }

private:
    bool differ(const std::string& where)
    {
        if (_diff.empty()) _diff = where;
        return false;
    }

    template <class T> bool same(const T& a, const T& b, const std::string& where)
    {
        return a == b || differ(where);
    }

    bool sameObject(const vrn::Object* a, const vrn::Object* b, const std::string& where)
    {
        if (!a || !b) return (a == b) || differ(where + ": null vs non-null");
        return same(std::string(a->getCompoundClassName()), std::string(b->getCompoundClassName()),
                    where + ": class") &&
               same(a->getName(), b->getName(), where + ": name") &&
               same(a->getDataVariance(), b->getDataVariance(), where + ": data variance");
    }

    bool compareNode(const vrn::Node* a, const vrn::Node* b, const std::string& where)
    {
        if (!sameObject(a, b, where) || !a) return _diff.empty();
        const std::string at = where + "/" + a->getName();
        same(a->getNodeMask(), b->getNodeMask(), at + ": mask");
        same(a->getCullingActive(), b->getCullingActive(), at + ": culling");
        same(a->getInitialBound()._radius, b->getInitialBound()._radius, at + ": initial bound");
        compareStateSet(a->getStateSet(), b->getStateSet(), at + ": state");

        if (auto* ga = dynamic_cast<const vrn::Group*>(a))
        {
            auto* gb = static_cast<const vrn::Group*>(b);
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
            compareAttribute(tga->getTexGen(), tgb->getTexGen(), at + ": texgen");
        }
        if (auto* csa = dynamic_cast<const vrn::CoordinateSystemNode*>(a))
        {
            auto* csb = static_cast<const vrn::CoordinateSystemNode*>(b);
            same(csa->getFormat(), csb->getFormat(), at + ": format");
            same(csa->getCoordinateSystem(), csb->getCoordinateSystem(), at + ": coordinate system");
            const vrn::EllipsoidModel* ea = csa->getEllipsoidModel();
            const vrn::EllipsoidModel* eb = csb->getEllipsoidModel();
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
        if (!same(am.size(), bm.size(), at + ": attachment count")) return;
        for (auto ia = am.begin(), ib = bm.begin(); ia != am.end(); ++ia, ++ib)
        {
            same(ia->first, ib->first, at + ": attachment buffer");
            same(ia->second._internalFormat, ib->second._internalFormat, at + ": attachment format");
            same(ia->second._level, ib->second._level, at + ": attachment level");
            compareAttribute(ia->second._texture.get(), ib->second._texture.get(),
                             at + ": attachment texture");
        }
    }

    void compareArray(const vrn::Array* a, const vrn::Array* b, const std::string& where)
    {
        if (!sameObject(a, b, where) || !a) return;
        if (!same(a->getTotalDataSize(), b->getTotalDataSize(), where + ": size")) return;
        if (a->getTotalDataSize() &&
            std::memcmp(a->getDataPointer(), b->getDataPointer(), a->getTotalDataSize()))
            differ(where + ": contents");
    }

    void comparePrimitiveSet(const vrn::PrimitiveSet* a, const vrn::PrimitiveSet* b, const std::string& where)
    {
        if (!sameObject(a, b, where) || !a) return;
        same(a->getMode(), b->getMode(), where + ": mode");
        if (same(a->getNumIndices(), b->getNumIndices(), where + ": index count"))
            for (unsigned int i = 0; i < a->getNumIndices(); ++i)
                same(a->index(i), b->index(i), where + ": index");
        if (auto* la = dynamic_cast<const vrn::DrawArrayLengths*>(a))
            same(static_cast<const std::vector<GLsizei>&>(*la),
                 static_cast<const std::vector<GLsizei>&>(*static_cast<const vrn::DrawArrayLengths*>(b)),
                 where + ": lengths");
    }

    void compareDrawable(const vrn::Drawable* a, const vrn::Drawable* b, const std::string& where)
    {
        if (!sameObject(a, b, where) || !a) return;
        const std::string at = where + "/" + a->getName();
        compareStateSet(a->getStateSet(), b->getStateSet(), at + ": state");
        same(a->getUseDisplayList(), b->getUseDisplayList(), at + ": display list");
        auto* ga = dynamic_cast<const vrn::Geometry*>(a);
        if (!ga) return;
        auto* gb = static_cast<const vrn::Geometry*>(b);
        compareArray(ga->getVertexArray(), gb->getVertexArray(), at + ": vertices");
        compareArray(ga->getNormalArray(), gb->getNormalArray(), at + ": normals");
        compareArray(ga->getColorArray(), gb->getColorArray(), at + ": colours");
        compareArray(ga->getSecondaryColorArray(), gb->getSecondaryColorArray(), at + ": secondary colours");
        compareArray(ga->getFogCoordArray(), gb->getFogCoordArray(), at + ": fog coordinates");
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

    void compareImage(const vrn::Image* a, const vrn::Image* b, const std::string& where)
    {
        if (!sameObject(a, b, where) || !a) return;
        same(a->s(), b->s(), where + ": s");
        same(a->t(), b->t(), where + ": t");
        same(a->getPixelFormat(), b->getPixelFormat(), where + ": format");
        same(a->getFileName(), b->getFileName(), where + ": file name");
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
            return;
        }
        if (auto* pa = dynamic_cast<const vrn::Program*>(a))
        {
            auto* pb = static_cast<const vrn::Program*>(b);
            same(pa->getAttribBindingList(), pb->getAttribBindingList(), where + ": bindings");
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
        if (a->compare(*b) != 0) differ(where + ": contents");
    }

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

    void compareStateSet(const vrn::StateSet* a, const vrn::StateSet* b, const std::string& where)
    {
        if (!sameObject(a, b, where) || !a) return;
        same(a->getModeList(), b->getModeList(), where + ": modes");
        compareAttributeList(a->getAttributeList(), b->getAttributeList(), where);
        same(a->getTextureModeList(), b->getTextureModeList(), where + ": texture modes");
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
                if (ia->second.first->compare(*ib->second.first) != 0)
                    differ(where + ": uniform " + ia->first);
            }
        same(a->getRenderingHint(), b->getRenderingHint(), where + ": hint");
        same(a->getRenderBinMode(), b->getRenderBinMode(), where + ": bin mode");
        same(a->getBinNumber(), b->getBinNumber(), where + ": bin number");
        same(a->getBinName(), b->getBinName(), where + ": bin name");
    }

    std::string _diff;
};

// ---------------------------------------------------------------------------------------------
// Scenes

template <class A>
ref_ptr<A> makeArray(const char* name, std::initializer_list<typename A::ElementDataType> values)
{
    ref_ptr<A> array = new A(values.begin(), values.end());
    array->setName(name);
    return array;
}

ref_ptr<vrn::Image> makeImage()
{
    ref_ptr<vrn::Image> image = new vrn::Image;
    image->setName("checker");
    image->setFileName("checker.png");
    image->allocateImage(3, 2, 1, GL_RGB, GL_UNSIGNED_BYTE, 4);
    for (std::size_t i = 0; i < image->getTotalSizeInBytes(); ++i)
        image->data()[i] = static_cast<unsigned char>(i * 7);
    return image;
}

ref_ptr<vrn::StateSet> makeStateSet()
{
    ref_ptr<vrn::StateSet> ss = new vrn::StateSet;
    ss->setName("everything");
    ss->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
    ss->setMode(GL_BLEND, vrn::StateAttribute::ON | vrn::StateAttribute::OVERRIDE);
    ss->setAttributeAndModes(new vrn::AlphaFunc(vrn::AlphaFunc::GREATER, 0.25f));
    ss->setAttribute(new vrn::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO),
                     vrn::StateAttribute::PROTECTED);
    ss->setAttribute(new vrn::ColorMask(true, false, true, false));
    ss->setAttribute(new vrn::Depth(vrn::Depth::LEQUAL, 0.125, 0.75, false));
    ss->setAttributeAndModes(new vrn::CullFace(vrn::CullFace::FRONT));
    ref_ptr<vrn::Point> point = new vrn::Point;
    point->setSize(6.0f);
    point->setMinSize(2.0f);
    point->setMaxSize(12.0f);
    point->setDistanceAttenuation(vrn::Vec3f(1.0f, 0.5f, 0.25f));
    ss->setAttribute(point.get());
    ref_ptr<vrn::Material> material = new vrn::Material;
    material->setDiffuse(vrn::Material::FRONT, vrn::Vec4f(1, 0, 0, 1));
    material->setSpecular(vrn::Material::BACK, vrn::Vec4f(0, 0, 1, 0.5f));
    material->setShininess(vrn::Material::FRONT_AND_BACK, 32.0f);
    ss->setAttribute(material.get());
    ref_ptr<vrn::Light> light = new vrn::Light;
    light->setLightNum(2);
    light->setPosition(vrn::Vec4f(1, 2, 3, 0));
    light->setSpotCutoff(45.0f);
    ss->setAttribute(light.get());
    ref_ptr<vrn::LightModel> lightModel = new vrn::LightModel;
    lightModel->setTwoSided(true);
    ss->setAttribute(lightModel.get());
    ss->setAttribute(new vrn::LineWidth(3.0f));
    ss->setAttribute(new vrn::PolygonMode(vrn::PolygonMode::BACK, vrn::PolygonMode::LINE));
    ref_ptr<vrn::PolygonOffset> offset = new vrn::PolygonOffset;
    offset->setFactor(1.5f);
    ss->setAttribute(offset.get());
    ss->setAttribute(new vrn::Viewport(1, 2, 300, 200));

    ref_ptr<vrn::Texture2D> texture = new vrn::Texture2D;
    texture->setName("diffuse");
    texture->setImage(makeImage().get());
    texture->setFilter(vrn::Texture::MIN_FILTER, vrn::Texture::NEAREST);
    texture->setWrap(vrn::Texture::WRAP_T, vrn::Texture::REPEAT);
    texture->setBorderColor(vrn::Vec4d(0.5, 0.25, 0.0, 1.0));
    ss->setTextureAttributeAndModes(0, texture.get());
    ss->setTextureAttribute(1, new vrn::TexEnv(vrn::TexEnv::DECAL));
    ref_ptr<vrn::TexGen> texgen = new vrn::TexGen;
    texgen->setMode(vrn::TexGen::EYE_LINEAR);
    texgen->setPlane(vrn::TexGen::S, vrn::Plane(1, 0, 0, 2));
    ss->setTextureAttribute(1, texgen.get());
    ss->setTextureMode(1, GL_TEXTURE_GEN_S, vrn::StateAttribute::ON);
    ref_ptr<vrn::PointSprite> sprite = new vrn::PointSprite;
    sprite->setCoordOriginMode(vrn::PointSprite::LOWER_LEFT);
    ss->setTextureAttribute(2, sprite.get());

    ref_ptr<vrn::Program> program = new vrn::Program;
    program->setName("shading");
    program->addShader(new vrn::Shader(vrn::Shader::VERTEX, "void main() { gl_Position = ftransform(); }"));
    program->addShader(new vrn::Shader(vrn::Shader::FRAGMENT, "void main() { gl_FragColor = vec4(1.0); }"));
    program->addBindAttribLocation("height", 6);
    ss->setAttributeAndModes(program.get());

    ss->addUniform(new vrn::Uniform("scale", 2.5f));
    ss->addUniform(new vrn::Uniform("offset", vrn::Vec3f(1, 2, 3)));
    ss->addUniform(new vrn::Uniform("count", 7), vrn::StateAttribute::ON | vrn::StateAttribute::OVERRIDE);
    ss->addUniform(new vrn::Uniform("enabled", true));
    ss->addUniform(new vrn::Uniform("transform", vrn::Matrixd::translate(1, 2, 3)));
    ref_ptr<vrn::Uniform> weights = new vrn::Uniform(vrn::Uniform::FLOAT_VEC2, "weights", 3);
    weights->setElement(2, vrn::Vec2f(0.5f, 0.75f));
    ss->addUniform(weights.get());

    ss->setRenderingHint(vrn::StateSet::TRANSPARENT_BIN);
    ss->setRenderBinDetails(7, "MyBin", vrn::StateSet::OVERRIDE_RENDERBIN_DETAILS);
    return ss;
}

ref_ptr<vrn::Geometry> makeGeometry()
{
    ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    geom->setName("triangle");
    geom->setVertexArray(makeArray<vrn::Vec3Array>("vertices", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).get());
    geom->setNormalArray(makeArray<vrn::Vec3Array>("normals", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}).get(),
                         vrn::Geometry::BIND_PER_VERTEX);
    geom->setColorArray(makeArray<vrn::Vec4Array>("colours", {{1, 0, 0, 1}}).get(),
                        vrn::Geometry::BIND_OVERALL);
    geom->setSecondaryColorArray(makeArray<vrn::Vec4ubArray>("secondary", {{1, 2, 3, 4}, {5, 6, 7, 8}}).get(),
                                 vrn::Geometry::BIND_PER_PRIMITIVE_SET);
    geom->setFogCoordArray(makeArray<vrn::FloatArray>("fog", {0.5f, 1.5f, 2.5f}).get(),
                           vrn::Geometry::BIND_PER_VERTEX);
    // One array of every kind, so each element layout goes through the file.
    unsigned int unit = 0;
    geom->setTexCoordArray(unit++, makeArray<vrn::Vec2Array>("uv", {{0, 0}, {1, 0}, {0, 1}}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::ByteArray>("b", {-1, 2, -3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::ShortArray>("s", {-300, 2, 3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::IntArray>("i", {-70000, 2, 3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::UByteArray>("ub", {255, 2, 3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::UShortArray>("us", {65535, 2, 3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::UIntArray>("ui", {4000000000u, 2, 3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::DoubleArray>("d", {1e300, -2.5, 3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::Vec2bArray>("v2b", {{-1, 2}, {3, -4}, {5, 6}}).get());
    geom->setTexCoordArray(unit++,
                           makeArray<vrn::Vec3bArray>("v3b", {{1, -2, 3}, {4, 5, 6}, {7, 8, -128}}).get());
    geom->setTexCoordArray(
        unit++, makeArray<vrn::Vec4bArray>("v4b", {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 0, 1, 127}}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::Vec2sArray>("v2s", {{-300, 2}, {3, 4}, {5, 6}}).get());
    geom->setTexCoordArray(unit++,
                           makeArray<vrn::Vec3sArray>("v3s", {{1, 2, -32768}, {4, 5, 6}, {7, 8, 9}}).get());
    geom->setTexCoordArray(
        unit++, makeArray<vrn::Vec4sArray>("v4s", {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 0, 1, 32767}}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::Vec2dArray>("v2d", {{1, 2}, {3, 4}, {5, 6}}).get());
    geom->setTexCoordArray(unit++,
                           makeArray<vrn::Vec3dArray>("v3d", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}).get());
    geom->setTexCoordArray(
        unit++, makeArray<vrn::Vec4dArray>("v4d", {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 0, 1, 2}}).get());
    geom->setTexCoordArray(
        unit + 1, makeArray<vrn::Vec4Array>("gap", {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 0, 1, 2}}).get());

    geom->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 0, 3));
    ref_ptr<vrn::DrawArrayLengths> lengths = new vrn::DrawArrayLengths(GL_LINE_STRIP, 1);
    lengths->push_back(2);
    lengths->push_back(0);
    geom->addPrimitiveSet(lengths.get());
    const GLubyte ub[] = {0, 2};
    const GLushort us[] = {2, 1, 0};
    const GLuint ui[] = {1, 2};
    geom->addPrimitiveSet(new vrn::DrawElementsUByte(GL_POINTS, 2, ub));
    geom->addPrimitiveSet(new vrn::DrawElementsUShort(GL_TRIANGLES, 3, us));
    geom->addPrimitiveSet(new vrn::DrawElementsUInt(GL_LINES, 2, ui));
    geom->setUseDisplayList(true);
    geom->getOrCreateStateSet()->setMode(GL_CULL_FACE, vrn::StateAttribute::ON);
    return geom;
}

ref_ptr<vrn::Group> makeFullScene()
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    root->setName("root");
    root->setNodeMask(0x0f);
    root->setStateSet(makeStateSet().get());
    root->setDataVariance(vrn::Object::STATIC);

    ref_ptr<vrn::MatrixTransform> mt = new vrn::MatrixTransform;
    mt->setName("moved");
    mt->setMatrix(vrn::Matrixd::rotate(0.5, vrn::Vec3d(0, 0, 1)) * vrn::Matrixd::translate(10, -20, 30.125));
    mt->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    root->addChild(mt.get());

    ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->setName("shape");
    geode->addDrawable(makeGeometry().get());
    mt->addChild(geode.get());

    ref_ptr<vrn::Switch> sw = new vrn::Switch;
    sw->setName("switch");
    sw->setNewChildDefaultValue(false);
    sw->addChild(new vrn::Node, true);
    sw->addChild(new vrn::Group, false);
    root->addChild(sw.get());

    ref_ptr<vrn::LOD> lod = new vrn::LOD;
    lod->setName("lod");
    lod->addChild(new vrn::Node, 0.0f, 100.0f);
    lod->addChild(new vrn::Node, 100.0f, 1e6f);
    lod->setCenter(vrn::Vec3f(1, 2, 3));
    lod->setRadius(50.0f);
    lod->setRangeMode(vrn::LOD::PIXEL_SIZE_ON_SCREEN);
    root->addChild(lod.get());

    ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
    plod->setName("paged");
    plod->addChild(new vrn::Node, 0.0f, 500.0f);
    plod->setRange(1, 500.0f, 1000.0f);
    plod->setFileName(1, "tile_1.vrns");
    plod->setPriorityOffset(1, 0.5f);
    plod->setPriorityScale(1, 2.0f);
    root->addChild(plod.get());

    ref_ptr<vrn::Camera> camera = new vrn::Camera;
    camera->setName("rtt");
    camera->setClearColor(vrn::Vec4f(0.1f, 0.2f, 0.3f, 0.4f));
    camera->setClearMask(GL_COLOR_BUFFER_BIT);
    camera->setViewport(0, 0, 256, 128);
    camera->setProjectionMatrixAsPerspective(30.0, 2.0, 1.0, 1000.0);
    camera->setViewMatrixAsLookAt(vrn::Vec3d(0, -10, 0), vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 0, 1));
    camera->setRenderOrder(vrn::Camera::PRE_RENDER, 3);
    camera->setRenderTargetImplementation(vrn::Camera::FRAME_BUFFER_OBJECT);
    camera->setComputeNearFarMode(vrn::Camera::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setCullMask(0xf0);
    camera->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    ref_ptr<vrn::Texture2D> target = new vrn::Texture2D;
    target->setTextureSize(256, 128);
    camera->attach(vrn::Camera::COLOR_BUFFER, target.get(), 1);
    camera->attach(vrn::Camera::DEPTH_BUFFER, GL_DEPTH_COMPONENT24);
    camera->addChild(new vrn::Node);
    root->addChild(camera.get());

    ref_ptr<vrn::TexGenNode> tgn = new vrn::TexGenNode;
    tgn->setName("projector");
    tgn->setTextureUnit(3);
    tgn->setReferenceFrame(vrn::TexGenNode::ABSOLUTE_RF);
    ref_ptr<vrn::TexGen> texgen = new vrn::TexGen;
    texgen->setPlanesFromMatrix(vrn::Matrixd::scale(2, 3, 4));
    tgn->setTexGen(texgen.get());
    root->addChild(tgn.get());

    ref_ptr<vrn::CoordinateSystemNode> csn = new vrn::CoordinateSystemNode("WKT", "EPSG:4326");
    csn->setName("earth");
    csn->setEllipsoidModel(new vrn::EllipsoidModel(6000000.0, 5900000.0));
    root->addChild(csn.get());

    ref_ptr<vrn::Node> plain = new vrn::Node;
    plain->setName("plain");
    plain->setNodeMask(0);
    plain->setCullingActive(false);
    plain->setInitialBound(vrn::BoundingSphere(vrn::Vec3f(1, 1, 1), 5.0f));
    ref_ptr<vrn::Transform> transform = new vrn::Transform;
    transform->setName("transform");
    transform->addChild(plain.get());
    root->addChild(transform.get());
    return root;
}

// A node class of a library above the core: the format knows nothing of it unless told.
class Beacon : public vrn::Group
{
public:
    Beacon() = default;
    Beacon(const Beacon& b, const vrn::CopyOp& copyop = vrn::CopyOp()) : vrn::Group(b, copyop), _rate(b._rate)
    {
    }
    VRN_NODE(vrnTest, Beacon)
    float _rate = 0.0f;

protected:
    ~Beacon() override = default;
};

bool writeBeacon(vrnDB::OutputStream& os, const vrn::Object& obj)
{
    if (!os.writeFieldsAs("vrn::Group", obj)) return false;
    os.writeFloat(static_cast<const Beacon&>(obj)._rate);
    return os.ok();
}

bool readBeacon(vrnDB::InputStream& is, vrn::Object& obj)
{
    if (!is.readFieldsAs("vrn::Group", obj)) return false;
    static_cast<Beacon&>(obj)._rate = is.readFloat();
    return is.ok();
}

vrn::Object* createBeacon()
{
    return new Beacon;
}

// ---------------------------------------------------------------------------------------------
// Hand-made files for the malformed cases, in the layout docs/native-format.md gives.

class Bytes
{
public:
    Bytes& u8(std::uint8_t v)
    {
        _b.push_back(v);
        return *this;
    }
    Bytes& u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            _b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& f32(float v)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    Bytes& str(const std::string& s)
    {
        u32(static_cast<std::uint32_t>(s.size()));
        _b.insert(_b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const std::vector<std::uint8_t>& other)
    {
        _b.insert(_b.end(), other.begin(), other.end());
        return *this;
    }
    Bytes& chunk(const char tag[5], const Bytes& payload)
    {
        for (int i = 0; i < 4; ++i)
            _b.push_back(static_cast<std::uint8_t>(tag[i]));
        u32(static_cast<std::uint32_t>(payload._b.size()));
        return raw(payload._b);
    }
    Bytes& header(std::uint32_t version = 1)
    {
        const std::uint8_t magic[8] = {0x89, 'V', 'R', 'N', 'S', '\r', '\n', 0x1A};
        _b.insert(_b.end(), magic, magic + 8);
        return u32(version);
    }
    // Object fields and Node fields of an unnamed node without state.
    Bytes& nodeFields()
    {
        str("").u32(2).u32(0xffffffffu).u8(1).f32(0).f32(0).f32(0).f32(-1);
        return chunk("NULL", Bytes());
    }
    const std::vector<std::uint8_t>& data() const { return _b; }

private:
    std::vector<std::uint8_t> _b;
};

Bytes groupObject(std::uint32_t id, const std::vector<Bytes>& children)
{
    Bytes payload;
    payload.u32(id).str("vrn::Group").nodeFields().u32(static_cast<std::uint32_t>(children.size()));
    for (const Bytes& child : children)
        payload.raw(child.data());
    return Bytes().chunk("OBJ ", payload);
}

Bytes nestedGroups(unsigned int depth)
{
    Bytes inner = groupObject(depth, {});
    for (unsigned int i = depth - 1; i >= 1; --i)
        inner = groupObject(i, {inner});
    return inner;
}

// ---------------------------------------------------------------------------------------------

class NativeFormatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int counter = 0;
        _dir = (fs::temp_directory_path() /
                ("vrnDB-native-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                   .string();
        fs::create_directories(_dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(_dir, ec);
    }

    std::string path(const std::string& name) const { return _dir + "/" + name; }

    void writeBytes(const std::string& file, const std::vector<std::uint8_t>& bytes)
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<std::uint8_t> readBytes(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    }

    ref_ptr<vrn::Node> roundTrip(const vrn::Node& node, const std::string& name = "scene.vrns")
    {
        EXPECT_TRUE(vrnDB::writeNodeFile(node, path(name)));
        return vrnDB::readNodeFile(path(name));
    }

    std::string _dir;
};

TEST_F(NativeFormatTest, EveryCoreClassSurvivesARoundTrip)
{
    ref_ptr<vrn::Group> scene = makeFullScene();
    vrnTest::NotifyCapture capture(vrn::WARN);
    ref_ptr<vrn::Node> loaded = roundTrip(*scene);
    ASSERT_TRUE(loaded.valid()) << capture.text();
    EXPECT_EQ(SceneCompare().node(scene.get(), loaded.get()), "");
    EXPECT_FALSE(capture.contains("vrnDB::")) << capture.text();

    // Writing the loaded scene gives the same bytes: catches fields the comparison does not look at.
    ASSERT_TRUE(vrnDB::writeNodeFile(*loaded, path("again.vrns")));
    EXPECT_TRUE(readBytes(path("scene.vrns")) == readBytes(path("again.vrns")));
}

TEST_F(NativeFormatTest, SharedObjectsStaySharedAndAreStoredOnce)
{
    ref_ptr<vrn::Vec3Array> vertices = makeArray<vrn::Vec3Array>("shared", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    ref_ptr<vrn::StateSet> state = makeStateSet();
    ref_ptr<vrn::Geode> geode = new vrn::Geode;
    for (int i = 0; i < 2; ++i)
    {
        ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
        geom->setVertexArray(vertices.get());
        geom->setStateSet(state.get());
        geom->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 0, 3));
        geode->addDrawable(geom.get());
    }
    ref_ptr<vrn::Group> root = new vrn::Group;
    root->addChild(geode.get());
    root->addChild(geode.get()); // the same subgraph under two paths

    ref_ptr<vrn::Node> loaded = roundTrip(*root);
    ASSERT_TRUE(loaded.valid());
    auto* group = loaded->asGroup();
    ASSERT_EQ(group->getNumChildren(), 2u);
    EXPECT_EQ(group->getChild(0), group->getChild(1));
    auto* g = group->getChild(0)->asGeode();
    auto* a = g->getDrawable(0)->asGeometry();
    auto* b = g->getDrawable(1)->asGeometry();
    EXPECT_EQ(a->getVertexArray(), b->getVertexArray());
    EXPECT_EQ(a->getStateSet(), b->getStateSet());

    // Stored once: a second geometry sharing everything costs far less than the state set itself.
    ref_ptr<vrn::Group> single = new vrn::Group;
    ref_ptr<vrn::Geode> one = new vrn::Geode;
    one->addDrawable(geode->getDrawable(0));
    single->addChild(one.get());
    ASSERT_TRUE(vrnDB::writeNodeFile(*single, path("single.vrns")));
    EXPECT_LT(fs::file_size(path("scene.vrns")), fs::file_size(path("single.vrns")) + 400);
}

TEST_F(NativeFormatTest, PagedChildrenResolveAgainstTheFileFolder)
{
    fs::create_directories(path("db/tiles"));
    ref_ptr<vrn::Geode> tile = new vrn::Geode;
    tile->setName("fine tile");
    ASSERT_TRUE(vrnDB::writeNodeFile(*tile, path("db/tiles/tile_1.vrns")));

    ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
    plod->addChild(new vrn::Node, 0.0f, 500.0f);
    plod->addChild(tile.get(), 500.0f, 1000.0f, "tile_1.vrns"); // loaded: not stored again
    ASSERT_TRUE(vrnDB::writeNodeFile(*plod, path("db/tiles/root.vrns")));

    ref_ptr<vrn::Node> loaded = vrnDB::readNodeFile(path("db/tiles/root.vrns"));
    auto* paged = dynamic_cast<vrn::PagedLOD*>(loaded.get());
    ASSERT_NE(paged, nullptr);
    EXPECT_EQ(paged->getNumChildren(), 1u);
    ASSERT_EQ(paged->getNumFileNames(), 2u);
    EXPECT_EQ(paged->getDatabasePath(), path("db/tiles") + "/");

    // Whoever traverses it loads the child on demand, with the database path or through options.
    ref_ptr<vrn::Node> child = vrnDB::readNodeFile(paged->getDatabasePath() + paged->getFileName(1));
    ASSERT_TRUE(child.valid());
    EXPECT_EQ(child->getName(), "fine tile");
    ref_ptr<vrnDB::Options> options = new vrnDB::Options;
    options->setDatabasePath(paged->getDatabasePath());
    EXPECT_TRUE(vrnDB::readNodeFile(paged->getFileName(1), options.get()).valid());
}

TEST_F(NativeFormatTest, UnknownClassesDropOutWithAWarning)
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    ref_ptr<Beacon> beacon = new Beacon;
    beacon->addChild(new vrn::Node);
    root->addChild(beacon.get());
    ref_ptr<vrn::Node> kept = new vrn::Node;
    kept->setName("kept");
    root->addChild(kept.get());

    {
        vrnTest::NotifyCapture capture(vrn::WARN);
        ref_ptr<vrn::Node> loaded = roundTrip(*root);
        EXPECT_TRUE(capture.contains("vrnDB::writeNodeFile(): " + path("scene.vrns") +
                                     ": class 'vrnTest::Beacon' cannot be stored"))
            << capture.text();
        EXPECT_TRUE(capture.contains("vrnDB::readNodeFile(): " + path("scene.vrns") +
                                     ": skipped an object of class 'vrnTest::Beacon'"))
            << capture.text();
        ASSERT_TRUE(loaded.valid());
        ASSERT_EQ(loaded->asGroup()->getNumChildren(), 1u);
        EXPECT_EQ(loaded->asGroup()->getChild(0)->getName(), "kept");
    }

    // Once the higher library registers a serializer, the class and what it inherits come back; a
    // reader without it skips the whole object.
    vrnDB::Registry::instance()->addSerializer(
        new vrnDB::ObjectSerializer("vrnTest::Beacon", &createBeacon, &writeBeacon, &readBeacon));
    beacon->_rate = 2.5f;
    ref_ptr<vrn::Node> loaded = roundTrip(*root);
    ASSERT_TRUE(loaded.valid());
    auto* restored = dynamic_cast<Beacon*>(loaded->asGroup()->getChild(0));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->_rate, 2.5f);
    EXPECT_EQ(restored->getNumChildren(), 1u);

    vrnDB::Registry::instance()->removeSerializer("vrnTest::Beacon");
    vrnTest::NotifyCapture capture(vrn::WARN);
    loaded = vrnDB::readNodeFile(path("scene.vrns"));
    ASSERT_TRUE(loaded.valid());
    EXPECT_EQ(loaded->asGroup()->getNumChildren(), 1u);
    EXPECT_TRUE(capture.contains("skipped an object of unknown class 'vrnTest::Beacon'")) << capture.text();
}

TEST_F(NativeFormatTest, SkippedChildrenTakeTheirSwitchValuesAndRangesWithThem)
{
    ref_ptr<vrn::Switch> sw = new vrn::Switch;
    sw->addChild(new vrn::Node, false);
    sw->addChild(new Beacon, true);
    sw->addChild(new vrn::Node, true);
    ref_ptr<vrn::LOD> lod = new vrn::LOD;
    lod->addChild(new Beacon, 0.0f, 10.0f);
    lod->addChild(new vrn::Node, 10.0f, 20.0f);
    ref_ptr<vrn::Group> root = new vrn::Group;
    root->addChild(sw.get());
    root->addChild(lod.get());

    vrnTest::NotifyCapture capture(vrn::WARN);
    ref_ptr<vrn::Node> loaded = roundTrip(*root);
    ASSERT_TRUE(loaded.valid());
    auto* lsw = loaded->asGroup()->getChild(0)->asSwitch();
    EXPECT_EQ(lsw->getValueList(), (vrn::Switch::ValueList{false, true}));
    auto* llod = dynamic_cast<vrn::LOD*>(loaded->asGroup()->getChild(1));
    ASSERT_EQ(llod->getNumChildren(), 1u);
    EXPECT_EQ(llod->getRangeList(), (vrn::LOD::RangeList{{10.0f, 20.0f}}));
}

TEST_F(NativeFormatTest, IndicesPastTheVerticesAreKeptButFlagged)
{
    ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    geom->setName("broken");
    geom->setVertexArray(makeArray<vrn::Vec3Array>("v", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).get());
    const GLushort indices[] = {0, 1, 7};
    geom->addPrimitiveSet(new vrn::DrawElementsUShort(GL_TRIANGLES, 3, indices));
    geom->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 1, 3));
    ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(geom.get());

    vrnTest::NotifyCapture capture(vrn::WARN);
    ref_ptr<vrn::Node> loaded = roundTrip(*geode);
    ASSERT_TRUE(loaded.valid());
    const vrn::Geometry* lg = loaded->asGeode()->getDrawable(0)->asGeometry();
    EXPECT_EQ(lg->getPrimitiveSet(0)->index(2), 7u);
    EXPECT_TRUE(capture.contains(
        "geometry 'broken': primitive set 0 (DrawElementsUShort) indexes past its 3 vertices"))
        << capture.text();
    EXPECT_TRUE(capture.contains("primitive set 1 (DrawArrays)")) << capture.text();
}

TEST_F(NativeFormatTest, CyclicGraphsAreRefusedOnWrite)
{
    // Groups refuse cycles themselves, so a serializer that writes its own object again stands for
    // any cycle a later class could build.
    vrnDB::OutputStream os;
    vrnDB::Registry::instance()->addSerializer(new vrnDB::ObjectSerializer(
        "vrnTest::Beacon", &createBeacon,
        [](vrnDB::OutputStream& out, const vrn::Object& obj) { return out.writeObject(&obj); }, &readBeacon));
    ref_ptr<Beacon> loop = new Beacon;
    EXPECT_FALSE(os.writeScene(*loop));
    EXPECT_NE(os.error().find("cyclic reference"), std::string::npos) << os.error();
    vrnDB::Registry::instance()->removeSerializer("vrnTest::Beacon");
}

TEST_F(NativeFormatTest, MalformedFilesGiveAMessageAndNull)
{
    const std::vector<std::uint8_t> valid = Bytes().header().raw(groupObject(1, {}).data()).data();
    std::vector<std::uint8_t> badMagic = valid;
    badMagic[1] = 'X';
    std::vector<std::uint8_t> truncatedChunk(valid.begin(), valid.end() - 5);
    Bytes hugeCount;
    hugeCount.header().chunk("OBJ ", Bytes().u32(1).str("vrn::Group").nodeFields().u32(100000000));
    Bytes hugeString;
    hugeString.header().chunk("OBJ ", Bytes().u32(1).str("vrn::Group").u32(0x7fffffff));
    Bytes hugeArray;
    hugeArray.header().chunk(
        "OBJ ",
        Bytes()
            .u32(1)
            .str("vrn::Geode")
            .nodeFields()
            .u32(1)
            .chunk("OBJ ",
                   Bytes()
                       .u32(2)
                       .str("vrn::Geometry")
                       .str("")
                       .u32(2)
                       .u8(0)
                       .u8(0)
                       .u8(0)
                       .f32(0)
                       .f32(0)
                       .f32(0)
                       .f32(0)
                       .f32(0)
                       .f32(0)
                       .chunk("NULL", Bytes())
                       .chunk("OBJ ", Bytes().u32(3).str("vrn::Vec3Array").str("").u32(2).u32(0x40000000))));
    Bytes cyclic;
    cyclic.header().chunk("OBJ ",
                          Bytes().u32(1).str("vrn::Group").nodeFields().u32(1).chunk("REF ", Bytes().u32(1)));
    Bytes undefinedReference;
    undefinedReference.header().chunk(
        "OBJ ", Bytes().u32(1).str("vrn::Group").nodeFields().u32(1).chunk("REF ", Bytes().u32(9)));
    Bytes wrongType;
    wrongType.header().chunk(
        "OBJ ",
        Bytes()
            .u32(1)
            .str("vrn::Group")
            .nodeFields()
            .u32(1)
            .chunk("OBJ ", Bytes().u32(2).str("vrn::Uniform").str("u").u32(2).u32(GL_FLOAT).u32(1).f32(1)));
    Bytes badEnum;
    badEnum.header().chunk("OBJ ", Bytes().u32(1).str("vrn::Node").str("").u32(7));
    Bytes duplicateId;
    duplicateId.header().chunk(
        "OBJ ", Bytes().u32(1).str("vrn::Group").nodeFields().u32(1).raw(groupObject(1, {}).data()));
    Bytes notANode;
    notANode.header().chunk(
        "OBJ ", Bytes().u32(1).str("vrn::EllipsoidModel").str("").u32(2).u32(0).u32(0).u32(0).u32(0));

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty file", {}, "truncated header (0 bytes)"},
        {"truncated header", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 6),
         "truncated header (6 bytes)"},
        {"bad magic", badMagic, "bad magic: not a native scene file"},
        {"wrong version", Bytes().header(99).raw(groupObject(1, {}).data()).data(),
         "unsupported format version 99 (this build reads version 1)"},
        {"no root object", Bytes().header().data(), "truncated chunk header (0 bytes left)"},
        {"truncated chunk", truncatedChunk, "truncated chunk 'OBJ '"},
        {"count beyond file", hugeCount.data(), "count 100000000 of children exceeds the remaining 0 bytes"},
        {"string beyond file", hugeString.data(), "truncated string"},
        {"array beyond file", hugeArray.data(), "count 1073741824 of array elements exceeds"},
        {"unknown chunk", Bytes().header().chunk("ABCD", Bytes()).data(), "unknown chunk 'ABCD'"},
        {"cyclic reference", cyclic.data(), "cyclic reference to object id 1"},
        {"undefined reference", undefinedReference.data(), "reference to undefined object id 9"},
        {"deep nesting", Bytes().header().raw(nestedGroups(300).data()).data(),
         "objects nested deeper than 256 levels"},
        {"object of the wrong kind", wrongType.data(), "expected a node, found a vrn::Uniform"},
        {"invalid enumeration", badEnum.data(), "invalid data variance value 7"},
        {"duplicate id", duplicateId.data(), "object id 1 defined twice"},
        {"root is not a node", notANode.data(), "the root object is a vrn::EllipsoidModel, not a node"},
        {"trailing data", Bytes().header().raw(groupObject(1, {}).data()).u32(0).data(),
         "4 bytes of trailing data after the root object"},
    };

    // The layout these cases are made in is what the writer produces.
    ref_ptr<vrn::Group> empty = new vrn::Group;
    ASSERT_TRUE(vrnDB::writeNodeFile(*empty, path("valid.vrns")));
    ASSERT_TRUE(readBytes(path("valid.vrns")) == valid);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".vrns");
        writeBytes(file, c.bytes);
        vrnTest::NotifyCapture capture(vrn::WARN);
        EXPECT_FALSE(vrnDB::readNodeFile(file).valid());
        EXPECT_TRUE(capture.contains("vrnDB::readNodeFile(): " + file + ": " + c.message)) << capture.text();
    }
    EXPECT_TRUE(vrnDB::readNodeFile(path("valid.vrns")).valid());
}

TEST_F(NativeFormatTest, ImagesMustMatchTheirStoredBytes)
{
    // An image header claiming a huge size over a few bytes of pixels is refused before it
    // allocates; one whose bytes disagree with its size is refused too.
    auto imageFile = [](std::int32_t s, std::int32_t t, std::uint32_t bytes)
    {
        Bytes pixels;
        for (std::uint32_t i = 0; i < bytes; ++i)
            pixels.u8(static_cast<std::uint8_t>(i));
        Bytes image;
        image.u32(3)
            .str("vrn::Image")
            .str("")
            .u32(2)
            .str("")
            .u32(static_cast<std::uint32_t>(s))
            .u32(static_cast<std::uint32_t>(t))
            .u32(1)
            .u32(GL_RGBA)
            .u32(GL_RGBA)
            .u32(GL_UNSIGNED_BYTE)
            .u32(1)
            .u32(bytes)
            .raw(pixels.data());
        Bytes texture;
        texture.u32(2).str("vrn::Texture2D").str("").u32(2);
        for (GLenum v : {GL_LINEAR, GL_LINEAR, GL_CLAMP, GL_CLAMP, GL_CLAMP})
            texture.u32(v);
        for (int i = 0; i < 8; ++i)
            texture.u32(0); // border colour
        texture.u32(0).u32(0).u32(0).u32(0).u32(0).chunk("OBJ ", image);
        Bytes stateset;
        // No modes, no attributes, no texture modes; one texture unit holding the texture (ON).
        stateset.u32(4)
            .str("vrn::StateSet")
            .str("")
            .u32(2)
            .u32(0)
            .u32(0)
            .u32(0)
            .u32(1)
            .u32(1)
            .chunk("OBJ ", texture);
        stateset.u32(1).u32(0).u32(0).u32(0).u32(0).str("");
        Bytes node;
        node.u32(1)
            .str("vrn::Node")
            .str("")
            .u32(2)
            .u32(0xffffffffu)
            .u8(1)
            .f32(0)
            .f32(0)
            .f32(0)
            .f32(-1)
            .chunk("OBJ ", stateset);
        return Bytes().header().chunk("OBJ ", node).data();
    };

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"fits", imageFile(2, 2, 16), nullptr},
        {"huge header", imageFile(0x7fffffff, 0x7fffffff, 16), "does not fit its 16 bytes"},
        {"short data", imageFile(2, 3, 16), "does not fit its 16 bytes"},
        {"long data", imageFile(2, 1, 16), "image data of 16 bytes does not match 2x1x1 pixels"},
        {"no size", imageFile(0, 2, 16), "invalid image size 0x2x1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".vrns");
        writeBytes(file, c.bytes);
        vrnTest::NotifyCapture capture(vrn::WARN);
        ref_ptr<vrn::Node> loaded = vrnDB::readNodeFile(file);
        if (!c.message)
        {
            ASSERT_TRUE(loaded.valid()) << capture.text();
            auto* texture = dynamic_cast<const vrn::Texture2D*>(
                loaded->getStateSet()->getTextureAttribute(0, vrn::StateAttribute::TEXTURE));
            ASSERT_NE(texture, nullptr);
            ASSERT_NE(texture->getImage(), nullptr);
            EXPECT_EQ(texture->getImage()->data()[15], 15);
            continue;
        }
        EXPECT_FALSE(loaded.valid());
        EXPECT_TRUE(capture.contains(c.message)) << capture.text();
    }
}

TEST_F(NativeFormatTest, StreamsReadAndWriteTheSameImage)
{
    ref_ptr<vrn::Group> scene = makeFullScene();
    ref_ptr<vrnDB::ReaderWriter> rw = vrnDB::Registry::instance()->getReaderWriterForExtension("VRNS");
    ASSERT_TRUE(rw.valid());
    std::stringstream buffer;
    ASSERT_TRUE(rw->writeNode(*scene, buffer).success());
    vrnDB::ReaderWriter::ReadResult result = rw->readNode(buffer);
    ASSERT_TRUE(result.success()) << result.message();
    EXPECT_EQ(SceneCompare().node(scene.get(), result.getNode()), "");
}

TEST_F(NativeFormatTest, FailedWritesReportAndLeaveNothingBehind)
{
    ref_ptr<vrn::Group> scene = new vrn::Group;
    vrnTest::NotifyCapture capture(vrn::WARN);
    EXPECT_FALSE(vrnDB::writeNodeFile(*scene, path("missing/dir/scene.vrns")));
    EXPECT_TRUE(capture.contains("vrnDB::writeNodeFile(): " + path("missing/dir/scene.vrns") +
                                 ": cannot create file"))
        << capture.text();
    EXPECT_FALSE(vrnDB::writeNodeFile(*scene, path("scene.xyz")));
    EXPECT_TRUE(capture.contains("no format for extension 'xyz'")) << capture.text();

    // Rewriting replaces the file whole, without temporaries left beside it.
    ASSERT_TRUE(vrnDB::writeNodeFile(*scene, path("scene.vrns")));
    ASSERT_TRUE(vrnDB::writeNodeFile(*makeFullScene(), path("scene.vrns")));
    EXPECT_EQ(std::distance(fs::directory_iterator(_dir), fs::directory_iterator()), 1);
    EXPECT_TRUE(vrnDB::readNodeFile(path("scene.vrns")).valid());
}

} // namespace
