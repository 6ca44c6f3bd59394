/*
 * Checks a repeating list of timed colours against hand-worked values: the colour at an instant or
 * averaged over an interval, and the folding of global time into one period. Several tests start
 * from the same one-second white and black sequence, move it with a phase shift or a group's base
 * time, and read it back through color() or localTime(). Others change pulses after the period is
 * fixed, feed in empty, zero, negative and non-finite values, or follow the group's reference
 * count through cloning. Each test builds its own objects, so only the constant colours are
 * shared.
 */
#include <vrnSim/BlinkSequence.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

using vrn::Vec4f;
using vrnSim::BlinkSequence;
using vrnSim::SequenceGroup;

namespace
{

const Vec4f WHITE(1.0f, 1.0f, 1.0f, 1.0f);
const Vec4f BLACK(0.0f, 0.0f, 0.0f, 1.0f);
// The average of equal times of white and black; alpha stays 1 because both have alpha 1.
const Vec4f GREY(0.5f, 0.5f, 0.5f, 1.0f);

// Half a second white, then half a second black.
vrn::ref_ptr<BlinkSequence> whiteThenBlack()
{
    vrn::ref_ptr<BlinkSequence> sequence = new BlinkSequence;
    sequence->addPulse(0.5, WHITE);
    sequence->addPulse(0.5, BLACK);
    return sequence;
}

// A tolerance of 0 makes this an exact comparison, which the tests that never blend rely on.
void expectColor(const Vec4f& actual, const Vec4f& expected, float tolerance, const char* what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " channel " << i;
}

} // namespace

TEST(BlinkSequence, ColourOverIntervals)
{
    struct Case
    {
        const char* name;
        double phaseShift;
        double groupBaseTime; // negative: no group
        double time;
        // Zero asks for the colour at one instant, anything longer for the average over the
        // interval.
        double length;
        Vec4f expected;
    };
    // Times fold as time - base - shift, modulo the period of 1. With base 10 and shift 0.25, 10.7
    // becomes 0.45, still white; -0.3 becomes 0.7, black. From 0.4 for 0.2 s, half the interval is
    // white and half black, hence grey. Over 1000.25 s white fills 500.25 s, a share of 0.500125.
    const Case cases[] = {
        {"inside the first pulse", 0.0, -1.0, 0.4, 0.0, WHITE},
        {"end of a pulse belongs to it", 0.0, -1.0, 0.5, 0.0, WHITE},
        {"inside the second pulse", 0.0, -1.0, 0.7, 0.0, BLACK},
        {"start of the next cycle", 0.0, -1.0, 1.0, 0.0, WHITE},
        {"across a pulse boundary", 0.0, -1.0, 0.4, 0.2, GREY},
        {"across the cycle wrap", 0.0, -1.0, 0.9, 0.2, GREY},
        {"two whole periods", 0.0, -1.0, 0.2, 2.0, GREY},
        {"interval within one pulse", 0.0, -1.0, 0.1, 0.3, WHITE},
        {"phase shift", 0.25, -1.0, 0.6, 0.0, WHITE},
        {"phase shift into the second pulse", 0.25, -1.0, 0.8, 0.0, BLACK},
        {"group base time", 0.0, 10.0, 10.7, 0.0, BLACK},
        {"group base time and phase shift", 0.25, 10.0, 10.7, 0.0, WHITE},
        {"negative time", 0.0, -1.0, -0.3, 0.0, BLACK},
        {"negative time in the first pulse", 0.0, -1.0, -0.6, 0.0, WHITE},
        {"time before the group's base", 0.0, 10.0, 9.8, 0.0, BLACK},
        {"many periods at once", 0.0, -1.0, 0.0, 1000.25, Vec4f(0.50012f, 0.50012f, 0.50012f, 1.0f)},
    };
    for (const Case& c : cases)
    {
        // Built anew for each case, since a phase shift or group would otherwise carry over into
        // the next one.
        vrn::ref_ptr<BlinkSequence> sequence = whiteThenBlack();
        sequence->setPhaseShift(c.phaseShift);
        if (c.groupBaseTime >= 0.0) sequence->setSequenceGroup(new SequenceGroup(c.groupBaseTime));
        expectColor(sequence->color(c.time, c.length), c.expected, 1e-4f, c.name);
    }
}

