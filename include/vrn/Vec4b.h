#pragma once

#include <vrn/VecInteger.h>

namespace vrn
{

using Vec4b = VecInteger<signed char, 4>;

} // namespace vrn
