#pragma once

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

void setNotifyLevel(NotifySeverity severity);
NotifySeverity getNotifyLevel();
bool isNotifyEnabled(NotifySeverity severity);

/// Receives each finished message (a flush or std::endl ends a message).
class NotifyHandler : public Referenced
{
public:
    virtual void notify(NotifySeverity severity, const char* message) = 0;

protected:
    ~NotifyHandler() override = default;
};

/// Writes WARN and more severe messages to stderr, the rest to stdout.
class StandardNotifyHandler : public NotifyHandler
{
public:
    void notify(NotifySeverity severity, const char* message) override;
};

/// Installs a handler; null restores the standard one.
void setNotifyHandler(NotifyHandler* handler);
NotifyHandler* getNotifyHandler();

/// The stream for a level. Test the level with isNotifyEnabled() first: a disabled level's stream
/// discards its text, but formatting it still costs time. Each thread has its own streams.
std::ostream& notify(NotifySeverity severity);
inline std::ostream& notify()
{
    return notify(NOTICE);
}

} // namespace vrn
