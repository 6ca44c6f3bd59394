#pragma once

#include <vrn/VecInteger.h>

namespace vrn
{

using Vec3b = VecInteger<signed char, 3>;

} // namespace vrn
