/*
 * Checks the ordering and the text ownership of named attributes that hold nothing, an integer, a
 * double or a string, and of lists of them. Comparison goes by name, then type, then value, and
 * lists apply it element by element before looking at length. Copies are checked by pointer as
 * well as by content, because two attributes sharing one text buffer would still compare equal.
 */
#include <vrnSim/ShapeAttribute.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

using vrnSim::ShapeAttribute;
using vrnSim::ShapeAttributeList;

TEST(ShapeAttribute, CompareByNameTypeThenValue)
{
    // A typed pointer selects the text constructor; a bare null literal would not say which
    // overload is meant.
    const char* nullText = nullptr;
    struct Case
    {
        const char* name;
        ShapeAttribute a;
        ShapeAttribute b;
        int expected;
    };
    // The types rank unset, integer, double. "name first" gives -1 although 9 is above 1, so the
    // value is not consulted once the names differ. NaN compares as 0 because it is neither less
    // nor greater, so 0 does not prove equal values.
    const Case cases[] = {
        {"double above integer", ShapeAttribute("height", 12.5), ShapeAttribute("height", 3), 1},
        {"integer below double", ShapeAttribute("height", 3), ShapeAttribute("height", 12.5), -1},
        {"name first", ShapeAttribute("a", 9), ShapeAttribute("b", 1), -1},
        {"longer name after its prefix", ShapeAttribute("ab", 1), ShapeAttribute("a", 1), 1},
        {"integers", ShapeAttribute("n", 3), ShapeAttribute("n", 4), -1},
        {"negative integer", ShapeAttribute("n", -3), ShapeAttribute("n", 2), -1},
        {"unset equal", ShapeAttribute("n"), ShapeAttribute("n"), 0},
        {"unset below integer zero", ShapeAttribute("n"), ShapeAttribute("n", 0), -1},
        {"doubles equal", ShapeAttribute("d", 1.5), ShapeAttribute("d", 1.5), 0},
        {"doubles", ShapeAttribute("d", 2.0), ShapeAttribute("d", 1.0), 1},
        {"NaN is neither smaller", ShapeAttribute("d", std::numeric_limits<double>::quiet_NaN()),
         ShapeAttribute("d", 1.0), 0},
        {"texts", ShapeAttribute("s", "abc"), ShapeAttribute("s", "abd"), -1},
        {"equal texts in separate copies", ShapeAttribute("s", "abc"), ShapeAttribute("s", "abc"), 0},
        {"longer text after its prefix", ShapeAttribute("s", "abcd"), ShapeAttribute("s", "abc"), 1},
        {"null text before any text", ShapeAttribute("s", nullText), ShapeAttribute("s", ""), -1},
        {"text after null", ShapeAttribute("s", "x"), ShapeAttribute("s", nullText), 1},
        {"two null texts", ShapeAttribute("s", nullText), ShapeAttribute("s", nullText), 0},
    };
    // Results are matched exactly, so compare() must return -1, 0 or 1 and not just a number of
    // the right sign.
    for (const Case& c : cases)
        EXPECT_EQ(c.a.compare(c.b), c.expected) << c.name;
}

