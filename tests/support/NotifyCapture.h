#pragma once

#include <vrn/Notify.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vrnTest
{

/// Captures notification messages for the lifetime of the object and restores the previous
/// handler and level afterwards.
class NotifyCapture
{
public:
    explicit NotifyCapture(vrn::NotifySeverity level = vrn::DEBUG_FP);
    ~NotifyCapture();

    /// All captured messages joined.
    std::string text() const;
    std::vector<std::pair<vrn::NotifySeverity, std::string>> messages() const;
    bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }
    void clear();

private:
    class Handler;
    vrn::ref_ptr<Handler> _handler;
    vrn::ref_ptr<vrn::NotifyHandler> _previous;
    vrn::NotifySeverity _previousLevel;
};

} // namespace vrnTest
