/*
 * Checks the light point value type and the node that holds settings for a group of them, through
 * their public fields and accessors. The light point tests build values through each constructor
 * form, then copy and assign them while watching the reference counts of the sector and blink
 * sequence they point to. Those counts show that a light point owns a share of both objects rather
 * than a private copy. The system test covers defaults, cloning and run-time type checks.
 */
#include <vrnSim/LightPoint.h>
#include <vrnSim/LightPointSystem.h>

#include <gtest/gtest.h>

using vrn::Vec3f;
using vrn::Vec4f;
using vrnSim::BlinkSequence;
using vrnSim::LightPoint;
using vrnSim::LightPointSystem;

TEST(LightPoint, ConstructorsAndDefaults)
{
    LightPoint plain;
    EXPECT_TRUE(plain._on);
    EXPECT_EQ(plain._position, Vec3f(0, 0, 0));
    EXPECT_EQ(plain._color, Vec4f(1, 1, 1, 1));
    EXPECT_EQ(plain._intensity, 1.0f);
    EXPECT_EQ(plain._radius, 1.0f);
    EXPECT_FALSE(plain._sector.valid());
    EXPECT_FALSE(plain._blinkSequence.valid());
    EXPECT_EQ(plain._blendingMode, LightPoint::BLENDED);
    // The numeric values are pinned as well as the names, so reordering the enumerators fails here
    // even though code using the names would still compile.
    EXPECT_EQ(static_cast<int>(LightPoint::ADDITIVE), 0);
    EXPECT_EQ(static_cast<int>(LightPoint::BLENDED), 1);

    LightPoint placed(Vec3f(1, 2, 3), Vec4f(1, 0, 0, 0.5f));
    EXPECT_EQ(placed._position, Vec3f(1, 2, 3));
    EXPECT_EQ(placed._color, Vec4f(1, 0, 0, 0.5f));
    EXPECT_TRUE(placed._on);
    EXPECT_EQ(placed._radius, 1.0f);

    vrn::ref_ptr<vrnSim::Sector> sector = new vrnSim::AzimSector(-0.5f, 0.5f, 0.1f);
    vrn::ref_ptr<BlinkSequence> blink = new BlinkSequence;
    LightPoint full(false, Vec3f(4, 5, 6), Vec4f(0, 1, 0, 1), 2.0f, 0.25f, sector.get(), blink.get(),
                    LightPoint::ADDITIVE);
    EXPECT_FALSE(full._on);
    EXPECT_EQ(full._intensity, 2.0f);
    EXPECT_EQ(full._radius, 0.25f);
    EXPECT_EQ(full._sector.get(), sector.get());
    EXPECT_EQ(full._blinkSequence.get(), blink.get());
    EXPECT_EQ(full._blendingMode, LightPoint::ADDITIVE);
    // One reference belongs to the local ref_ptr and one to the light point, hence 2.
    EXPECT_EQ(sector->referenceCount(), 2);
    EXPECT_EQ(blink->referenceCount(), 2);
}

TEST(LightPoint, CopiesShareSectorAndSequenceWithCountsKept)
{
    vrn::ref_ptr<vrnSim::Sector> sector = new vrnSim::ConeSector;
    vrn::ref_ptr<BlinkSequence> blink = new BlinkSequence;
    {
        LightPoint source(true, Vec3f(1, 0, 0), Vec4f(1, 1, 0, 1), 1.0f, 1.0f, sector.get(), blink.get());
        LightPoint copy(source);
        EXPECT_EQ(copy._sector.get(), sector.get());
        EXPECT_EQ(sector->referenceCount(), 3);

        LightPoint assigned;
        assigned = source;
        EXPECT_EQ(assigned._position, Vec3f(1, 0, 0));
        EXPECT_EQ(blink->referenceCount(), 4);

        // Going through a reference makes this a real self-assignment. The sequence must survive
        // it with the count still at 4: the local pointer, source, copy and assigned.
        LightPoint& self = assigned;
        assigned = self;
        EXPECT_EQ(assigned._blinkSequence.get(), blink.get());
        EXPECT_EQ(blink->referenceCount(), 4);

        // Assigning a default light point must release the old sector, taking its count from 4
        // back to 3.
        assigned = LightPoint();
        EXPECT_EQ(sector->referenceCount(), 3);
    }
    EXPECT_EQ(sector->referenceCount(), 1);
    EXPECT_EQ(blink->referenceCount(), 1);
}

TEST(LightPointSystem, DefaultsSettersAndProtocol)
{
    vrn::ref_ptr<LightPointSystem> system = new LightPointSystem;
    EXPECT_EQ(system->getIntensity(), 1.0f);
    EXPECT_EQ(system->getAnimationState(), LightPointSystem::ANIMATION_ON);
    EXPECT_EQ(static_cast<int>(LightPointSystem::ANIMATION_ON), 0);

    system->setIntensity(0.3f);
    system->setAnimationState(LightPointSystem::ANIMATION_OFF);
    vrn::ref_ptr<LightPointSystem> copy = static_cast<LightPointSystem*>(system->clone(vrn::CopyOp()));
    EXPECT_EQ(copy->getIntensity(), 0.3f);
    EXPECT_EQ(copy->getAnimationState(), LightPointSystem::ANIMATION_OFF);

    // Unlike clone(), cloneType() carries no settings over: the intensity is the default 1.0
    // again, not 0.3.
    vrn::ref_ptr<LightPointSystem> fresh = static_cast<LightPointSystem*>(system->cloneType());
    EXPECT_EQ(fresh->getIntensity(), 1.0f);
    EXPECT_STREQ(system->className(), "LightPointSystem");
    EXPECT_STREQ(system->libraryName(), "vrnSim");
    EXPECT_TRUE(system->isSameKindAs(copy.get()));
    vrn::ref_ptr<BlinkSequence> other = new BlinkSequence;
    EXPECT_FALSE(system->isSameKindAs(other.get()));
}
