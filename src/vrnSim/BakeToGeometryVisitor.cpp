/*
 * Replaces nodes that draw themselves with plain geometry holding the same vertices. convert()
 * first traverses the graph and only collects candidates in _found, so that no child list is
 * edited while it is being walked. It then installs a GL function table whose entries do nothing,
 * apart from a few that record into g_capture, and calls each drawable's own drawing code against
 * it. The recorded arrays become a Geometry, the new node takes the old one's place under its
 * parents, and the previous table is put back at the end.
 */
#include <vrnSim/BakeToGeometryVisitor.h>
#include <vrnSim/LightPointNode.h>

#include <vrn/Array.h>
#include <vrn/GL.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/Notify.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>
#include <vrn/StateSet.h>

#include <typeinfo>

namespace vrnSim
{

namespace
{

/// What one drawable drew through immediate mode.
struct Capture
{
    // The three arrays grow together, one colour and one normal for each vertex, so a run's first
    // index and count hold for all of them.
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array();
    vrn::ref_ptr<vrn::Vec4Array> colours = new vrn::Vec4Array();
    vrn::ref_ptr<vrn::Vec3Array> normals = new vrn::Vec3Array();
    std::vector<vrn::ref_ptr<vrn::DrawArrays>> runs;
    // Colour and normal are current state as in GL: they start at GL's initial values and persist
    // across Begin/End pairs until set again.
    vrn::Vec4f colour = vrn::Vec4f(1, 1, 1, 1);
    vrn::Vec3f normal = vrn::Vec3f(0, 0, 1);
    bool hasNormals = false;
    GLenum mode = 0;
    GLint first = 0;
    bool open = false;
};

// The GL entry points take no user pointer, so the recorders find their target here. It is
// non-null only while bakeDrawable() runs a drawable, which means one bake at a time.
Capture* g_capture = nullptr;

// Every entry answers nothing; the few below record.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define VRN_GL_FUNCTION(ret, name, params, args)                                                             \
    ret APIENTRY silent##name params                                                                         \
    {                                                                                                        \
        return static_cast<ret>(0);                                                                          \
    }
#include <vrn/GLFunctionList.h>
#pragma GCC diagnostic pop

void APIENTRY recordBegin(GLenum mode)
{
    g_capture->mode = mode;
    // Runs share one vertex array. After a first run of 4 vertices this gives 4, and three more
    // vertices then become DrawArrays(mode, 4, 3).
    g_capture->first = GLint(g_capture->vertices->size());
    g_capture->open = true;
}
void APIENTRY recordEnd()
{
    Capture& c = *g_capture;
    const GLint count = GLint(c.vertices->size()) - c.first;
    // A pair without vertices, or an End without a Begin, adds no run.
    if (c.open && count > 0) c.runs.push_back(new vrn::DrawArrays(c.mode, c.first, count));
    c.open = false;
}
void APIENTRY recordVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    Capture& c = *g_capture;
    // A vertex outside Begin/End is dropped, since no run would cover it.
    if (!c.open) return;
    c.vertices->push_back(vrn::Vec3f(x, y, z));
    c.colours->push_back(c.colour);
    c.normals->push_back(c.normal);
}
void APIENTRY recordVertex3fv(const GLfloat* v)
{
    recordVertex3f(v[0], v[1], v[2]);
}
void APIENTRY recordNormal3f(GLfloat x, GLfloat y, GLfloat z)
{
    g_capture->normal.set(x, y, z);
    g_capture->hasNormals = true;
}
void APIENTRY recordNormal3fv(const GLfloat* n)
{
    recordNormal3f(n[0], n[1], n[2]);
}
void APIENTRY recordColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    g_capture->colour.set(r, g, b, a);
}
void APIENTRY recordColor4fv(const GLfloat* c)
{
    recordColor4f(c[0], c[1], c[2], c[3]);
}
void APIENTRY recordColor4ub(GLubyte r, GLubyte g, GLubyte b, GLubyte a)
{
    // Bytes are scaled so that 255 becomes 1.0 and 51 becomes 0.2.
    recordColor4f(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}

vrn::GLFunctions recordingTable()
{
    // The silent entries must be assigned first: the recorders below overwrite nine of them and
    // would be lost in the other order.
    vrn::GLFunctions table;
#define VRN_GL_FUNCTION(ret, name, params, args) table.name = silent##name;
#include <vrn/GLFunctionList.h>
    table.Begin = recordBegin;
    table.End = recordEnd;
    table.Vertex3f = recordVertex3f;
    table.Vertex3fv = recordVertex3fv;
    table.Normal3f = recordNormal3f;
    table.Normal3fv = recordNormal3fv;
    table.Color4f = recordColor4f;
    table.Color4fv = recordColor4fv;
    table.Color4ub = recordColor4ub;
    return table;
}

/// The geometry a drawable draws, or null when it draws nothing through immediate mode.
vrn::ref_ptr<vrn::Geometry> bakeDrawable(const vrn::Drawable& drawable, vrn::State& state)
{
    Capture capture;
    // The target is a local, so the global is cleared as soon as drawing ends.
    g_capture = &capture;
    vrn::RenderInfo renderInfo(&state);
    drawable.drawImplementation(renderInfo);
    g_capture = nullptr;
    // A drawable that uses other means, such as vertex arrays or display lists, leaves no runs;
    // convert() then warns and leaves it out.
    if (capture.runs.empty()) return nullptr;

    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry();
    geometry->setName(drawable.getName());
    geometry->setVertexArray(capture.vertices.get());
    geometry->setColorArray(capture.colours.get(), vrn::Geometry::BIND_PER_VERTEX);
    // Normals are attached if at least one was set. Vertices recorded before the first Normal call
    // carry the default (0, 0, 1).
    if (capture.hasNormals) geometry->setNormalArray(capture.normals.get(), vrn::Geometry::BIND_PER_VERTEX);
    for (const auto& run : capture.runs)
        geometry->addPrimitiveSet(run.get());
    // The same state set is handed on rather than a clone, so later changes to it would affect
    // both users.
    geometry->setStateSet(const_cast<vrn::StateSet*>(drawable.getStateSet()));
    return geometry;
}

vrn::ref_ptr<vrn::Geode> bakeLightPoints(const LightPointNode& lights)
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array();
    vrn::ref_ptr<vrn::Vec4Array> colours = new vrn::Vec4Array();
    for (const LightPoint& light : lights.getLightPointList())
    {
        if (!light._on) continue;
        vertices->push_back(light._position);
        colours->push_back(light._color);
    }
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode();
    geode->setName(lights.getName());
    // With no light switched on the result is an empty geode, not null, so convert() still
    // replaces the node.
    if (vertices->empty()) return geode;
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry();
    geometry->setName(lights.getName());
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(colours.get(), vrn::Geometry::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_POINTS, 0, GLsizei(vertices->size())));
    // The points have no normals to be lit by; with lighting off they show their recorded colours.
    geometry->getOrCreateStateSet()->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
    geode->addDrawable(geometry.get());
    return geode;
}

