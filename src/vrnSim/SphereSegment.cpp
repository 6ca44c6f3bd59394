/*
 * Draws a patch of a sphere, bounded by an azimuth range and an elevation range, together with its
 * border arcs, its sides back to the centre and its corner spokes. The segment builds ten
 * drawables, one or more for each kind of part, and when one is asked for its box or to be drawn
 * it calls back into the segment, which works from its shared centre, radius, angles, density,
 * mask and colours. Setters therefore store the new values and then mark the cached display lists,
 * and where needed the bounds, as stale. Bound and draw methods sample the same points, so a
 * change to one must be made in the other.
 */
#include <vrnSim/SphereSegment.h>

#include <vrn/BlendFunc.h>
#include <vrn/CullFace.h>
#include <vrn/GLBeginEndAdapter.h>
#include <vrn/Math.h>
#include <vrn/Notify.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>
#include <vrn/StateSet.h>

#include <cmath>
#include <cstdint>
#include <typeinfo>

namespace vrnSim
{

namespace
{

// Wide enough that `i <= density` ends even for the largest int density.
using Index = std::int64_t;

// Azimuth turns from +y towards +x and elevation rises from the xy plane towards +z, both in
// radians. So (0, 0) gives (0, 1, 0), (pi/2, 0) gives about (1, 0, 0), and elevation pi/2 gives
// about (0, 0, 1) whatever the azimuth. The result has unit length, so callers scale it by the
// radius and also use it directly as a normal.
inline vrn::Vec3f direction(float az, float elev)
{
    const float cosElev = std::cos(elev);
    return vrn::Vec3f(cosElev * std::sin(az), cosElev * std::cos(az), std::sin(elev));
}

// The scalar forms, so that every coordinate reaches GL (and a recorder) as a value.
inline void vertex(vrn::GLBeginEndAdapter& gl, const vrn::Vec3f& v)
{
    gl.Vertex3f(v.x(), v.y(), v.z());
}

// GL applies the current normal to the vertices that follow, so this has to be called before the
// vertex it belongs to.
inline void normal(vrn::GLBeginEndAdapter& gl, const vrn::Vec3f& n)
{
    gl.Normal3f(n.x(), n.y(), n.z());
}

void warn(const char* message)
{
    if (vrn::isNotifyEnabled(vrn::WARN)) vrn::notify(vrn::WARN) << message << std::endl;
}

// Edge lines and spokes emit no normals, so with lighting on their shade would depend on whatever
// normal was last set. Turning it off makes them show their plain colour.
vrn::StateSet* lightingOff(vrn::Drawable& drawable)
{
    vrn::StateSet* stateset = drawable.getOrCreateStateSet();
    stateset->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
    return stateset;
}

} // namespace
// The nested drawables hold only a back link and their own choice of part; all drawing and
// bounding is the segment's. A drawable made by its default or copy constructor has no segment
// and stays empty, as does one whose segment has been destroyed (the segment unbinds it).

class SphereSegment::Surface : public vrn::Drawable
{
public:
    Surface() : _segment(nullptr)
    {
        warn("Warning: unexpected call to vrnSim::SphereSegment::Surface() default constructor");
    }
    Surface(const Surface& rhs, const vrn::CopyOp& copyop = vrn::CopyOp())
        : vrn::Drawable(rhs, copyop), _segment(nullptr)
    {
        warn("Warning: unexpected call to vrnSim::SphereSegment::Surface() copy constructor");
    }
    explicit Surface(SphereSegment* segment) : _segment(segment) {}

    VRN_OBJECT(vrnSim, Surface)

    vrn::BoundingBox computeBound() const override
    {
        vrn::BoundingBox bbox;
        // Without a segment the box stays as constructed, so an unbound part adds no extent.
        if (_segment) _segment->Surface_computeBound(bbox);
        return bbox;
    }

    void drawImplementation(vrn::RenderInfo& renderInfo) const override
    {
        vrn::State* state = renderInfo.getState();
        if (_segment && state) _segment->Surface_drawImplementation(*state);
    }

