#pragma once

#include <vrnSim/Export.h>

#include <vrn/Matrixd.h>
#include <vrn/NodeVisitor.h>
#include <vrn/Transform.h>
#include <vrn/Vec3f.h>

namespace vrnSim
{

/// A transform with degrees of freedom, for an articulated part of a model (a turret, a radar mast,
/// a landing-gear leg).
///
/// The part moves by a current translation, a current heading/pitch/roll (the x, y, z of the HPR
/// vector, radians; heading turns about +Z, pitch about +X, roll about +Y) and a current scale.
/// The motion lives in a frame of its own, the put frame: the local-to-world matrix is
/// put × (scale, rotations, translation) × inversePut, so a part rotates about its own hinge
/// rather than about the model's origin. Keep the inverse put matrix the inverse of the put
/// matrix; the node does not check.
///
/// Any of the nine components can be limited (setLimitationFlags with the LIMIT_* bits).
/// updateCurrent*() store a value through the limits; setCurrent*() store it as given.
///
/// With setAnimationOn(true), every update traversal (vrn::NodeVisitor::UPDATE_VISITOR carrying a
/// frame stamp) moves each component by its increment per second of simulation time; a limited
/// component bounces between its limits, an unlimited one runs on. The step runs once per
/// traversal number, however many paths lead here, and the first step counts from time 0.
///
/// Beware: the default current scale is (0, 0, 0), which collapses the children to a point until
/// a scale is set.
class VRNSIM_EXPORT DOFTransform : public vrn::Transform
{
public:
    /// The order the three rotations are multiplied in; values outside these behave as RPH (the
    /// fixed underlying type keeps any such value well defined).
    enum MultOrder : unsigned int
    {
        PRH = 0,
        PHR = 1,
        HPR = 2,
        HRP = 3,
        RPH = 4,
        RHP = 5
    };

    /// Bits of the limitation flags: which components are held between their min and max.
    enum LimitationBits : unsigned long
    {
        LIMIT_TRANSLATION_X = 0x80000000ul,
        LIMIT_TRANSLATION_Y = 0x40000000ul,
        LIMIT_TRANSLATION_Z = 0x20000000ul,
        LIMIT_PITCH = 0x10000000ul,
        LIMIT_ROLL = 0x08000000ul,
        LIMIT_HEADING = 0x04000000ul,
        LIMIT_SCALE_X = 0x02000000ul,
        LIMIT_SCALE_Y = 0x01000000ul,
        LIMIT_SCALE_Z = 0x00800000ul
    };

    DOFTransform();
    /// Copies every field, the animation clock included; a copy that animates counts itself as
    /// needing the update traversal.
    DOFTransform(const DOFTransform& dof, const vrn::CopyOp& copyop = vrn::CopyOp());

    VRN_NODE(vrnSim, DOFTransform)

    /// Animates (in update traversals), then visits the children as a group does.
    void traverse(vrn::NodeVisitor& nv) override;

    /// Both return true; the visitor is not used.
    bool computeLocalToWorldMatrix(vrn::Matrixd& matrix, vrn::NodeVisitor* nv) const override;
    bool computeWorldToLocalMatrix(vrn::Matrixd& matrix, vrn::NodeVisitor* nv) const override;

    // Limits and increments are stored as given: they neither clamp the current values nor move
    // the bound.
    void setMinHPR(const vrn::Vec3f& hpr) { _minHPR = hpr; }
    const vrn::Vec3f& getMinHPR() const { return _minHPR; }
    void setMaxHPR(const vrn::Vec3f& hpr) { _maxHPR = hpr; }
    const vrn::Vec3f& getMaxHPR() const { return _maxHPR; }
    void setIncrementHPR(const vrn::Vec3f& hpr) { _incrementHPR = hpr; }
    const vrn::Vec3f& getIncrementHPR() const { return _incrementHPR; }

    void setMinTranslate(const vrn::Vec3f& translate) { _minTranslate = translate; }
    const vrn::Vec3f& getMinTranslate() const { return _minTranslate; }
    void setMaxTranslate(const vrn::Vec3f& translate) { _maxTranslate = translate; }
    const vrn::Vec3f& getMaxTranslate() const { return _maxTranslate; }
    void setIncrementTranslate(const vrn::Vec3f& translate) { _incrementTranslate = translate; }
    const vrn::Vec3f& getIncrementTranslate() const { return _incrementTranslate; }

