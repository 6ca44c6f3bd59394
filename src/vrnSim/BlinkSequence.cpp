#include <vrnSim/BlinkSequence.h>

#include <atomic>
#include <cmath>
#include <cstddef>

namespace vrnSim
{

namespace
{

// The classic 15-bit linear congruential generator, shared by all threads. A fixed seed makes the
// base times of a run reproducible while still keeping every new group out of step with the last.
int nextRandom15()
{
    static std::atomic<unsigned int> state{1u};
    unsigned int current = state.load(std::memory_order_relaxed);
    unsigned int next;
    do
    {
        next = current * 1103515245u + 12345u;
    } while (!state.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return static_cast<int>((next >> 16) & 0x7fffu);
}

// Walks up to this many rounds of the pulse list are taken pulse by pulse, as the average is
// defined, so their rounding is that of the plain sums. Only a longer walk (an interval of very
// many cycles, or a cycle far longer than its pulses after setPulse) is folded to bound the work.
const double FOLD_ROUNDS = 256.0;

// Brings a walk position of more than FOLD_ROUNDS rounds down to under two. fmod is exact, so the
// walk then lands where the step-by-step subtraction would, but in a bounded number of steps.
double shortenWalk(double position, double round)
{
    if (position > FOLD_ROUNDS * round) return round + std::fmod(position, round);
    return position;
}

} // namespace

SequenceGroup::SequenceGroup() : _baseTime(static_cast<double>(nextRandom15()) / 32767.0 * 1000.0) {}

SequenceGroup::SequenceGroup(double baseTime) : _baseTime(baseTime) {}

SequenceGroup::SequenceGroup(const SequenceGroup& sg, const vrn::CopyOp& copyop)
    : vrn::Object(sg, copyop), _baseTime(sg._baseTime)
{
}

SequenceGroup::~SequenceGroup() = default;

BlinkSequence::BlinkSequence() : _pulsePeriod(0.0), _phaseShift(0.0) {}

BlinkSequence::BlinkSequence(const BlinkSequence& bs, const vrn::CopyOp& copyop)
    : vrn::Object(bs, copyop), _pulsePeriod(bs._pulsePeriod), _phaseShift(bs._phaseShift),
      _pulseData(bs._pulseData), _sequenceGroup(bs._sequenceGroup)
{
}

BlinkSequence::~BlinkSequence() = default;

void BlinkSequence::addPulse(double length, const vrn::Vec4f& color)
{
    _pulseData.emplace_back(length, color);
    _pulsePeriod += length;
}

void BlinkSequence::getPulse(unsigned int i, double& length, vrn::Vec4f& color) const
{
    if (i >= _pulseData.size()) return;
    length = _pulseData[i].first;
    color = _pulseData[i].second;
}

void BlinkSequence::setPulse(unsigned int i, double length, const vrn::Vec4f& color)
{
    if (i >= _pulseData.size()) return;
    _pulseData[i] = IntervalColor(length, color);
}

void BlinkSequence::setSequenceGroup(SequenceGroup* sg)
{
    if (_sequenceGroup == sg) return;
    _sequenceGroup = sg;
}

double BlinkSequence::localTime(double time) const
{
    if (!(_pulsePeriod > 0.0) || !std::isfinite(_pulsePeriod)) return 0.0;
    if (_sequenceGroup.valid()) time -= _sequenceGroup->getBaseTime();
    time -= _phaseShift;
    if (!std::isfinite(time)) return 0.0;
    double lt = time - std::floor(time / _pulsePeriod) * _pulsePeriod;
    // A time a hair below a cycle boundary can round up to the full period.
    if (lt >= _pulsePeriod || lt < 0.0) lt = 0.0;
    return lt;
}

vrn::Vec4f BlinkSequence::color(double time, double length)
{
    if (_pulseData.empty()) return vrn::Vec4f(1.0f, 1.0f, 1.0f, 1.0f);

    const vrn::Vec4f& fallback = _pulseData.front().second;
    if (!(_pulsePeriod > 0.0) || !std::isfinite(_pulsePeriod)) return fallback;

    // What one pass over all pulses advances and contributes. setPulse can leave it different from
    // the period; without a positive pass the walk below could never end.
    double round = 0.0;
    vrn::Vec4f roundColor;
    for (const IntervalColor& pulse : _pulseData)
    {
        round += pulse.first;
        roundColor += pulse.second * static_cast<float>(pulse.first);
    }
    if (!(round > 0.0) || !std::isfinite(round)) return fallback;

    const double baseTime = _sequenceGroup.valid() ? _sequenceGroup->getBaseTime() : 0.0;
    if (!std::isfinite(time - baseTime - _phaseShift)) return fallback;

    const std::size_t numPulses = _pulseData.size();
    // Each pass lowers the walk position by `round`, so this many steps cover any shortened walk
    // even with negative pulse lengths; it is a backstop, not a limit the walk normally meets.
    const std::size_t maxSteps = (static_cast<std::size_t>(FOLD_ROUNDS) + 4) * numPulses + 8;

    std::size_t index = 0;
    std::size_t steps = 0;
    double lt = shortenWalk(localTime(time), round);
    while (lt > _pulseData[index].first)
    {
        lt -= _pulseData[index].first;
        index = (index + 1) % numPulses;
        if (++steps > maxSteps) return fallback;
    }

    const double pulseLength = _pulseData[index].first;
    if (pulseLength >= lt + length) return _pulseData[index].second;
    // An interval too short (or too odd) for single-precision weights is taken as an instant.
    if (!std::isfinite(length) || static_cast<float>(length) <= 0.0f) return _pulseData[index].second;

    vrn::Vec4f sum = _pulseData[index].second * static_cast<float>(pulseLength - lt);
    double remaining = length - (pulseLength - lt);
    index = (index + 1) % numPulses;

    if (remaining > FOLD_ROUNDS * round)
    {
        double shortened = shortenWalk(remaining, round);
        sum += roundColor * static_cast<float>(std::floor((remaining - shortened) / round + 0.5));
        remaining = shortened;
    }

    steps = 0;
    while (remaining > _pulseData[index].first)
    {
        sum += _pulseData[index].second * static_cast<float>(_pulseData[index].first);
        remaining -= _pulseData[index].first;
        index = (index + 1) % numPulses;
        if (++steps > maxSteps) break;
    }
    sum += _pulseData[index].second * static_cast<float>(remaining);
    return sum / static_cast<float>(length);
}

} // namespace vrnSim