    // A plain pointer, because the segment already holds counted references to its parts; a
    // counted reference back would form a cycle and neither would be freed. The segment's
    // destructor clears it.
    SphereSegment* _segment;

protected:
    ~Surface() override = default;
};

// The four border arcs of the patch as one drawable, so they share one colour and one state set.
class SphereSegment::EdgeLine : public vrn::Drawable
{
public:
    EdgeLine() : _segment(nullptr)
    {
        warn("Warning: unexpected call to vrnSim::SphereSegment::EdgeLine() default constructor");
        lightingOff(*this);
    }
    EdgeLine(const EdgeLine& rhs, const vrn::CopyOp& copyop = vrn::CopyOp())
        : vrn::Drawable(rhs, copyop), _segment(nullptr)
    {
        warn("Warning: unexpected call to vrnSim::SphereSegment::EdgeLine() copy constructor");
    }
    explicit EdgeLine(SphereSegment* segment) : _segment(segment) { lightingOff(*this); }

    VRN_OBJECT(vrnSim, EdgeLine)

    vrn::BoundingBox computeBound() const override
    {
        vrn::BoundingBox bbox;
        if (_segment) _segment->EdgeLine_computeBound(bbox);
        return bbox;
    }

    void drawImplementation(vrn::RenderInfo& renderInfo) const override
    {
        vrn::State* state = renderInfo.getState();
        if (_segment && state) _segment->EdgeLine_drawImplementation(*state);
    }

    SphereSegment* _segment;

protected:
    ~EdgeLine() override = default;
};

// One of the four sides that join a border arc to the centre. The segment makes one for each
// pairing of orientation and boundary.
class SphereSegment::Side : public vrn::Drawable
{
public:
    // The orientation and boundary of an unbound side are never read; they get fixed values only
    // so that a copy of it is reproducible.
    Side() : _segment(nullptr), _orientation(AZIM), _boundary(MIN)
    {
        warn("Warning: unexpected call to vrnSim::SphereSegment::Side() default constructor");
    }
    Side(const Side& rhs, const vrn::CopyOp& copyop = vrn::CopyOp())
        : vrn::Drawable(rhs, copyop), _segment(nullptr), _orientation(AZIM), _boundary(MIN)
    {
        warn("Warning: unexpected call to vrnSim::SphereSegment::Side() copy constructor");
    }
    Side(SphereSegment* segment, SideOrientation orientation, BoundaryAngle boundary)
        : _segment(segment), _orientation(orientation), _boundary(boundary)
    {
    }

    VRN_OBJECT(vrnSim, Side)

    vrn::BoundingBox computeBound() const override
    {
        vrn::BoundingBox bbox;
        if (_segment) _segment->Side_computeBound(bbox, _orientation, _boundary);
        return bbox;
    }

    void drawImplementation(vrn::RenderInfo& renderInfo) const override
    {
        vrn::State* state = renderInfo.getState();
        if (_segment && state) _segment->Side_drawImplementation(*state, _orientation, _boundary);
    }

    SphereSegment* _segment;
    // Names the angle that is held fixed: AZIM keeps the azimuth constant and sweeps the
    // elevation, ELEV does the reverse. The boundary then picks the minimum or maximum of that
    // fixed angle.
    SideOrientation _orientation;
    BoundaryAngle _boundary;

protected:
    ~Side() override = default;
};

// A line from the centre to one corner of the patch; the two boundaries pick the corner, so (MIN,
// MAX) ends at azMin and elevMax.
class SphereSegment::Spoke : public vrn::Drawable
{
public:
    Spoke() : _segment(nullptr), _azBoundary(MIN), _elevBoundary(MIN)
    {
        warn("Warning: unexpected call to vrnSim::SphereSegment::Spoke() default constructor");
        lightingOff(*this);
    }
    Spoke(const Spoke& rhs, const vrn::CopyOp& copyop = vrn::CopyOp())
        : vrn::Drawable(rhs, copyop), _segment(nullptr), _azBoundary(MIN), _elevBoundary(MIN)
    {
        warn("Warning: unexpected call to vrnSim::SphereSegment::Spoke() copy constructor");
    }
    Spoke(SphereSegment* segment, BoundaryAngle azBoundary, BoundaryAngle elevBoundary)
        : _segment(segment), _azBoundary(azBoundary), _elevBoundary(elevBoundary)
    {
        lightingOff(*this);
    }

