#pragma once

#include <vrn/VecInteger.h>

namespace vrn
{

using Vec4s = VecInteger<short, 4>;

} // namespace vrn