    void setMinScale(const vrn::Vec3f& scale) { _minScale = scale; }
    const vrn::Vec3f& getMinScale() const { return _minScale; }
    void setMaxScale(const vrn::Vec3f& scale) { _maxScale = scale; }
    const vrn::Vec3f& getMaxScale() const { return _maxScale; }
    void setIncrementScale(const vrn::Vec3f& scale) { _incrementScale = scale; }
    const vrn::Vec3f& getIncrementScale() const { return _incrementScale; }

    /// Store the value as given, ignoring the limits.
    void setCurrentHPR(const vrn::Vec3f& hpr);
    const vrn::Vec3f& getCurrentHPR() const { return _currentHPR; }
    void setCurrentTranslate(const vrn::Vec3f& translate);
    const vrn::Vec3f& getCurrentTranslate() const { return _currentTranslate; }
    void setCurrentScale(const vrn::Vec3f& scale);
    const vrn::Vec3f& getCurrentScale() const { return _currentScale; }

    /// Store the value through the limits of each limited component: a request below the minimum
    /// gives the minimum and turns the animation upwards, one above the maximum gives the maximum
    /// and turns it downwards, and a component whose min equals its max does not move at all.
    void updateCurrentHPR(const vrn::Vec3f& hpr);
    void updateCurrentTranslate(const vrn::Vec3f& translate);
    void updateCurrentScale(const vrn::Vec3f& scale);

    void setPutMatrix(const vrn::Matrixd& put);
    const vrn::Matrixd& getPutMatrix() const { return _putMatrix; }
    void setInversePutMatrix(const vrn::Matrixd& inversePut);
    const vrn::Matrixd& getInversePutMatrix() const { return _inversePutMatrix; }

    void setLimitationFlags(unsigned long flags) { _limitationFlags = flags; }
    unsigned long getLimitationFlags() const { return _limitationFlags; }

    void setHPRMultOrder(MultOrder order) { _multOrder = order; }
    MultOrder getHPRMultOrder() const { return _multOrder; }

    /// Switching animation on makes the node (and so its ancestors) need the update traversal.
    void setAnimationOn(bool on);
    bool getAnimationOn() const { return _animationOn; }

    /// One animation step of deltaTime seconds; nothing while animation is off.
    void animate(float deltaTime);

protected:
    ~DOFTransform() override;

    // Which of the three vectors a limited update works on.
    enum Component
    {
        TRANSLATE_COMPONENT,
        HPR_COMPONENT,
        SCALE_COMPONENT
    };
    // The request is taken by value: it may be the very vector being updated.
    void updateLimited(Component which, vrn::Vec3f request, vrn::Vec3f& current, const vrn::Vec3f& min,
                       const vrn::Vec3f& max);
    // Requests current ± deltaTime × increment per axis, by the direction bits, through the limits.
    void step(Component which, float deltaTime, vrn::Vec3f& current, const vrn::Vec3f& increment,
              const vrn::Vec3f& min, const vrn::Vec3f& max);

    unsigned int _previousTraversalNumber = 0xFFFFFFFFu;
    double _previousTime = 0.0;

    vrn::Vec3f _minHPR;
    vrn::Vec3f _maxHPR;
    vrn::Vec3f _currentHPR;
    vrn::Vec3f _incrementHPR;

    vrn::Vec3f _minTranslate;
    vrn::Vec3f _maxTranslate;
    vrn::Vec3f _currentTranslate;
    vrn::Vec3f _incrementTranslate;

    vrn::Vec3f _minScale;
    vrn::Vec3f _maxScale;
    vrn::Vec3f _currentScale;
    vrn::Vec3f _incrementScale;

    vrn::Matrixd _putMatrix;
    vrn::Matrixd _inversePutMatrix;

    unsigned long _limitationFlags = 0;
    bool _animationOn = false;
    unsigned short _increasingFlags = 0xFFFF;
    MultOrder _multOrder = PRH;
};

} // namespace vrnSim
