/*
 * Defines the handler's destructor out of line, so its code is emitted only here.
 */
#include <vrnUtil/DatabaseRequestHandler.h>

namespace vrnUtil
{

DatabaseRequestHandler::~DatabaseRequestHandler() = default;

} // namespace vrnUtil
