#pragma once

#include <vrnSim/Export.h>

#include <vrn/Object.h>

#include <string>
#include <vector>

namespace vrnSim
{

/// A named value kept with a shape: an integer, a double, a text, or nothing yet. A plain value
/// class that compares by value.
///
/// The value lives in one 8-byte slot; getInt/getDouble/getString read that slot as the requested
/// kind without checking, so read the kind getType() names. A STRING value is the attribute's own
/// heap copy of the text (or null): every copy, assignment and setValue duplicates the text, and
/// replacing or destroying the value releases it, so attributes never share a text.
class VRNSIM_EXPORT ShapeAttribute
{
public:
    enum Type
    {
        UNSET = 0,
        INTEGER = 1,
        DOUBLE = 2,
        STRING = 3
    };

    ShapeAttribute();
    explicit ShapeAttribute(const char* name);
    ShapeAttribute(const char* name, int value);
    ShapeAttribute(const char* name, double value);
    /// A null text is a valid STRING value.
    ShapeAttribute(const char* name, const char* value);
    ShapeAttribute(const ShapeAttribute& sa);
    ~ShapeAttribute();

    ShapeAttribute& operator=(const ShapeAttribute& sa);

    void setName(const std::string& name) { _name = name; }
    const std::string& getName() const { return _name; }

    void setValue(int value);
    void setValue(double value);
    /// Safe to call with the attribute's own text.
    void setValue(const char* value);

    Type getType() const { return _type; }
    int getInt() const { return _value._integer; }
    double getDouble() const { return _value._double; }
    const char* getString() const { return _value._string; }

    /// -1, 0 or 1: by name, then by type, then by value. A null text sorts before any text.
    int compare(const ShapeAttribute& sa) const;

    bool operator<(const ShapeAttribute& sa) const { return compare(sa) < 0; }
    bool operator==(const ShapeAttribute& sa) const { return compare(sa) == 0; }
    bool operator!=(const ShapeAttribute& sa) const { return compare(sa) != 0; }

private:
    /// Releases an own text and clears the slot.
    void free();
    /// Takes over name, type and value of sa (duplicating a text) without releasing anything.
    void copy(const ShapeAttribute& sa);

    std::string _name;
    Type _type;
    union
    {
        int _integer;
        double _double;
        char* _string;
    } _value;
};

/// An ordered list of shape attributes that is also a cloneable, reference-counted Object. The
/// vector's own operations are its interface for the contents; copies and clones duplicate every
/// attribute, texts included. Lists compare attribute by attribute, in order.
class VRNSIM_EXPORT ShapeAttributeList : public vrn::Object, public std::vector<ShapeAttribute>
{
public:
    ShapeAttributeList();
    ShapeAttributeList(const ShapeAttributeList& sal, const vrn::CopyOp& copyop = vrn::CopyOp());

    VRN_OBJECT(vrnSim, ShapeAttributeList)

    /// -1, 0 or 1. The first differing pair decides; when one list is a prefix of the other, the
    /// shorter sorts first.
    virtual int compare(const ShapeAttributeList& sal) const;

protected:
    ~ShapeAttributeList() override;
};

} // namespace vrnSim
