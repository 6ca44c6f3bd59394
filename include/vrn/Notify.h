#pragma once

#include <vrn/Export.h>
#include <vrn/Referenced.h>
#include <vrn/ref_ptr.h>

#include <ostream>

namespace vrn
{

/// Message levels, most severe first. A message is delivered when its level is at or below the
/// notify level (default WARN, or the VRN_NOTIFY_LEVEL environment variable: a number or a name).
enum NotifySeverity
{
    ALWAYS = 0,
    FATAL = 1,
    WARN = 2,
    NOTICE = 3,
    INFO = 4,
    DEBUG_INFO = 5,
    DEBUG_FP = 6
};

VRN_EXPORT void setNotifyLevel(NotifySeverity severity);
VRN_EXPORT NotifySeverity getNotifyLevel();
VRN_EXPORT bool isNotifyEnabled(NotifySeverity severity);

/// Receives each finished message (a flush or std::endl ends a message).
class VRN_EXPORT NotifyHandler : public Referenced
{
public:
    virtual void notify(NotifySeverity severity, const char* message) = 0;

protected:
    ~NotifyHandler() override = default;
};

/// Writes WARN and more severe messages to stderr, the rest to stdout.
class VRN_EXPORT StandardNotifyHandler : public NotifyHandler
{
public:
    void notify(NotifySeverity severity, const char* message) override;
};

/// Installs a handler; null restores the standard one.
VRN_EXPORT void setNotifyHandler(NotifyHandler* handler);
VRN_EXPORT NotifyHandler* getNotifyHandler();

/// The stream for a level. Test the level with isNotifyEnabled() first: a disabled level's stream
/// discards its text, but formatting it still costs time. Each thread has its own streams.
VRN_EXPORT std::ostream& notify(NotifySeverity severity);
inline std::ostream& notify()
{
    return notify(NOTICE);
}

} // namespace vrn
