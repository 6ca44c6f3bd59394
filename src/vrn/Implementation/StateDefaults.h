#pragma once

// Shared by the state's units: every path that first meets an attribute type gives it a global
// default the same way.

#include <vrn/StateAttribute.h>

namespace vrn
{
namespace StateUtils
{

/// A fresh attribute of the same type, used as the value to go back to when no state set sets one.
inline StateAttribute* makeDefault(const StateAttribute* attribute)
{
    Object* obj = attribute->cloneType();
    StateAttribute* sa = dynamic_cast<StateAttribute*>(obj);
    if (!sa && obj)
    {
        obj->ref();
        obj->unref();
    }
    return sa;
}

} // namespace StateUtils
} // namespace vrn
