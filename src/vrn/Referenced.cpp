/*
 * Warns when an object is destroyed while references to it are still counted; the destruction goes
 * ahead regardless.
 */
#include <vrn/Notify.h>
#include <vrn/Referenced.h>

namespace vrn
{

Referenced::~Referenced()
{
    if (_refCount.read() > 0 && isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::Referenced::~Referenced(): deleting an object that still has "
                     << _refCount.read() << " reference(s)." << std::endl;
}

} // namespace vrn
