#pragma once

#include <vrn/VecInteger.h>

namespace vrn
{

using Vec2s = VecInteger<short, 2>;

} // namespace vrn
