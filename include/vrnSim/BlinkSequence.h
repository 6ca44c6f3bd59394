#pragma once

#include <vrnSim/Export.h>

#include <vrn/Object.h>
#include <vrn/Vec4f.h>
#include <vrn/ref_ptr.h>

#include <utility>
#include <vector>

namespace vrnSim
{

/// A shared time origin for blink sequences. Sequences in one group blink in step; separate groups
/// drift apart because each default-constructed group draws its own base time between 0 and 1000
/// seconds. Give a group an explicit base time to line it up with something else.
class VRNSIM_EXPORT SequenceGroup : public vrn::Object
{
public:
    /// A pseudo-random base time in [0, 1000] s; cloneType() goes through here too, so a cloned
    /// type is out of step with its source.
    SequenceGroup();
    explicit SequenceGroup(double baseTime);
    SequenceGroup(const SequenceGroup& sg, const vrn::CopyOp& copyop = vrn::CopyOp());
    ~SequenceGroup() override;

    VRN_OBJECT(vrnSim, SequenceGroup)

    void setBaseTime(double baseTime) { _baseTime = baseTime; }
    double getBaseTime() const { return _baseTime; }

private:
    double _baseTime;
};

/// A repeating list of timed colour pulses that modulates a light point. During a pulse the light's
/// colour is multiplied by the pulse's colour, so (1,1,1,1) leaves it alone and alpha 0 hides it.
///
/// The cycle length is the sum of the pulse lengths as they were added (setPulse does not change it).
/// color(t, dt) is what the cull traversal calls: the average colour over [t, t + dt], so a short
/// flash seen at a low frame rate dims the light instead of being skipped. Times are seconds of
/// simulation time, measured from the sequence group's base time when one is set, minus the phase
/// shift.
class VRNSIM_EXPORT BlinkSequence : public vrn::Object
{
public:
    using IntervalColor = std::pair<double, vrn::Vec4f>;
    using PulseData = std::vector<IntervalColor>;

    BlinkSequence();
    /// Copies the pulses and the phase and shares the sequence group, whatever the policy.
    BlinkSequence(const BlinkSequence& bs, const vrn::CopyOp& copyop = vrn::CopyOp());
    ~BlinkSequence() override;

    VRN_OBJECT(vrnSim, BlinkSequence)

    /// Appends a pulse and lengthens the cycle by its length.
    void addPulse(double length, const vrn::Vec4f& color);
    int getNumPulses() const { return static_cast<int>(_pulseData.size()); }
    /// The index must be below getNumPulses(); outside that the outputs are left untouched.
    void getPulse(unsigned int i, double& length, vrn::Vec4f& color) const;
    /// Replaces a pulse; ignores an index past the end. The cycle length stays as it was.
    void setPulse(unsigned int i, double length, const vrn::Vec4f& color);

    double getPulsePeriod() const { return _pulsePeriod; }

    void setPhaseShift(double ps) { _phaseShift = ps; }
    double getPhaseShift() const { return _phaseShift; }

    void setSequenceGroup(SequenceGroup* sg);
    SequenceGroup* getSequenceGroup() { return _sequenceGroup.get(); }
    const SequenceGroup* getSequenceGroup() const { return _sequenceGroup.get(); }

    /// Time within the current cycle, in [0, getPulsePeriod()), for negative times as well. A cycle
    /// of no positive length has no position in it; the answer is then 0.
    double localTime(double time) const;

    /// Average colour over [time, time + length]; (1,1,1,1) without pulses. When the pulses give no
    /// usable cycle (a cycle length or pulse lengths that are all zero, or a time that is not
    /// finite), the first pulse's colour is returned.
    vrn::Vec4f color(double time, double length);

private:
    double _pulsePeriod;
    double _phaseShift;
    PulseData _pulseData;
    vrn::ref_ptr<SequenceGroup> _sequenceGroup;
};

} // namespace vrnSim
