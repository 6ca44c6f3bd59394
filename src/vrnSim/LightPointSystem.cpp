/*
 * Defines the light point system's destructor, which has no work beyond its members.
 */
#include <vrnSim/LightPointSystem.h>

namespace vrnSim
{

LightPointSystem::~LightPointSystem() = default;

} // namespace vrnSim