void replaceInParents(vrn::Node& original, vrn::Node& replacement)
{
    // A copy is walked because replacing the child can change the original's own parent list.
    const vrn::Node::ParentList parents = original.getParents();
    for (vrn::Group* parent : parents)
        parent->replaceChild(&original, &replacement);
}

} // namespace

BakeToGeometryVisitor::BakeToGeometryVisitor() : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

void BakeToGeometryVisitor::apply(vrn::Node& node)
{
    if (dynamic_cast<LightPointNode*>(&node)) _found.push_back(&node);
    traverse(node);
}

void BakeToGeometryVisitor::apply(vrn::Geode& geode)
{
    // The exact type is compared because a class derived from Geode may draw in its own way. A
    // plain Geode counts only if it holds a drawable that is not a Geometry.
    bool drawsItself = typeid(geode) != typeid(vrn::Geode);
    for (unsigned i = 0; i < geode.getNumDrawables() && !drawsItself; ++i)
        drawsItself = !dynamic_cast<const vrn::Geometry*>(geode.getDrawable(i));
    if (drawsItself) _found.push_back(&geode);
    traverse(geode);
}

void BakeToGeometryVisitor::convert(vrn::Node& root)
{
    // Clearing lets one visitor be used again. The list holds references, so the originals outlive
    // their removal from the graph at least until the next call.
    _found.clear();
    _numBaked = 0;
    root.accept(*this);
    if (_found.empty()) return;

    const vrn::GLFunctions previous = vrn::setGLFunctions(recordingTable());
    vrn::ref_ptr<vrn::State> state = new vrn::State();
    for (const vrn::ref_ptr<vrn::Node>& node : _found)
    {
        vrn::ref_ptr<vrn::Node> baked;
        if (const LightPointNode* lights = dynamic_cast<const LightPointNode*>(node.get()))
            baked = bakeLightPoints(*lights);
        else if (vrn::Geode* geode = node->asGeode())
        {
            vrn::ref_ptr<vrn::Geode> plain = new vrn::Geode();
            plain->setName(geode->getName());
            plain->setStateSet(geode->getStateSet());
            for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
            {
                vrn::Drawable* drawable = geode->getDrawable(i);
                // Existing geometry is moved over as the same object; only the other drawables go
                // through the recorder.
                if (dynamic_cast<vrn::Geometry*>(drawable))
                    plain->addDrawable(drawable);
                else if (vrn::ref_ptr<vrn::Geometry> geometry = bakeDrawable(*drawable, *state))
                    plain->addDrawable(geometry.get());
                else if (vrn::isNotifyEnabled(vrn::WARN))
                    vrn::notify(vrn::WARN)
                        << "Warning: vrnSim::BakeToGeometryVisitor::convert(): a drawable of class "
                        << drawable->getCompoundClassName() << " draws no geometry to keep; left out."
                        << std::endl;
            }
            baked = plain;
        }
        if (!baked) continue;
        replaceInParents(*node, *baked);
        if (node.get() == &root && vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnSim::BakeToGeometryVisitor::convert(): the root itself draws "
                   "itself and has no parent to take its baked form; put it under a group."
                << std::endl;
        ++_numBaked;
    }
    // The state goes while the recording table is still installed, so GL calls its destruction
    // might make through the table do not reach the previous functions.
    state = nullptr;
    vrn::setGLFunctions(previous);
}

} // namespace vrnSim
