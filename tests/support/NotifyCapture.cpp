/*
 * Swaps in a handler that stores messages and puts the old handler and level back on destruction.
 * The reading methods share the handler's mutex with notify(), so messages may arrive from other
 * threads meanwhile.
 */
#include "NotifyCapture.h"

namespace vrnTest
{

class NotifyCapture::Handler : public vrn::NotifyHandler
{
public:
    void notify(vrn::NotifySeverity severity, const char* message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.emplace_back(severity, message);
    }
    mutable std::mutex mutex;
    std::vector<std::pair<vrn::NotifySeverity, std::string>> messages;
};

// The old handler and level are read in the initialisers, before the body replaces them.
NotifyCapture::NotifyCapture(vrn::NotifySeverity level)
    : _handler(new Handler), _previous(vrn::getNotifyHandler()), _previousLevel(vrn::getNotifyLevel())
{
    vrn::setNotifyHandler(_handler.get());
    vrn::setNotifyLevel(level);
}

// Nested captures must end in reverse order of creation, or one would reinstate a handler that was
// already replaced.
NotifyCapture::~NotifyCapture()
{
    vrn::setNotifyLevel(_previousLevel);
    vrn::setNotifyHandler(_previous.get());
}

std::string NotifyCapture::text() const
{
    std::lock_guard<std::mutex> lock(_handler->mutex);
    std::string all;
    for (const auto& m : _handler->messages)
        all += m.second;
    return all;
}

std::vector<std::pair<vrn::NotifySeverity, std::string>> NotifyCapture::messages() const
{
    std::lock_guard<std::mutex> lock(_handler->mutex);
    return _handler->messages;
}

void NotifyCapture::clear()
{
    std::lock_guard<std::mutex> lock(_handler->mutex);
    _handler->messages.clear();
}

} // namespace vrnTest
