#pragma once

#include "Zedra/Export.h"

#include "Zedra/RefCounted.h"

#include <boost/format.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zedra
{

/// Receives the messages the library logs. Handlers may be called from any thread at once.
class ZEDRA_API MessageHandler
{
public:
    enum Level
    {
        Error = 0,
        Warning = 1,
        Note = 2,
        Info = 3,
        Debug = 4,
        Invalid = 5
    };

    virtual ~MessageHandler();
    virtual void handle(Level level, const std::string& context, const std::string& message) = 0;

    /// The handler that receives messages now (the default one unless a `Scope` replaced it).
    static std::shared_ptr<MessageHandler> currentHandler();
    /// Writes "LEVEL : context : message" lines to standard error.
    static std::shared_ptr<MessageHandler> defaultHandler();

    static const char* levelAsString(Level level);

    /// Installs a handler for the lifetime of the scope and restores the previous one after.
    /// Scopes nest; they are meant to be made and destroyed on one thread, as tests do.
    class Scope
    {
    public:
        explicit Scope(std::shared_ptr<MessageHandler> handler);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<MessageHandler> m_previous;
    };
};

/// Keeps every message it receives, for tests.
class ZEDRA_API CapturingMessageHandler : public MessageHandler
{
public:
    struct Message
    {
        Level level;
        std::string context;
        std::string message;
    };

    void handle(Level level, const std::string& context, const std::string& message) override;

    std::vector<Message> messages() const;
    std::size_t count(Level level) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
};

ZEDRA_API void msg(MessageHandler::Level level, const std::string& context, const std::string& message);
ZEDRA_API void msg(MessageHandler::Level level, const std::string& context, const char* message);
ZEDRA_API void msg(MessageHandler::Level level, const std::string& context, const boost::format& message);

} // namespace Zedra
