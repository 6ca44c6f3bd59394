/*
 * Copies the base state of an object, sharing its user data unless DEEP_COPY_USERDATA is set and
 * the data is itself an Object.
 */
#include <vrn/Object.h>

namespace vrn
{

Object::Object(const Object& obj, const CopyOp& copyop)
    : Referenced(), _name(obj._name), _dataVariance(obj._dataVariance), _userData(obj._userData)
{
    if (copyop.getCopyFlags() & CopyOp::DEEP_COPY_USERDATA)
        if (const Object* data = dynamic_cast<const Object*>(obj._userData.get()))
            _userData = data->clone(copyop);
}

} // namespace vrn
