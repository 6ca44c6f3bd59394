/*
 * Checks reference counting, the object copy protocol, message filtering and the version string.
 * Small local types derived from the library's bases stand in for real objects, and a death
 * counter outside the probe shows when deletion happens. The ownership tests read the count after
 * each handover, while the copy tests compare names and pointers between source and copy.
 */
#include <vrn/Notify.h>
#include <vrn/Object.h>
#include <vrn/Version.h>

#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

// The protected destructor stops callers from deleting a probe or putting one on the stack, so it
// dies through its reference count. The counter is borrowed and must outlive the probe.
struct Probe : vrn::Referenced
{
    explicit Probe(int* deaths) : deaths(deaths) {}
    int* deaths;

protected:
    ~Probe() override { ++*deaths; }
};

class Thing : public vrn::Object
{
public:
    Thing() = default;
    Thing(const Thing& t, const vrn::CopyOp& op = vrn::CopyOp()) : vrn::Object(t, op) {}
    VRN_OBJECT(test, Thing)
};

class SubThing : public Thing
{
public:
    SubThing() = default;
    SubThing(const SubThing& t, const vrn::CopyOp& op = vrn::CopyOp()) : Thing(t, op) {}
    VRN_OBJECT(test, SubThing)
};

} // namespace

TEST(Referenced, RefPtrOwnershipSelfAssignmentAndRelease)
{
    int deaths = 0;
    {
        vrn::ref_ptr<Probe> a = new Probe(&deaths);
        vrn::ref_ptr<Probe> b = a;
        EXPECT_EQ(a->referenceCount(), 2);
        // Self-assignment, and assigning a pointer to the same object, must leave the count at 2
        // rather than dropping the object midway.
        b = b;
        a = b;
        EXPECT_EQ(a->referenceCount(), 2);
        b = nullptr;
        EXPECT_EQ(a->referenceCount(), 1);
        // release() brings the count from 1 to 0 without deleting, so the raw pointer stays
        // usable. Assigning it back to a takes the count to 1 again, and the end of the scope then
        // deletes the probe once.
        Probe* raw = a.release();
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(raw->referenceCount(), 0);
        a = raw;
    }
    EXPECT_EQ(deaths, 1);
}

TEST(Referenced, CountsFromManyThreadsEndAtZeroAndDeleteOnce)
{
    int deaths = 0;
    vrn::ref_ptr<Probe> shared = new Probe(&deaths);
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t)
        pool.emplace_back(
            [&]
            {
                for (int i = 0; i < 10000; ++i)
                {
                    // Each pass adds a reference and drops it at the closing brace, 80000 pairs
                    // over the 8 threads. A lost update would leave a count other than 1 after the
                    // joins.
                    vrn::ref_ptr<Probe> local = shared;
                }
            });
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(shared->referenceCount(), 1);
    shared = nullptr;
    EXPECT_EQ(deaths, 1);
}

TEST(Object, ProtocolCloneAndKind)
{
    vrn::ref_ptr<SubThing> s = new SubThing;
    s->setName("mast");
    vrn::ref_ptr<vrn::Object> copy = s->clone(vrn::CopyOp());
    EXPECT_STREQ(copy->className(), "SubThing");
    EXPECT_STREQ(copy->libraryName(), "test");
    EXPECT_EQ(copy->getName(), "mast");
    vrn::ref_ptr<Thing> base = new Thing;
    // The argument may be of a derived class, but not the other way round.
    EXPECT_TRUE(base->isSameKindAs(s.get()));
    EXPECT_FALSE(s->isSameKindAs(base.get()));
    EXPECT_FALSE(s->isSameKindAs(nullptr));
    // cloneType() gives a new object of the same class without the source's contents, so the name
    // "mast" is not carried over.
    vrn::ref_ptr<vrn::Object> fresh = s->cloneType();
    EXPECT_TRUE(fresh->getName().empty());
}

TEST(Object, UserDataSharedByDefaultDeepCopiedOnRequest)
{
    vrn::ref_ptr<Thing> t = new Thing;
    vrn::ref_ptr<Thing> data = new Thing;
    t->setUserData(data.get());
    vrn::ref_ptr<Thing> shallow = new Thing(*t);
    EXPECT_EQ(shallow->getUserData(), data.get());
    vrn::ref_ptr<Thing> deep = new Thing(*t, vrn::CopyOp::DEEP_COPY_USERDATA);
    EXPECT_NE(deep->getUserData(), data.get());
    EXPECT_NE(deep->getUserData(), nullptr);
}

TEST(Notify, LevelsFilterAndHandlerReceivesWholeMessages)
{
    vrnTest::NotifyCapture capture(vrn::WARN);
    EXPECT_TRUE(vrn::isNotifyEnabled(vrn::WARN));
    EXPECT_FALSE(vrn::isNotifyEnabled(vrn::NOTICE));
    // The text is streamed in pieces, yet the handler gets one message with the newline from
    // std::endl included.
    vrn::notify(vrn::WARN) << "Warning: first " << 42 << std::endl;
    vrn::notify(vrn::INFO) << "hidden" << std::endl;
    auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, vrn::WARN);
    EXPECT_EQ(messages[0].second, "Warning: first 42\n");
}

TEST(Version, IsDottedTriple)
{
    const char* v = vrnGetVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::count(v, v + std::strlen(v), '.'), 2);
}
