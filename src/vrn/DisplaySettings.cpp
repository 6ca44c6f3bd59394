#include <vrn/DisplaySettings.h>

namespace vrn
{

ref_ptr<DisplaySettings>& DisplaySettings::instance()
{
    // Function-local static: created thread-safely on first use, and alive for static destructors
    // of other units that run later.
    static ref_ptr<DisplaySettings> s_displaySettings = new DisplaySettings;
    return s_displaySettings;
}

DisplaySettings::DisplaySettings(const DisplaySettings& rhs)
    : Referenced(), _maxNumberOfGraphicsContexts(rhs._maxNumberOfGraphicsContexts)
{
}

DisplaySettings& DisplaySettings::operator=(const DisplaySettings& rhs)
{
    _maxNumberOfGraphicsContexts = rhs._maxNumberOfGraphicsContexts;
    return *this;
}

void DisplaySettings::setDefaults()
{
    _maxNumberOfGraphicsContexts = 32;
}

} // namespace vrn
