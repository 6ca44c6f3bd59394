/*
 * Fetches the context ID from the state, or 0 without one.
 */
#include <vrn/RenderInfo.h>
#include <vrn/State.h>

namespace vrn
{

unsigned int RenderInfo::getContextID() const
{
    return _state ? _state->getContextID() : 0u;
}

} // namespace vrn