// The average over an interval of a few cycles is summed pulse by pulse in single precision, in
// walk order; lengths that are not exact in binary make any regrouping of that sum show.
TEST(BlinkSequence, AverageSumsPulseByPulse)
{
    const std::vector<std::pair<double, Vec4f>> pulses = {
        {0.1, Vec4f(0.3f, 0.7f, 0.1f, 1.0f)}, {0.3, Vec4f(0.9f, 0.2f, 0.6f, 0.4f)}, {0.7, BLACK}};
    vrn::ref_ptr<BlinkSequence> sequence = new BlinkSequence;
    for (const auto& pulse : pulses)
        sequence->addPulse(pulse.first, pulse.second);

    for (double length : {2.3, 3.7, 5.55, 17.05})
    {
        // From time 0.05, inside the first pulse, which it leaves at once.
        std::size_t index = 0;
        // The subtraction is done in double and narrowed to float only for the multiplication. The
        // comparison below is exact, so the precision of each step matters.
        Vec4f sum = pulses[0].second * static_cast<float>(pulses[0].first - 0.05);
        double remaining = length - (pulses[0].first - 0.05);
        index = 1;
        // For length 2.3, 2.25 s remain after the first pulse. Taking off 0.3, 0.7, 0.1, 0.3, 0.7
        // and 0.1 leaves 0.05, which falls in the second pulse and is added after the loop.
        while (remaining > pulses[index].first)
        {
            sum += pulses[index].second * static_cast<float>(pulses[index].first);
            remaining -= pulses[index].first;
            index = (index + 1) % pulses.size();
        }
        sum += pulses[index].second * static_cast<float>(remaining);
        EXPECT_EQ(sequence->color(0.05, length), sum / static_cast<float>(length)) << length;
    }
}

TEST(BlinkSequence, LocalTimeStaysWithinThePeriod)
{
    vrn::ref_ptr<BlinkSequence> sequence = whiteThenBlack();
    EXPECT_NEAR(sequence->localTime(-0.3), 0.7, 1e-12);
    EXPECT_NEAR(sequence->localTime(2.25), 0.25, 1e-12);
    // Adding the period to so small a negative number rounds to exactly 1.0, the period itself.
    // The result must be 0.0, so that local time stays below the period.
    EXPECT_EQ(sequence->localTime(-1e-20), 0.0);
    sequence->setPhaseShift(0.25);
    EXPECT_NEAR(sequence->localTime(0.6), 0.35, 1e-12);
    // Base time and phase shift are both subtracted: 10.6 - 10 - 0.25 = 0.35.
    sequence->setSequenceGroup(new SequenceGroup(10.0));
    EXPECT_NEAR(sequence->localTime(10.6), 0.35, 1e-12);
}

TEST(BlinkSequence, SetPulseKeepsThePeriodAndTheWalkWraps)
{
    vrn::ref_ptr<BlinkSequence> sequence = whiteThenBlack();
    // An index past the end is ignored: it neither adds a pulse nor changes the last one.
    sequence->setPulse(5, 3.0, GREY);
    EXPECT_EQ(sequence->getNumPulses(), 2);
    double length = 0.0;
    Vec4f color;
    sequence->getPulse(1, length, color);
    EXPECT_EQ(length, 0.5);
    EXPECT_EQ(color, BLACK);

    // The lengths now sum to 0.75 while the period stays 1.0, which leaves a gap of 0.25 s for the
    // walk to fill.
    sequence->setPulse(0, 0.25, WHITE);
    EXPECT_EQ(sequence->getPulsePeriod(), 1.0);
    // 0.25 s white, 0.5 s black, then white again until the old period ends.
    expectColor(sequence->color(0.1, 0.0), WHITE, 0.0f, "first pulse");
    expectColor(sequence->color(0.5, 0.0), BLACK, 0.0f, "second pulse");
    expectColor(sequence->color(0.75, 0.0), BLACK, 0.0f, "end of the second pulse");
    expectColor(sequence->color(0.8, 0.0), WHITE, 0.0f, "walk wrapped to the first pulse");
    // Folding by the period of 1.0 gives 0.1, white. Folding by the sum of the lengths would give
    // 0.35, black.
    expectColor(sequence->color(1.1, 0.0), WHITE, 0.0f, "next cycle");
}

