#pragma once

#include <vrn/VecInteger.h>

namespace vrn
{

using Vec3s = VecInteger<short, 3>;

} // namespace vrn
