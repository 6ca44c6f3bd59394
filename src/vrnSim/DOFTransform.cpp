/*
 * Places its children by a translation, three rotations and a scale, composed inside a put frame,
 * and can move these values by itself. In an update traversal, traverse() turns the time since its
 * last recorded step into a delta, animate() passes it to step() for each of the three vectors,
 * and updateLimited() stores the result within the limits. A component that passes a limit has its
 * direction bit reversed, so it swings between the two ends. The matrices are built from the
 * current values whenever they are asked for, so a change only has to mark the bound dirty.
 */
#include <vrnSim/DOFTransform.h>

#include <vrn/FrameStamp.h>

namespace vrnSim
{

namespace
{

// Per vector, the limitation bit and the direction bit of each of its three components. The HPR
// vector holds heading, pitch, roll in x, y, z, while the bits run pitch, roll, heading.
struct ComponentBits
{
    // Entry i of both arrays belongs to component i of the vector, so they follow the vector's
    // order, not that of the bits.
    unsigned long limit[3];
    unsigned short increasing[3];
};

const ComponentBits translateBits = {
    {DOFTransform::LIMIT_TRANSLATION_X, DOFTransform::LIMIT_TRANSLATION_Y, DOFTransform::LIMIT_TRANSLATION_Z},
    {0x0001, 0x0002, 0x0004}};
// Component 0 is the heading with direction bit 0x0020, component 1 the pitch with 0x0008 and
// component 2 the roll with 0x0010.
const ComponentBits hprBits = {
    {DOFTransform::LIMIT_HEADING, DOFTransform::LIMIT_PITCH, DOFTransform::LIMIT_ROLL},
    {0x0020, 0x0008, 0x0010}};
const ComponentBits scaleBits = {
    {DOFTransform::LIMIT_SCALE_X, DOFTransform::LIMIT_SCALE_Y, DOFTransform::LIMIT_SCALE_Z},
    {0x0040, 0x0080, 0x0100}};

const vrn::Vec3d headingAxis(0.0, 0.0, 1.0);
const vrn::Vec3d pitchAxis(1.0, 0.0, 0.0);
const vrn::Vec3d rollAxis(0.0, 1.0, 0.0);

enum Rotation
{
    HEADING = 0,
    PITCH = 1,
    ROLL = 2
};

// The rotations of each order, in the sequence they are multiplied in (indexed by MultOrder).
using Sequence = Rotation[3];

const Sequence orderSequences[6] = {
    {PITCH, ROLL, HEADING}, // PRH
    {PITCH, HEADING, ROLL}, // PHR
    {HEADING, PITCH, ROLL}, // HPR
    {HEADING, ROLL, PITCH}, // HRP
    {ROLL, PITCH, HEADING}, // RPH
    {ROLL, HEADING, PITCH}, // RHP
};

// Orders outside the enumeration (a stray value from a file) compose as RPH.
const Sequence& sequenceOf(DOFTransform::MultOrder order)
{
    // The cast makes a negative value very large, so the single comparison below catches both
    // ends.
    unsigned int index = static_cast<unsigned int>(order);
    return orderSequences[index < 6 ? index : static_cast<unsigned int>(DOFTransform::RPH)];
}

// A sign of -1.0 gives the opposite rotation, which the world-to-local matrix is built from.
vrn::Matrixd rotation(Rotation which, const vrn::Vec3f& hpr, double sign)
{
    switch (which)
    {
    case HEADING:
        return vrn::Matrixd::rotate(sign * hpr[0], headingAxis);
    case PITCH:
        return vrn::Matrixd::rotate(sign * hpr[1], pitchAxis);
    case ROLL:
    default:
        return vrn::Matrixd::rotate(sign * hpr[2], rollAxis);
    }
}

const ComponentBits& bitsOf(int which)
{
    switch (which)
    {
    case 0:
        return translateBits;
    case 1:
        return hprBits;
    default:
        return scaleBits;
    }
}

} // namespace

DOFTransform::DOFTransform() = default;

DOFTransform::DOFTransform(const DOFTransform& dof, const vrn::CopyOp& copyop)
    : vrn::Transform(dof, copyop), _previousTraversalNumber(dof._previousTraversalNumber),
      _previousTime(dof._previousTime), _minHPR(dof._minHPR), _maxHPR(dof._maxHPR),
      _currentHPR(dof._currentHPR), _incrementHPR(dof._incrementHPR), _minTranslate(dof._minTranslate),
      _maxTranslate(dof._maxTranslate), _currentTranslate(dof._currentTranslate),
      _incrementTranslate(dof._incrementTranslate), _minScale(dof._minScale), _maxScale(dof._maxScale),
      _currentScale(dof._currentScale), _incrementScale(dof._incrementScale), _putMatrix(dof._putMatrix),
      _inversePutMatrix(dof._inversePutMatrix), _limitationFlags(dof._limitationFlags),
      _animationOn(dof._animationOn), _increasingFlags(dof._increasingFlags), _multOrder(dof._multOrder)
{
    // The core copy starts its count from the children it adopted; the animation is ours to add.
    if (_animationOn) setNumChildrenRequiringUpdateTraversal(getNumChildrenRequiringUpdateTraversal() + 1);
}

DOFTransform::~DOFTransform() = default;

void DOFTransform::traverse(vrn::NodeVisitor& nv)
{
    // A node with several parents is reached several times in one traversal. The traversal number
    // lets the first visit advance the animation and the others pass, so it does not run faster
    // for being shared.
    if (nv.getVisitorType() == vrn::NodeVisitor::UPDATE_VISITOR &&
        nv.getTraversalNumber() != _previousTraversalNumber && nv.getFrameStamp())
    {
        double time = nv.getFrameStamp()->getSimulationTime();
        // The subtraction is done in double and only the small difference is narrowed; as floats,
        // large simulation times would lose the length of a frame.
        animate(static_cast<float>(time - _previousTime));
        _previousTime = time;
        _previousTraversalNumber = nv.getTraversalNumber();
    }
    // The children come last, so they are visited with this frame's values already in place.
    vrn::Group::traverse(nv);
}

bool DOFTransform::computeLocalToWorldMatrix(vrn::Matrixd& matrix, vrn::NodeVisitor*) const
{
    // Each factor goes in front of the product so far. For RPH this gives scale * heading * pitch
    // * roll * translation.
    vrn::Matrixd local = vrn::Matrixd::translate(_currentTranslate);
    for (Rotation which : sequenceOf(_multOrder))
        local.preMult(rotation(which, _currentHPR, 1.0));
    local.preMult(vrn::Matrixd::scale(_currentScale));

    vrn::Matrixd l2w = _putMatrix * local * _inversePutMatrix;
    // A relative transform adds itself to the matrix passed in; otherwise that matrix is
    // discarded.
    if (_referenceFrame == RELATIVE_RF)
        matrix.preMult(l2w);
    else
        matrix = l2w;
    return true;
}

bool DOFTransform::computeWorldToLocalMatrix(vrn::Matrixd& matrix, vrn::NodeVisitor*) const
{
    // Mirrors the product above with every factor inverted and appended instead: for RPH,
    // translation, roll, pitch, heading, scale. A change to the order in one method has to be made
    // in the other.
    vrn::Matrixd local = vrn::Matrixd::translate(-_currentTranslate);
    for (Rotation which : sequenceOf(_multOrder))
        local.postMult(rotation(which, _currentHPR, -1.0));
    // A zero scale has no inverse; the infinities it gives are what the matrix then holds.
    local.postMult(vrn::Matrixd::scale(1.0 / static_cast<double>(_currentScale[0]),
                                       1.0 / static_cast<double>(_currentScale[1]),
                                       1.0 / static_cast<double>(_currentScale[2])));

    // The put matrices keep their places here. The result is the inverse of the local-to-world
    // matrix only while each of the two is the inverse of the other.
    vrn::Matrixd w2l = _putMatrix * local * _inversePutMatrix;
    if (_referenceFrame == RELATIVE_RF)
        matrix.postMult(w2l);
    else
        matrix = w2l;
    return true;
}

// Stores the value as given; the limits apply only in the updateCurrent methods and the animation.
void DOFTransform::setCurrentHPR(const vrn::Vec3f& hpr)
{
    _currentHPR = hpr;
    dirtyBound();
}

void DOFTransform::setCurrentTranslate(const vrn::Vec3f& translate)
{
    _currentTranslate = translate;
    dirtyBound();
}

void DOFTransform::setCurrentScale(const vrn::Vec3f& scale)
{
    _currentScale = scale;
    dirtyBound();
}

void DOFTransform::updateLimited(Component which, vrn::Vec3f request, vrn::Vec3f& current,
                                 const vrn::Vec3f& min, const vrn::Vec3f& max)
{
    const ComponentBits& bits = bitsOf(which);
    for (int i = 0; i < 3; ++i)
    {
        // An unlimited component takes the request as it is and keeps its direction bit, so an
        // animated one runs on the same way without turning.
        if ((_limitationFlags & bits.limit[i]) == 0)
        {
            current[i] = request[i];
            continue;
        }
        // A range of no width pins the component: it is not free to move at all.
        if (min[i] == max[i]) continue;

        current[i] = request[i];
        // With limits [0, 10], an increasing component at 9.5 that asks for 10.5 is held at 10 and
        // its bit is cleared, so an equal next step returns it to 9.5. Landing exactly on a limit
        // does not turn it yet; the next step does.
        if (request[i] < min[i])
        {
            current[i] = min[i];
            _increasingFlags |= bits.increasing[i];
        }
        else if (request[i] > max[i])
        {
            current[i] = max[i];
            _increasingFlags &= static_cast<unsigned short>(~bits.increasing[i]);
        }
    }
    dirtyBound();
}

void DOFTransform::updateCurrentHPR(const vrn::Vec3f& hpr)
{
    updateLimited(HPR_COMPONENT, hpr, _currentHPR, _minHPR, _maxHPR);
}

void DOFTransform::updateCurrentTranslate(const vrn::Vec3f& translate)
{
    updateLimited(TRANSLATE_COMPONENT, translate, _currentTranslate, _minTranslate, _maxTranslate);
}

void DOFTransform::updateCurrentScale(const vrn::Vec3f& scale)
{
    updateLimited(SCALE_COMPONENT, scale, _currentScale, _minScale, _maxScale);
}

// The inverse is not derived here; the caller sets it separately through setInversePutMatrix().
void DOFTransform::setPutMatrix(const vrn::Matrixd& put)
{
    _putMatrix = put;
    dirtyBound();
}

void DOFTransform::setInversePutMatrix(const vrn::Matrixd& inversePut)
{
    _inversePutMatrix = inversePut;
    dirtyBound();
}

void DOFTransform::setAnimationOn(bool on)
{
    // Without this return, switching on twice would count the node twice and a single switch-off
    // would not undo it.
    if (_animationOn == on) return;
    _animationOn = on;
    // The animation counts as one more child in need of update traversal, so that update visitors
    // have a reason to come here even when no child needs them.
    unsigned int count = getNumChildrenRequiringUpdateTraversal();
    if (on)
        setNumChildrenRequiringUpdateTraversal(count + 1);
    else if (count > 0)
        setNumChildrenRequiringUpdateTraversal(count - 1);
}

void DOFTransform::step(Component which, float deltaTime, vrn::Vec3f& current, const vrn::Vec3f& increment,
                        const vrn::Vec3f& min, const vrn::Vec3f& max)
{
    const ComponentBits& bits = bitsOf(which);
    vrn::Vec3f request;
    for (int i = 0; i < 3; ++i)
    {
        float change = deltaTime * increment[i];
        request[i] = (_increasingFlags & bits.increasing[i]) ? current[i] + change : current[i] - change;
    }
    updateLimited(which, request, current, min, max);
}

void DOFTransform::animate(float deltaTime)
{
    // While the animation is off the values stay put, yet traverse() still records the time of its
    // visit.
    if (!_animationOn) return;
    step(TRANSLATE_COMPONENT, deltaTime, _currentTranslate, _incrementTranslate, _minTranslate,
         _maxTranslate);
    step(HPR_COMPONENT, deltaTime, _currentHPR, _incrementHPR, _minHPR, _maxHPR);
    step(SCALE_COMPONENT, deltaTime, _currentScale, _incrementScale, _minScale, _maxScale);
}

} // namespace vrnSim