TEST(BlinkSequence, DegenerateSequencesStillAnswer)
{
    const Vec4f RED(1.0f, 0.0f, 0.0f, 1.0f);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    vrn::ref_ptr<BlinkSequence> empty = new BlinkSequence;
    EXPECT_EQ(empty->color(-123.4, 5.0), WHITE);
    EXPECT_EQ(empty->color(nan, nan), WHITE);

    vrn::ref_ptr<BlinkSequence> zeroPeriod = new BlinkSequence;
    zeroPeriod->addPulse(0.0, RED);
    zeroPeriod->addPulse(0.0, BLACK);
    EXPECT_EQ(zeroPeriod->localTime(3.0), 0.0);
    EXPECT_EQ(zeroPeriod->color(3.0, 0.5), RED);

    // Unlike the case above, the period is still 1.0 here, but no pulse uses up any time, so a
    // plain walk would never end.
    vrn::ref_ptr<BlinkSequence> allZero = whiteThenBlack();
    allZero->setPulse(0, 0.0, RED);
    allZero->setPulse(1, 0.0, BLACK);
    EXPECT_EQ(allZero->color(0.7, 0.1), RED);

    vrn::ref_ptr<BlinkSequence> negative = new BlinkSequence;
    negative->addPulse(1.0, RED);
    // A negative length would add to the remaining time instead of using it up; the call must
    // still return.
    negative->setPulse(0, -1.0, BLACK);
    EXPECT_EQ(negative->color(0.5, 0.1), BLACK);

    vrn::ref_ptr<BlinkSequence> sequence = whiteThenBlack();
    // A time that is not finite falls back to the start of the sequence, while a length that is
    // infinite, NaN or negative counts as zero and gives the colour at 0.7.
    EXPECT_EQ(sequence->color(inf, 0.0), WHITE);
    EXPECT_EQ(sequence->color(nan, 0.0), WHITE);
    EXPECT_EQ(sequence->color(0.7, inf), BLACK);
    EXPECT_EQ(sequence->color(0.7, nan), BLACK);
    EXPECT_EQ(sequence->color(0.7, -5.0), BLACK);
}

TEST(BlinkSequence, CopiesTakePulsesAndShareTheGroup)
{
    vrn::ref_ptr<SequenceGroup> group = new SequenceGroup(4.0);
    vrn::ref_ptr<BlinkSequence> source = whiteThenBlack();
    source->setPhaseShift(0.3);
    source->setSequenceGroup(group.get());
    // Setting the same group again must not count twice: one reference is the local pointer's, the
    // other the sequence's.
    source->setSequenceGroup(group.get());
    EXPECT_EQ(group->referenceCount(), 2);

    // Even a deep copy shares the group, because sequences in one group must keep a common base
    // time; only the pulses are duplicated.
    vrn::ref_ptr<BlinkSequence> copy =
        static_cast<BlinkSequence*>(source->clone(vrn::CopyOp(vrn::CopyOp::DEEP_COPY_ALL)));
    EXPECT_EQ(copy->getSequenceGroup(), group.get());
    EXPECT_EQ(group->referenceCount(), 3);
    EXPECT_EQ(copy->getNumPulses(), 2);
    EXPECT_EQ(copy->getPulsePeriod(), 1.0);
    EXPECT_EQ(copy->getPhaseShift(), 0.3);

    copy->setPulse(0, 0.5, GREY);
    double length = 0.0;
    Vec4f color;
    source->getPulse(0, length, color);
    EXPECT_EQ(color, WHITE);

    // Releases the source's reference alone; the local pointer and the copy still hold the group.
    source->setSequenceGroup(nullptr);
    EXPECT_EQ(group->referenceCount(), 2);

    vrn::ref_ptr<vrn::Object> empty = source->cloneType();
    EXPECT_EQ(static_cast<BlinkSequence*>(empty.get())->getNumPulses(), 0);
}

TEST(SequenceGroup, RandomBaseTimesAndProtocol)
{
    vrn::ref_ptr<SequenceGroup> first = new SequenceGroup;
    vrn::ref_ptr<SequenceGroup> second = new SequenceGroup;
    // cloneType() makes a new group with a random base time of its own, whereas clone() further
    // down keeps the original's.
    vrn::ref_ptr<SequenceGroup> third = static_cast<SequenceGroup*>(first->cloneType());
    for (const SequenceGroup* group : {first.get(), second.get(), third.get()})
    {
        EXPECT_GE(group->getBaseTime(), 0.0);
        EXPECT_LE(group->getBaseTime(), 1000.0);
    }
    EXPECT_NE(first->getBaseTime(), second->getBaseTime());
    EXPECT_NE(first->getBaseTime(), third->getBaseTime());

    vrn::ref_ptr<SequenceGroup> copy = static_cast<SequenceGroup*>(first->clone(vrn::CopyOp()));
    EXPECT_EQ(copy->getBaseTime(), first->getBaseTime());

    vrn::ref_ptr<BlinkSequence> sequence = new BlinkSequence;
    EXPECT_STREQ(first->className(), "SequenceGroup");
    EXPECT_STREQ(sequence->className(), "BlinkSequence");
    EXPECT_STREQ(first->libraryName(), "vrnSim");
    EXPECT_STREQ(sequence->libraryName(), "vrnSim");
    EXPECT_TRUE(first->isSameKindAs(second.get()));
    EXPECT_FALSE(first->isSameKindAs(sequence.get()));
    EXPECT_FALSE(sequence->isSameKindAs(first.get()));
    EXPECT_FALSE(sequence->isSameKindAs(nullptr));
}