TEST(ShapeAttribute, OwnsItsTextThroughCopiesAndAssignments)
{
    ShapeAttribute source("label", "runway 27");
    ShapeAttribute copy(source);
    EXPECT_EQ(copy.getType(), ShapeAttribute::STRING);
    EXPECT_STREQ(copy.getString(), "runway 27");
    // Different addresses show that the text was duplicated; equal content alone would also hold
    // for a shared pointer.
    EXPECT_NE(copy.getString(), source.getString());

    ShapeAttribute assigned("other", 4.0);
    // Replaces name, type and value together, moving from a double to an owned text.
    assigned = source;
    EXPECT_EQ(assigned.getName(), "label");
    EXPECT_STREQ(assigned.getString(), "runway 27");
    EXPECT_NE(assigned.getString(), source.getString());

    // Self-assignment must leave the buffer in place. Releasing the old text before copying would
    // read freed memory, and the unchanged address shows that neither step happened.
    const char* before = source.getString();
    ShapeAttribute& self = source;
    source = self;
    EXPECT_EQ(source.getString(), before);
    EXPECT_STREQ(source.getString(), "runway 27");

    // Setting the attribute's own text must read it before releasing it.
    source.setValue(source.getString());
    EXPECT_STREQ(source.getString(), "runway 27");

    // The reverse change, from text to number: the type must follow the value, or the double would
    // be read as a pointer.
    assigned = ShapeAttribute("label", 2.5);
    EXPECT_EQ(assigned.getType(), ShapeAttribute::DOUBLE);
    EXPECT_EQ(assigned.getDouble(), 2.5);

    copy.setValue(7);
    EXPECT_EQ(copy.getType(), ShapeAttribute::INTEGER);
    EXPECT_EQ(copy.getInt(), 7);
    copy.setValue("again");
    // The cast picks the text overload. A null text is still of type STRING, distinct from UNSET,
    // and copying it must not read through the pointer.
    copy.setValue(static_cast<const char*>(nullptr));
    EXPECT_EQ(copy.getType(), ShapeAttribute::STRING);
    EXPECT_EQ(copy.getString(), nullptr);
    ShapeAttribute nullCopy(copy);
    EXPECT_EQ(nullCopy.getString(), nullptr);

    // A default attribute reads as integer 0 yet stays UNSET, so callers have to check the type to
    // tell it from a stored 0.
    ShapeAttribute unset;
    EXPECT_EQ(unset.getType(), ShapeAttribute::UNSET);
    EXPECT_EQ(unset.getInt(), 0);
    EXPECT_TRUE(unset.getName().empty());
    ShapeAttribute unsetCopy(unset);
    EXPECT_EQ(unsetCopy.getInt(), 0);
}

TEST(ShapeAttributeList, CopiesOwnTheirTextsAndCompareInOrder)
{
    vrn::ref_ptr<ShapeAttributeList> source = new ShapeAttributeList;
    source->push_back(ShapeAttribute("name", "tower"));
    source->push_back(ShapeAttribute("height", 42.0));

    vrn::ref_ptr<ShapeAttributeList> copy = static_cast<ShapeAttributeList*>(source->clone(vrn::CopyOp()));
    ASSERT_EQ(copy->size(), 2u);
    EXPECT_EQ(copy->compare(*source), 0);
    // Cloning the list must duplicate the texts too; otherwise the change to "mast" below would
    // show in the source.
    EXPECT_NE((*copy)[0].getString(), (*source)[0].getString());
    (*copy)[0].setValue("mast");
    EXPECT_STREQ((*source)[0].getString(), "tower");
    // The names still match, so the texts decide: "mast" sorts before "tower".
    EXPECT_EQ(copy->compare(*source), -1);

    vrn::ref_ptr<ShapeAttributeList> reversed = new ShapeAttributeList;
    reversed->push_back((*source)[1]);
    reversed->push_back((*source)[0]);
    EXPECT_NE(reversed->compare(*source), 0);
    // Swapping the operands must flip the sign, which sorting relies on. The first elements decide
    // here, "height" against "name".
    EXPECT_EQ(reversed->compare(*source), -source->compare(*reversed));

    // A list that runs on past an equal prefix sorts after it, and the shorter is never overread.
    vrn::ref_ptr<ShapeAttributeList> prefix = new ShapeAttributeList;
    prefix->push_back((*source)[0]);
    EXPECT_EQ(source->compare(*prefix), 1);
    EXPECT_EQ(prefix->compare(*source), -1);
    // cloneType gives a list without the elements, used here for the empty cases: equal to itself
    // and before a list that has elements.
    vrn::ref_ptr<ShapeAttributeList> empty = static_cast<ShapeAttributeList*>(source->cloneType());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(empty->compare(*empty), 0);
    EXPECT_EQ(empty->compare(*source), -1);

    EXPECT_STREQ(source->className(), "ShapeAttributeList");
    EXPECT_STREQ(source->libraryName(), "vrnSim");
    EXPECT_TRUE(source->isSameKindAs(copy.get()));
    EXPECT_FALSE(source->isSameKindAs(nullptr));
}