    VRN_OBJECT(vrnSim, Spoke)

    vrn::BoundingBox computeBound() const override
    {
        vrn::BoundingBox bbox;
        if (_segment) _segment->Spoke_computeBound(bbox, _azBoundary, _elevBoundary);
        return bbox;
    }

    void drawImplementation(vrn::RenderInfo& renderInfo) const override
    {
        vrn::State* state = renderInfo.getState();
        if (_segment && state) _segment->Spoke_drawImplementation(*state, _azBoundary, _elevBoundary);
    }

    SphereSegment* _segment;
    BoundaryAngle _azBoundary;
    BoundaryAngle _elevBoundary;

protected:
    ~Spoke() override = default;
};

// The default is the octant of the unit sphere where x, y and z are not negative, split into 10 by
// 10 facets. The colours are stored directly, so the parts get no blending state until a colour
// setter runs.
SphereSegment::SphereSegment()
    : _centre(0.0f, 0.0f, 0.0f), _radius(1.0f), _azMin(0.0f), _azMax(static_cast<float>(vrn::PI_2)),
      _elevMin(0.0f), _elevMax(static_cast<float>(vrn::PI_2)), _density(10), _drawMask(ALL),
      _surfaceColor(0.0f, 0.0f, 0.0f, 0.0f), _spokeColor(0.0f, 0.0f, 0.0f, 0.0f),
      _edgeLineColor(0.0f, 0.0f, 0.0f, 0.0f), _sideColor(0.0f, 0.0f, 0.0f, 0.0f)
{
    init();
}

SphereSegment::SphereSegment(const vrn::Vec3f& centre, float radius, float azMin, float azMax, float elevMin,
                             float elevMax, int density)
    : _centre(centre), _radius(radius), _azMin(azMin), _azMax(azMax), _elevMin(elevMin), _elevMax(elevMax),
      _density(density), _drawMask(ALL), _surfaceColor(0.0f, 0.0f, 0.0f, 0.0f),
      _spokeColor(0.0f, 0.0f, 0.0f, 0.0f), _edgeLineColor(0.0f, 0.0f, 0.0f, 0.0f),
      _sideColor(0.0f, 0.0f, 0.0f, 0.0f)
{
    init();
}

SphereSegment::SphereSegment(const vrn::Vec3f& centre, float radius, const vrn::Vec3f& vec, float azRange,
                             float elevRange, int density)
    : _centre(centre), _radius(radius), _azMin(0.0f), _azMax(0.0f), _elevMin(0.0f), _elevMax(0.0f),
      _density(density), _drawMask(ALL), _surfaceColor(0.0f, 0.0f, 0.0f, 0.0f),
      _spokeColor(0.0f, 0.0f, 0.0f, 0.0f), _edgeLineColor(0.0f, 0.0f, 0.0f, 0.0f),
      _sideColor(0.0f, 0.0f, 0.0f, 0.0f)
{
    // Replaces the four zero angles above. No drawables exist at this point, so the invalidation
    // inside has no parts to visit; init() adds them afterwards.
    setArea(vec, azRange, elevRange);
    init();
}

SphereSegment::SphereSegment(const SphereSegment& rhs, const vrn::CopyOp& copyop)
    : vrn::Geode(rhs, copyop), _centre(rhs._centre), _radius(rhs._radius), _azMin(rhs._azMin),
      _azMax(rhs._azMax), _elevMin(rhs._elevMin), _elevMax(rhs._elevMax), _density(rhs._density),
      _drawMask(rhs._drawMask), _surfaceColor(0.0f, 0.0f, 0.0f, 0.0f), _spokeColor(0.0f, 0.0f, 0.0f, 0.0f),
      _edgeLineColor(0.0f, 0.0f, 0.0f, 0.0f), _sideColor(0.0f, 0.0f, 0.0f, 0.0f)
{
    // The geode copy brought the source's drawables along, shared or cloned. The segment parts
    // among them draw the source (which may go away first) or nothing, and would double the
    // copy's own: drop them. Anything else a caller added stays, after the copy's own ten, where
    // it was in the source.
    DrawableList others;
    // This pass just collects, since removing entries here would disturb the list being walked.
    // The references in `others` keep the caller's drawables alive when the geode lets go of them
    // below.
    for (const vrn::ref_ptr<vrn::Drawable>& drawable : _drawables)
    {
        const vrn::Drawable* d = drawable.get();
        const bool isPart = dynamic_cast<const Surface*>(d) || dynamic_cast<const EdgeLine*>(d) ||
                            dynamic_cast<const Side*>(d) || dynamic_cast<const Spoke*>(d);
        if (!isPart) others.push_back(drawable);
    }
    // If the source holds its ten parts and one extra drawable, eleven entries go, init() adds ten
    // new parts bound to this copy, and the extra returns at index 10.
    if (getNumDrawables() > 0) removeDrawables(0, getNumDrawables());
    init();
    for (const vrn::ref_ptr<vrn::Drawable>& drawable : others)
        addDrawable(drawable.get());
}

// Walks the segment's own list and not the geode's, because a caller may have taken a part out of
// the geode while still holding it.
SphereSegment::~SphereSegment()
{
    // Parts may outlive the segment in another holder; they must then draw nothing rather than
    // reach back into freed memory.
    for (const vrn::ref_ptr<vrn::Drawable>& drawable : _ownDrawables)
    {
        vrn::Drawable* d = drawable.get();
        // The four part classes are unrelated to each other, so just one of these casts succeeds
        // for a given part. A new kind of part needs its own line here and in the copy
        // constructor's test.
        if (Surface* surface = dynamic_cast<Surface*>(d)) surface->_segment = nullptr;
        if (EdgeLine* edgeLine = dynamic_cast<EdgeLine*>(d)) edgeLine->_segment = nullptr;
        if (Side* side = dynamic_cast<Side*>(d)) side->_segment = nullptr;
        if (Spoke* spoke = dynamic_cast<Spoke*>(d)) spoke->_segment = nullptr;
    }
}

// Must run once per object, from a constructor, when the geode holds none of these parts: a second
// call would add another ten beside the first.
void SphereSegment::init()
{
    _ownDrawables.clear();
    // The list takes a counted reference at once, and the geode gets its own below. A part removed
    // from the geode thus stays alive until the segment has cleared its back link.
    _ownDrawables.push_back(new Surface(this));
    _ownDrawables.push_back(new EdgeLine(this));
    _ownDrawables.push_back(new Side(this, AZIM, MIN));
    _ownDrawables.push_back(new Side(this, AZIM, MAX));
    _ownDrawables.push_back(new Side(this, ELEV, MIN));
    _ownDrawables.push_back(new Side(this, ELEV, MAX));
    _ownDrawables.push_back(new Spoke(this, MIN, MIN));
    _ownDrawables.push_back(new Spoke(this, MIN, MAX));
    _ownDrawables.push_back(new Spoke(this, MAX, MIN));
    _ownDrawables.push_back(new Spoke(this, MAX, MAX));
    for (const vrn::ref_ptr<vrn::Drawable>& drawable : _ownDrawables)
        addDrawable(drawable.get());
}

// Goes over the geode's list, so drawables added by a caller are marked too, while a part that has
// been taken out of the geode is not reached.
void SphereSegment::dirtyAllDrawableDisplayLists()
{
    for (const vrn::ref_ptr<vrn::Drawable>& drawable : _drawables)
        drawable->dirtyDisplayList();
}

void SphereSegment::dirtyAllDrawableBounds()
{
    for (const vrn::ref_ptr<vrn::Drawable>& drawable : _drawables)
        drawable->dirtyBound();
}

// Used when the shape or its visibility changes. The display lists hold recorded vertices, and
// boxes are cached per drawable as well as for the node as a whole, so each level is marked.
void SphereSegment::dirtyGeometry()
{
    dirtyAllDrawableDisplayLists();
    dirtyAllDrawableBounds();
    dirtyBound();
}

void SphereSegment::setCentre(const vrn::Vec3f& c)
{
    _centre = c;
    dirtyGeometry();
}

void SphereSegment::setRadius(float r)
{
    _radius = r;
    dirtyGeometry();
}

// The angles are kept as given, in radians, with no swapping, wrapping or clamping. A range such
// as 6.0 to 7.0 therefore stays one unbroken sweep across the full turn.
void SphereSegment::setArea(float azMin, float azMax, float elevMin, float elevMax)
{
    _azMin = azMin;
    _azMax = azMax;
    _elevMin = elevMin;
    _elevMax = elevMax;
    dirtyGeometry();
}

void SphereSegment::getArea(float& azMin, float& azMax, float& elevMin, float& elevMax) const
{
    azMin = _azMin;
    azMax = _azMax;
    elevMin = _elevMin;
    elevMax = _elevMax;
}

// Centres the area on a direction and spreads each range half to either side. For (1, 1, 0) with
// an azRange of pi/2, the azimuth is pi/4 and the limits become 0 and pi/2.
void SphereSegment::setArea(const vrn::Vec3f& vec, float azRange, float elevRange)
{
    vrn::Vec3f v = vec;
    const float length = v.length();
    // The guard avoids dividing by zero. A zero vector stays zero, both atan2 calls below then
    // give 0, and the area ends up centred on +y.
    if (length > 0.0f) v *= 1.0f / length;

    const float elevation = atan2f(v.z(), sqrtf(v.x() * v.x() + v.y() * v.y()));
    _elevMax = elevation + elevRange * 0.5f;
    _elevMin = elevation - elevRange * 0.5f;

    // The arguments are x then y, the reverse of the usual order, to match direction(), which
    // measures azimuth from +y. The result lies within -pi to pi, but the limits may pass it: (0,
    // -1, 0) with a range of 1.0 gives about 2.64 to 3.64.
    const float azimuth = atan2f(v.x(), v.y());
    _azMax = azimuth + azRange * 0.5f;
    _azMin = azimuth - azRange * 0.5f;

    dirtyGeometry();
}

// The inverse of the vector form of setArea, up to rounding. The vector returned is the unit
// direction at the middle of both ranges, so the length of the one originally passed in is not
// recovered.
void SphereSegment::getArea(vrn::Vec3f& vec, float& azRange, float& elevRange) const
{
    azRange = _azMax - _azMin;
    elevRange = _elevMax - _elevMin;
    vec = direction(_azMin + azRange * 0.5f, _elevMin + elevRange * 0.5f);
}

void SphereSegment::setDensity(int d)
{
    _density = d;
    dirtyAllDrawableDisplayLists();
}

void SphereSegment::setDrawMask(int dm)
{
    // The draw methods test the mask while their commands are recorded, so a changed mask shows
    // once the display lists are rebuilt. The bound methods don't read it, and a hidden part keeps
    // its box.
    _drawMask = dm;
    dirtyGeometry();
}

template <class Part> void SphereSegment::applyColor(const vrn::Vec4f& c)
{
    // A NaN alpha fails the comparison and so counts as transparent.
    const bool opaque = c.a() == 1.0f;
    for (const vrn::ref_ptr<vrn::Drawable>& drawable : _drawables)
    {
        // Compares exact types, so each colour setter touches its own kind of part and leaves a
        // caller's drawables alone, even one derived from a part class.
        if (typeid(*drawable) != typeid(Part)) continue;
        if (!opaque)
        {
            vrn::StateSet* stateset = drawable->getOrCreateStateSet();
            stateset->setRenderingHint(vrn::StateSet::TRANSPARENT_BIN);
            // The surface and sides are drawn twice in the same place with opposite windings.
            // Blending both copies would count the colour twice, so that alpha 0.5 would cover
            // 0.75; culling back faces leaves one copy at each point.
            stateset->setAttributeAndModes(new vrn::CullFace(vrn::CullFace::BACK), vrn::StateAttribute::ON);
            stateset->setMode(GL_BLEND, vrn::StateAttribute::ON);
            // Blending by the colour's own alpha; a blend function already on the part is the
            // caller's and stays.
            if (!stateset->getAttribute(vrn::StateAttribute::BLENDFUNC))
                stateset->setAttribute(new vrn::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
        }
        else if (vrn::StateSet* stateset = drawable->getStateSet())
        {
            // Only the bin is switched back; culling and blending stay as they were. With the
            // blend function set above, alpha 1 gives source times 1 plus destination times 0,
            // which is the plain colour. A part without a state set has nothing to switch back.
            stateset->setRenderingHint(vrn::StateSet::OPAQUE_BIN);
        }
        // The colour is recorded in the display list, so the list has to be rebuilt even when the
        // state set did not change.
        drawable->dirtyDisplayList();
    }
}

void SphereSegment::setSurfaceColor(const vrn::Vec4f& c)
{
    _surfaceColor = c;
    applyColor<Surface>(c);
}

void SphereSegment::setSpokeColor(const vrn::Vec4f& c)
{
    _spokeColor = c;
    applyColor<Spoke>(c);
}

void SphereSegment::setEdgeLineColor(const vrn::Vec4f& c)
{
    _edgeLineColor = c;
    applyColor<EdgeLine>(c);
}

void SphereSegment::setSideColor(const vrn::Vec4f& c)
{
    _sideColor = c;
    applyColor<Side>(c);
}

void SphereSegment::setAllColors(const vrn::Vec4f& c)
{
    setSurfaceColor(c);
    setSpokeColor(c);
    setEdgeLineColor(c);
    setSideColor(c);
}

void SphereSegment::Surface_drawImplementation(vrn::State& state) const
{
    // The density test also protects the divisions below from a zero divisor, and it matches the
    // empty box that the bound method gives in that case.
    if (!(_drawMask & SURFACE) || _density < 1) return;
    vrn::GLBeginEndAdapter& gl = state.getGLBeginEndAdapter();
    gl.Color4fv(_surfaceColor.ptr());

    const float azIncr = (_azMax - _azMin) / _density;
    const float elevIncr = (_elevMax - _elevMin) / _density;

    // Both faces are drawn, each wound to face its own way, so either can be culled.
    for (int pass = 0; pass < 2; ++pass)
    {
        // The inward faces come first. With back faces culled and the viewer outside, the far wall
        // shows its inner side and the near wall its outer side, so the far one is blended before
        // the near one.
        const bool inner = pass == 0;
        for (Index i = 1; i <= _density; ++i)
        {
            // Angles are computed from the index and not by repeated adding, so rounding errors
            // don't build up and strip i ends at the same azimuth where strip i + 1 begins. With
            // the default area the step is about 0.157, and strip 3 covers about 0.314 to 0.471.
            const float az0 = _azMin + static_cast<float>(i - 1) * azIncr;
            const float az1 = _azMin + static_cast<float>(i) * azIncr;
            gl.Begin(GL_QUAD_STRIP);
            for (Index j = 0; j <= _density; ++j)
            {
                const float elev = _elevMin + static_cast<float>(j) * elevIncr;
                const vrn::Vec3f d0 = direction(az0, elev);
                const vrn::Vec3f d1 = direction(az1, elev);
                // The order of the two azimuths sets the winding. Near +y, with rising angles, d0
                // to d1 runs along +x and the next step along +z; x cross z is -y, towards the
                // centre, so this order shows the inner face. Swapping the pair turns it outward,
                // and the normals must be swapped and negated to match.
                if (inner)
                {
                    normal(gl, -d0);
                    vertex(gl, _centre + d0 * _radius);
                    normal(gl, -d1);
                    vertex(gl, _centre + d1 * _radius);
                }
                else
                {
                    normal(gl, d1);
                    vertex(gl, _centre + d1 * _radius);
                    normal(gl, d0);
                    vertex(gl, _centre + d0 * _radius);
                }
            }
            gl.End();
        }
    }
}

bool SphereSegment::Surface_computeBound(vrn::BoundingBox& bbox) const
{
    bbox.init();
    if (_density < 1) return true;
    const float azIncr = (_azMax - _azMin) / _density;
    const float elevIncr = (_elevMax - _elevMin) / _density;
    // Visits the same grid as the drawing, 121 points at density 10. The drawn facets lie between
    // these points, so the box holds them even though it can be smaller than that of the true
    // curved patch.
    for (Index i = 0; i <= _density; ++i)
    {
        const float az = _azMin + static_cast<float>(i) * azIncr;
        for (Index j = 0; j <= _density; ++j)
        {
            const float elev = _elevMin + static_cast<float>(j) * elevIncr;
            bbox.expandBy(_centre + direction(az, elev) * _radius);
        }
    }
    return true;
}

namespace
{

// Calls emit(point) for each point of the four edge lines: the arcs at elevMax and elevMin
// across the azimuths, then the arcs at azMin and azMax across the elevations. `startStrip` runs
// before each arc.
template <class StartStrip, class Emit>
void forEachEdgeLinePoint(const vrn::Vec3f& centre, float radius, float azMin, float azMax, float elevMin,
                          float elevMax, int density, StartStrip startStrip, Emit emit)
{
    // Callers must have ruled out a density below 1, as both of them do, because it is the divisor
    // here.
    const float azIncr = (azMax - azMin) / density;
    const float elevIncr = (elevMax - elevMin) / density;
    const float fixedElevations[2] = {elevMax, elevMin};
    for (float elev : fixedElevations)
    {
        startStrip();
        for (Index i = 0; i <= density; ++i)
            emit(centre + direction(azMin + static_cast<float>(i) * azIncr, elev) * radius);
    }
    const float fixedAzimuths[2] = {azMin, azMax};
    for (float az : fixedAzimuths)
    {
        startStrip();
        for (Index j = 0; j <= density; ++j)
            emit(centre + direction(az, elevMin + static_cast<float>(j) * elevIncr) * radius);
    }
}

} // namespace

void SphereSegment::EdgeLine_drawImplementation(vrn::State& state) const
{
    if (!(_drawMask & EDGELINE) || _density < 1) return;
    vrn::GLBeginEndAdapter& gl = state.getGLBeginEndAdapter();
    gl.Color4fv(_edgeLineColor.ptr());

    // The callback runs before each arc and so has to end the previous strip, which the first arc
    // does not have. The last strip has no arc after it and is ended after the walk. At density 10
    // this gives four strips of 11 points each.
    bool open = false;
    forEachEdgeLinePoint(
        _centre, _radius, _azMin, _azMax, _elevMin, _elevMax, _density,
        [&]()
        {
            if (open) gl.End();
            gl.Begin(GL_LINE_STRIP);
            open = true;
        },
        [&](const vrn::Vec3f& p) { vertex(gl, p); });
    if (open) gl.End();
}

bool SphereSegment::EdgeLine_computeBound(vrn::BoundingBox& bbox) const
{
    bbox.init();
    if (_density < 1) return true;
    // The same walk as the drawing, with nothing to do between arcs, so the box cannot drift away
    // from the drawn lines.
    forEachEdgeLinePoint(
        _centre, _radius, _azMin, _azMax, _elevMin, _elevMax, _density, []() {},
        [&](const vrn::Vec3f& p) { bbox.expandBy(p); });
    return true;
}

namespace
{

// The arc of a side: P(az, el_k) for an AZIM side, P(az_k, el) for an ELEV side, k = 0 … density.
struct SideArc
{
    vrn::Vec3f centre;
    float radius;
    bool alongElevation; // AZIM side: the fixed angle is the azimuth
    float fixedAngle;
    // The varying angle begins here and grows by `incr` per step, so point(0) lies at the minimum
    // and point(density) at the maximum, up to rounding.
    float start;
    float incr;

    vrn::Vec3f point(Index k) const
    {
        const float varying = start + static_cast<float>(k) * incr;
        return centre +
               (alongElevation ? direction(fixedAngle, varying) : direction(varying, fixedAngle)) * radius;
    }
};

// One face of a side: the centre is the hub and the density + 1 arc points form density triangles
// around it. Walking the arc backwards reverses the winding, so `n` and `forwards` must be chosen
// together or the lit side and the culled side disagree.
void fan(vrn::GLBeginEndAdapter& gl, const vrn::Vec3f& n, const SideArc& arc, int density, bool forwards)
{
    normal(gl, n);
    gl.Begin(GL_TRIANGLE_FAN);
    vertex(gl, arc.centre);
    for (Index k = 0; k <= density; ++k)
        vertex(gl, arc.point(forwards ? k : density - k));
    gl.End();
}

} // namespace

void SphereSegment::Side_drawImplementation(vrn::State& state, SideOrientation orientation,
                                            BoundaryAngle boundary) const
{
    if (!(_drawMask & SIDES) || _density < 1) return;
    vrn::GLBeginEndAdapter& gl = state.getGLBeginEndAdapter();
    gl.Color4fv(_sideColor.ptr());

    if (orientation == AZIM)
    {
        const float az = boundary == MAX ? _azMax : _azMin;
        const SideArc arc{_centre, _radius, true, az, _elevMin, (_elevMax - _elevMin) / _density};
        // The cross product gives the normal that matches a forward walk. With azimuth 0 and
        // elevations 0 to pi/2 it is y cross z, which is +x, the way the azimuth grows. Hence k is
        // paired with true and -k with false in both branches.
        const vrn::Vec3f k = direction(az, _elevMin) ^ direction(az, _elevMax);
        if (boundary == MIN)
        {
            fan(gl, -k, arc, _density, false);
            fan(gl, k, arc, _density, true);
        }
        else
        {
            fan(gl, k, arc, _density, true);
            fan(gl, -k, arc, _density, false);
        }
    }
    else
    {
        const float elev = boundary == MAX ? _elevMax : _elevMin;
        const SideArc arc{_centre, _radius, false, elev, _azMin, (_azMax - _azMin) / _density};
        // The azimuths are taken from maximum to minimum, so the pairing is the reverse of the one
        // above. With elevation 0 and azimuths 0 to pi/2 it is x cross y, which is +z, while a
        // forward walk faces -z; so m goes with false and -m with true.
        const vrn::Vec3f m = direction(_azMax, elev) ^ direction(_azMin, elev);
        if (boundary == MAX)
        {
            fan(gl, -m, arc, _density, true);
            fan(gl, m, arc, _density, false);
        }
        else
        {
            fan(gl, m, arc, _density, false);
            fan(gl, -m, arc, _density, true);
        }
    }
}

bool SphereSegment::Side_computeBound(vrn::BoundingBox& bbox, SideOrientation orientation,
                                      BoundaryAngle boundary) const
{
    bbox.init();
    if (_density < 1) return true;
    // The centre is the hub of both fans and lies on no arc, so it has to be added separately.
    bbox.expandBy(_centre);
    const SideArc arc = orientation == AZIM ? SideArc{_centre,  _radius,
                                                      true,     boundary == MAX ? _azMax : _azMin,
                                                      _elevMin, (_elevMax - _elevMin) / _density}
                                            : SideArc{_centre, _radius,
                                                      false,   boundary == MAX ? _elevMax : _elevMin,
                                                      _azMin,  (_azMax - _azMin) / _density};
    for (Index k = 0; k <= _density; ++k)
        bbox.expandBy(arc.point(k));
    return true;
}

void SphereSegment::Spoke_drawImplementation(vrn::State& state, BoundaryAngle azAngle,
                                             BoundaryAngle elevAngle) const
{
    // Density plays no part here, as a spoke is one straight line; spokes are still drawn when a
    // density below 1 empties the other parts.
    if (!(_drawMask & SPOKES)) return;
    vrn::GLBeginEndAdapter& gl = state.getGLBeginEndAdapter();
    gl.Color4fv(_spokeColor.ptr());

    const float az = azAngle == MAX ? _azMax : _azMin;
    const float elev = elevAngle == MAX ? _elevMax : _elevMin;
    gl.Begin(GL_LINES);
    vertex(gl, _centre);
    vertex(gl, _centre + direction(az, elev) * _radius);
    gl.End();
}

bool SphereSegment::Spoke_computeBound(vrn::BoundingBox& bbox, BoundaryAngle azAngle,
                                       BoundaryAngle elevAngle) const
{
    const float az = azAngle == MAX ? _azMax : _azMin;
    const float elev = elevAngle == MAX ? _elevMax : _elevMin;
    // The box is extended without being reset first, so the caller must pass an empty one, as
    // Spoke::computeBound does. The two end points are enough to enclose a straight line.
    bbox.expandBy(_centre);
    bbox.expandBy(_centre + direction(az, elev) * _radius);
    return true;
}

} // namespace vrnSim
