/*
 * Keeps named values, each a number, a string or a boolean. Setting a name again reuses its entry,
 * found by linear search, so a name is held once and may change its type. Getters convert nothing:
 * they return the fallback when the name is unknown or holds another type.
 */
#include <vrn/UserValueList.h>

namespace vrn
{

UserValueList::Value& UserValueList::entry(const std::string& name)
{
    for (Value& value : _values)
    {
        if (value.name == name) return value;
    }
    _values.emplace_back();
    _values.back().name = name;
    return _values.back();
}

void UserValueList::setNumber(const std::string& name, double number)
{
    Value& value = entry(name);
    value.type = NUMBER;
    value.number = number;
    // A text left over from an earlier string would otherwise stay behind the number.
    value.text.clear();
}

void UserValueList::setString(const std::string& name, const std::string& text)
{
    Value& value = entry(name);
    value.type = STRING;
    value.text = text;
}

void UserValueList::setBoolean(const std::string& name, bool boolean)
{
    Value& value = entry(name);
    value.type = BOOLEAN;
    value.boolean = boolean;
    value.text.clear();
}

// The pointer leads into the list itself, so it must not outlive the entry.
const UserValueList::Value* UserValueList::find(const std::string& name) const
{
    for (const Value& value : _values)
    {
        if (value.name == name) return &value;
    }
    return nullptr;
}

double UserValueList::getNumber(const std::string& name, double fallback) const
{
    const Value* value = find(name);
    return value && value->type == NUMBER ? value->number : fallback;
}

std::string UserValueList::getString(const std::string& name, const std::string& fallback) const
{
    const Value* value = find(name);
    return value && value->type == STRING ? value->text : fallback;
}

} // namespace vrn
