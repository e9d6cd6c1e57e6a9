/*
 * Routes each message from the msg overloads to whichever handler sits in one slot shared by all
 * threads. The slot starts out holding the standard error handler, and a Scope swaps in another
 * for as long as it lives. Each Scope puts back the handler it found, so nested scopes must end in
 * the reverse order of their creation. The slot is read and written only through the atomic
 * shared_ptr functions once it is set up, so one thread may log while another swaps.
 */
#include "Zedra/MessageHandler.h"

#include <cstdio>

namespace Zedra
{

namespace
{

class StandardErrorMessageHandler : public MessageHandler
{
public:
    void handle(Level level, const std::string& context, const std::string& message) override
    {
        // One formatted write per message keeps lines from different threads whole.
        const std::string line = std::string(levelAsString(level)) + " : " + context + " : " + message + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
};

// Never destroyed, so that messages logged by late static destructors still have a handler.
std::shared_ptr<MessageHandler>& currentHandlerSlot()
{
    static auto* slot = new std::shared_ptr<MessageHandler>(MessageHandler::defaultHandler());
    return *slot;
}

} // namespace

MessageHandler::~MessageHandler() = default;

std::shared_ptr<MessageHandler> MessageHandler::defaultHandler()
{
    static auto* handler =
        new std::shared_ptr<MessageHandler>(std::make_shared<StandardErrorMessageHandler>());
    return *handler;
}

std::shared_ptr<MessageHandler> MessageHandler::currentHandler()
{
    // Gives the caller its own counted reference, so the handler outlives the call to `handle`
    // even if a Scope on another thread replaces it meanwhile.
    return std::atomic_load(&currentHandlerSlot());
}

const char* MessageHandler::levelAsString(Level level)
{
    switch (level)
    {
    case Error:
        return "ERROR";
    case Warning:
        return "WARNING";
    case Note:
        return "NOTE";
    case Info:
        return "INFO";
    case Debug:
        return "DEBUG";
    default:
        return "INVALID";
    }
}

// The exchange installs the new handler and fetches the old one in a single step; a separate load
// and store could lose a handler set in between.
MessageHandler::Scope::Scope(std::shared_ptr<MessageHandler> handler)
    : m_previous(std::atomic_exchange(&currentHandlerSlot(), std::move(handler)))
{
}

MessageHandler::Scope::~Scope()
{
    std::atomic_store(&currentHandlerSlot(), std::move(m_previous));
}

void CapturingMessageHandler::handle(Level level, const std::string& context, const std::string& message)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back({level, context, message});
}

std::vector<CapturingMessageHandler::Message> CapturingMessageHandler::messages() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made while the lock is held, so callers can walk the result while other threads
    // go on logging.
    return m_messages;
}

std::size_t CapturingMessageHandler::count(Level level) const
{
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const Message& m : m_messages)
    {
        n += m.level == level;
    }
    return n;
}

void CapturingMessageHandler::clear()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

void msg(MessageHandler::Level level, const std::string& context, const std::string& message)
{
    MessageHandler::currentHandler()->handle(level, context, message);
}

void msg(MessageHandler::Level level, const std::string& context, const char* message)
{
    // A null text is logged as an empty message, because building a std::string from a null
    // pointer is undefined.
    msg(level, context, std::string(message ? message : ""));
}

void msg(MessageHandler::Level level, const std::string& context, const boost::format& message)
{
    msg(level, context, message.str());
}

} // namespace Zedra
