#include <vrn/PrimitiveFunctor.h>

namespace vrn
{

// Out of line so the vtables of the functor interfaces live in this library only.
PrimitiveFunctor::~PrimitiveFunctor() = default;
PrimitiveIndexFunctor::~PrimitiveIndexFunctor() = default;

} // namespace vrn
