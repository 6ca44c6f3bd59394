#pragma once

#include <vrn/VecInteger.h>

namespace vrn
{

using Vec2b = VecInteger<signed char, 2>;

} // namespace vrn
