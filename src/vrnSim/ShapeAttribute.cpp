/*
 * Holds a named attribute whose value is unset, an integer, a double or a text, and a list of such
 * attributes. The values share one storage slot and _type tells which member of it is in use, so
 * the two must change together. A text is a private heap copy: free releases it, copy duplicates
 * it, and assignment runs the first and then the second. The compare methods order attributes by
 * name, kind and value, and lists element by element.
 */
#include <vrnSim/ShapeAttribute.h>

#include <cstring>

namespace vrnSim
{

namespace
{

// The caller owns the result and must release it with delete[]. Null stays null, so a missing text
// remains distinct from an empty one.
char* duplicateText(const char* text)
{
    if (!text) return nullptr;
    std::size_t size = std::strlen(text) + 1;
    char* copy = new char[size];
    std::memcpy(copy, text, size);
    return copy;
}

// Compares instead of subtracting, because the difference of two distant integers can overflow.
template <typename T> int compareValues(T a, T b)
{
    if (a < b) return -1;
    if (b < a) return 1;
    return 0;
}

// Null sorts before any text, even an empty one, and is never passed to strcmp. The result is
// reduced to -1, 0 or 1, since strcmp promises only a sign.
int compareTexts(const char* a, const char* b)
{
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    int result = std::strcmp(a, b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

} // namespace

// The slot is cleared as a whole before a narrower member is stored, so reading it as another kind
// gives zeros in the unused bytes rather than leftovers.

ShapeAttribute::ShapeAttribute() : _type(UNSET)
{
    std::memset(&_value, 0, sizeof(_value));
}

ShapeAttribute::ShapeAttribute(const char* name) : _name(name ? name : ""), _type(UNSET)
{
    std::memset(&_value, 0, sizeof(_value));
}

ShapeAttribute::ShapeAttribute(const char* name, int value) : _name(name ? name : ""), _type(INTEGER)
{
    std::memset(&_value, 0, sizeof(_value));
    _value._integer = value;
}

ShapeAttribute::ShapeAttribute(const char* name, double value) : _name(name ? name : ""), _type(DOUBLE)
{
    _value._double = value;
}

ShapeAttribute::ShapeAttribute(const char* name, const char* value) : _name(name ? name : ""), _type(STRING)
{
    std::memset(&_value, 0, sizeof(_value));
    _value._string = duplicateText(value);
}

ShapeAttribute::ShapeAttribute(const ShapeAttribute& sa) : _type(UNSET)
{
    // copy overwrites the slot without releasing it, which is right here because a new object owns
    // no text yet.
    copy(sa);
}

ShapeAttribute::~ShapeAttribute()
{
    free();
}

ShapeAttribute& ShapeAttribute::operator=(const ShapeAttribute& sa)
{
    // Without this check, free would delete the very text that copy is about to read.
    if (&sa == this) return *this;
    free();
    copy(sa);
    return *this;
}

void ShapeAttribute::setValue(int value)
{
    // Must run while _type still names the old kind, because free looks at it to decide whether
    // there is a text to delete.
    free();
    _type = INTEGER;
    _value._integer = value;
}

void ShapeAttribute::setValue(double value)
{
    free();
    _type = DOUBLE;
    _value._double = value;
}

void ShapeAttribute::setValue(const char* value)
{
    // Duplicate before releasing: the argument may be this attribute's own text.
    char* text = duplicateText(value);
    free();
    _type = STRING;
    _value._string = text;
}

// Kinds are ordered by their enum values, so an integer and a double of the same name never
// compare equal, whatever their values. Two unset attributes of the same name do, as their slots
// are zeroed.
int ShapeAttribute::compare(const ShapeAttribute& sa) const
{
    int result = _name.compare(sa._name);
    if (result != 0) return result < 0 ? -1 : 1;

    result = compareValues(static_cast<int>(_type), static_cast<int>(sa._type));
    if (result != 0) return result;

    switch (_type)
    {
    case UNSET:
    case INTEGER:
        return compareValues(_value._integer, sa._value._integer);
    case DOUBLE:
        return compareValues(_value._double, sa._value._double);
    case STRING:
        return compareTexts(_value._string, sa._value._string);
    }
    return 0;
}

// Leaves _type alone, so callers set it afterwards. Clearing the slot turns the text pointer to
// null, and a second call then deletes nothing.
void ShapeAttribute::free()
{
    if (_type == STRING) delete[] _value._string;
    std::memset(&_value, 0, sizeof(_value));
}

// Expects a slot that owns no text: whatever it held is overwritten, not released.
void ShapeAttribute::copy(const ShapeAttribute& sa)
{
    _name = sa._name;
    _type = sa._type;
    std::memset(&_value, 0, sizeof(_value));
    switch (_type)
    {
    case INTEGER:
        _value._integer = sa._value._integer;
        break;
    case DOUBLE:
        _value._double = sa._value._double;
        break;
    case STRING:
        // Each attribute needs its own text, since each destructor deletes the one it holds.
        _value._string = duplicateText(sa._value._string);
        break;
    default:
        _value._integer = 0;
        break;
    }
}

ShapeAttributeList::ShapeAttributeList() = default;

// The vector base copies each element through ShapeAttribute's copy constructor, so texts are
// duplicated whatever copyop says.
ShapeAttributeList::ShapeAttributeList(const ShapeAttributeList& sal, const vrn::CopyOp& copyop)
    : vrn::Object(sal, copyop), std::vector<ShapeAttribute>(sal)
{
}

ShapeAttributeList::~ShapeAttributeList() = default;

// The first pair that differs decides. If one list runs out first, the shorter sorts lower: a list
// with only a=1 gives -1 against one with a=1 and b=2.
int ShapeAttributeList::compare(const ShapeAttributeList& sal) const
{
    const_iterator mine = begin();
    const_iterator theirs = sal.begin();
    for (; mine != end() && theirs != sal.end(); ++mine, ++theirs)
    {
        int result = mine->compare(*theirs);
        if (result != 0) return result;
    }
    if (mine != end()) return 1;
    if (theirs != sal.end()) return -1;
    return 0;
}

} // namespace vrnSim
