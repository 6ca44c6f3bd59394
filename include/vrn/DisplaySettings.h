#pragma once

#include <vrn/Export.h>
#include <vrn/Referenced.h>
#include <vrn/ref_ptr.h>

namespace vrn
{

/// Process-wide display settings. The one that matters to the libraries is the maximum number of
/// graphics contexts: per-context tables (GL objects, impostor sprites, overlay textures) start at
/// this size and grow past it on demand. Raise it before building scenes for many contexts:
///   DisplaySettings::instance()->setMaxNumberOfGraphicsContexts(64);
class VRN_EXPORT DisplaySettings : public Referenced
{
public:
    /// The shared instance, created on first use.
    static ref_ptr<DisplaySettings>& instance();

    DisplaySettings() = default;
    DisplaySettings(const DisplaySettings& rhs);
    DisplaySettings& operator=(const DisplaySettings& rhs);

    /// Back to the defaults (32 contexts).
    void setDefaults();

    void setMaxNumberOfGraphicsContexts(unsigned int num) { _maxNumberOfGraphicsContexts = num; }
    unsigned int getMaxNumberOfGraphicsContexts() const { return _maxNumberOfGraphicsContexts; }

protected:
    ~DisplaySettings() override = default;

    unsigned int _maxNumberOfGraphicsContexts = 32;
};

} // namespace vrn
