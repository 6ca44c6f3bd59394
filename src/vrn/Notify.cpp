/*
 * Routes messages by severity to one replaceable handler. notify() returns a thread-local stream
 * for the level, or one that discards its input if the level is disabled. Text gathers in the
 * stream's buffer until a flush such as std::endl passes it to the handler as one message. The
 * threshold is an atomic that starts from the environment, and a mutex guards the handler pointer.
 */
#include <vrn/Notify.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

namespace vrn
{

namespace
{

// Accepts an exact, case-sensitive level name or a decimal number in range. "INFO" and "4" give
// the same level, while "4x", "info" or "99" fall back to WARN.
NotifySeverity levelFromEnvironment()
{
    const char* value = std::getenv("VRN_NOTIFY_LEVEL");
    if (!value || !*value) return WARN;
    static const char* names[] = {"ALWAYS", "FATAL", "WARN", "NOTICE", "INFO", "DEBUG_INFO", "DEBUG_FP"};
    for (int i = 0; i <= DEBUG_FP; ++i)
        if (std::strcmp(value, names[i]) == 0) return static_cast<NotifySeverity>(i);
    char* end = nullptr;
    long n = std::strtol(value, &end, 10);
    if (end && *end == '\0' && n >= ALWAYS && n <= DEBUG_FP) return static_cast<NotifySeverity>(n);
    return WARN;
}

std::atomic<int>& level()
{
    // A local static is initialised on first use, so a message sent from another static
    // initialiser already finds a valid level.
    static std::atomic<int> value(levelFromEnvironment());
    return value;
}

struct HandlerSlot
{
    std::mutex mutex;
    ref_ptr<NotifyHandler> handler = new StandardNotifyHandler;
};

HandlerSlot& handlerSlot()
{
    // Never destroyed, so messages from static destructors still have somewhere to go.
    static HandlerSlot* slot = new HandlerSlot;
    return *slot;
}

void deliver(NotifySeverity severity, const std::string& text)
{
    HandlerSlot& slot = handlerSlot();
    ref_ptr<NotifyHandler> handler;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        // Take a reference under the lock but call the handler outside it. A concurrent
        // setNotifyHandler() then cannot destroy the handler during the call, and a handler may
        // itself call notify() without a deadlock on this mutex.
        handler = slot.handler;
    }
    if (handler) handler->notify(severity, text.c_str());
}

/// Collects one message and hands it to the handler when flushed.
class NotifyBuf : public std::stringbuf
{
public:
    explicit NotifyBuf(NotifySeverity severity) : _severity(severity) {}

protected:
    // Runs on a flush. The buffer is emptied before delivery so that the next message starts
    // clean, and the level is checked again because it may have changed since the stream was
    // handed out.
    int sync() override
    {
        std::string text = str();
        if (!text.empty())
        {
            str(std::string());
            if (isNotifyEnabled(_severity)) deliver(_severity, text);
        }
        return 0;
    }

private:
    NotifySeverity _severity;
};

/// Swallows everything: the stream of a disabled level.
class NullBuf : public std::streambuf
{
protected:
    // Both overrides report success, so the discarding stream does not enter an error state.
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct ThreadStreams
{
    NullBuf nullBuf;
    std::ostream nullStream{&nullBuf};
    // notify() indexes this array by severity, so the order must follow the enum. The buffers are
    // declared before the streams that point to them and so outlive them.
    NotifyBuf bufs[DEBUG_FP + 1] = {NotifyBuf(ALWAYS),  NotifyBuf(FATAL), NotifyBuf(WARN),
                                    NotifyBuf(NOTICE),  NotifyBuf(INFO),  NotifyBuf(DEBUG_INFO),
                                    NotifyBuf(DEBUG_FP)};
    std::ostream streams[DEBUG_FP + 1] = {
        std::ostream(&bufs[0]), std::ostream(&bufs[1]), std::ostream(&bufs[2]), std::ostream(&bufs[3]),
        std::ostream(&bufs[4]), std::ostream(&bufs[5]), std::ostream(&bufs[6])};
    // Delivers text that was still unflushed when the thread ends.
    ~ThreadStreams()
    {
        for (auto& s : streams)
            s.flush();
    }
};

} // namespace

void setNotifyLevel(NotifySeverity severity)
{
    level().store(severity);
}

NotifySeverity getNotifyLevel()
{
    return static_cast<NotifySeverity>(level().load());
}

bool isNotifyEnabled(NotifySeverity severity)
{
    // A lower value is more urgent: a threshold of WARN lets ALWAYS, FATAL and WARN through.
    return severity <= level().load();
}

void StandardNotifyHandler::notify(NotifySeverity severity, const char* message)
{
    std::FILE* out = severity <= WARN ? stderr : stdout;
    std::fputs(message, out);
    std::fflush(out);
}

void setNotifyHandler(NotifyHandler* handler)
{
    HandlerSlot& slot = handlerSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.handler = handler ? handler : new StandardNotifyHandler;
}

NotifyHandler* getNotifyHandler()
{
    HandlerSlot& slot = handlerSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.handler.get();
}

std::ostream& notify(NotifySeverity severity)
{
    thread_local ThreadStreams streams;
    // Clamp first, because the value is used as an array index below.
    int index = severity < ALWAYS ? ALWAYS : (severity > DEBUG_FP ? DEBUG_FP : severity);
    if (!isNotifyEnabled(static_cast<NotifySeverity>(index))) return streams.nullStream;
    return streams.streams[index];
}

} // namespace vrn
