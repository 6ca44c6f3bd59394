#pragma once

#include <vrn/Export.h>
#include <vrn/Object.h>

#include <string>
#include <vector>

namespace vrn
{

/// Named plain values (numbers, texts, booleans) kept with a node as its user data, in the order
/// they were given. Model readers keep what they cannot turn into core nodes in such a list (a
/// light's description, free-form extras) for a later pass of the application's own node kit to
/// convert; the list's name tells such passes what the values describe.
///
///   ref_ptr<UserValueList> values = new UserValueList("extras");
///   values->setNumber("mass", 12.5);
///   node->setUserData(values.get());
class VRN_EXPORT UserValueList : public Object
{
public:
    enum Type
    {
        NUMBER,
        STRING,
        BOOLEAN
    };

    struct Value
    {
        std::string name;
        Type type = NUMBER;
        double number = 0.0;
        bool boolean = false;
        std::string text;
    };

    UserValueList() = default;
    explicit UserValueList(const std::string& name) { setName(name); }
    UserValueList(const UserValueList& list, const CopyOp& copyop = CopyOp())
        : Object(list, copyop), _values(list._values)
    {
    }

    VRN_OBJECT(vrn, UserValueList)

    /// Each setter replaces the value of that name, or appends one.
    void setNumber(const std::string& name, double value);
    void setString(const std::string& name, const std::string& value);
    void setBoolean(const std::string& name, bool value);

    /// The value of that name, or null.
    const Value* find(const std::string& name) const;
    /// The number of that name, or `fallback` when there is none or it is not a number.
    double getNumber(const std::string& name, double fallback = 0.0) const;
    /// The text of that name, or `fallback` when there is none or it is not a text.
    std::string getString(const std::string& name, const std::string& fallback = std::string()) const;

    const std::vector<Value>& getValues() const { return _values; }
    bool empty() const { return _values.empty(); }

protected:
    ~UserValueList() override = default;

    Value& entry(const std::string& name);

    std::vector<Value> _values;
};

} // namespace vrn
