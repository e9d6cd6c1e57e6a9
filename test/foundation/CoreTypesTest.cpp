/*
 * Checks the basic types that other library code reports through: the exception kinds, the
 * cancellation signal and the message handlers. Cancellation is kept apart from the exception
 * family, so code that catches library errors doesn't swallow it. Message handlers are put in
 * place by scopes that nest, and messages reach the innermost one, including those sent from other
 * threads.
 */
#include "Zedra/Canceller.h"
#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"

#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

using namespace Zedra;

TEST(Exception, KindsCarryMessageAndTypeText)
{
    // Holds a reference, so the exceptions must be named objects that outlive the loop. Reading
    // type() through the base also shows that the text follows the actual kind.
    struct Case
    {
        const Exception& e;
        const char* type;
    };
    const InvalidArgumentException invalid("bad argument");
    const NotImplementedException notImplemented(std::string("not here"));
    const IOException io("no file");
    const Exception plain("plain");
    for (const Case& c : {Case{invalid, "Invalid Argument"}, Case{notImplemented, "Not Implemented"},
                          Case{io, "I/O Exception"}, Case{plain, "Exception"}})
    {
        EXPECT_STREQ(c.e.type(), c.type);
    }
    EXPECT_STREQ(invalid.what(), "bad argument");
    EXPECT_STREQ(notImplemented.what(), "not here");
    EXPECT_TRUE((std::is_base_of_v<std::exception, Exception>));
    EXPECT_TRUE((std::is_base_of_v<Exception, IOException>));
    try
    {
        // Catching by reference keeps the thrown kind, so the base handler still sees the text of
        // the I/O exception.
        throw IOException("missing");
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.type(), "I/O Exception");
    }
}

TEST(Canceller, CheckThrowsCancelledOnlyOnceTriggered)
{
    // A null canceller is allowed and means that nothing can cancel the work.
    EXPECT_NO_THROW(Canceller::check(nullptr));
    Canceller canceller;
    EXPECT_NO_THROW(Canceller::check(&canceller));
    // Triggered from another thread to show that the state is shared. The join finishes the call
    // before the state is read.
    std::thread([&] { canceller.cancel(); }).join();
    EXPECT_TRUE(canceller.cancelled());
    EXPECT_THROW(Canceller::check(&canceller), Cancelled);
    EXPECT_FALSE((std::is_base_of_v<Exception, Cancelled>));
    // A handler for library errors lets a cancellation through.
    bool cancelledReached = false;
    try
    {
        try
        {
            Canceller::check(&canceller);
        }
        catch (const Exception&)
        {
            // Reached if Cancelled ever derived from Exception. FAIL() also returns from the test,
            // so the outer handler would not run.
            FAIL() << "Cancelled must not be an Exception";
        }
    }
    catch (const Cancelled&)
    {
        cancelledReached = true;
    }
    EXPECT_TRUE(cancelledReached);
}

TEST(MessageHandler, ScopedHandlerCapturesAndRestores)
{
    // Kept to show that the handler in place before the scopes is current again after them.
    const auto previous = MessageHandler::currentHandler();
    auto outer = std::make_shared<CapturingMessageHandler>();
    {
        MessageHandler::Scope outerScope(outer);
        msg(MessageHandler::Warning, "Test::outer", "first");
        auto inner = std::make_shared<CapturingMessageHandler>();
        {
            // Replaces the outer handler until the closing brace. "value 42" goes to `inner`
            // alone, and "second" reaches `outer` again because this scope has ended by then.
            MessageHandler::Scope innerScope(inner);
            msg(MessageHandler::Error, "Test::inner", boost::format("value %d") % 42);
        }
        msg(MessageHandler::Info, "Test::outer", std::string("second"));
        ASSERT_EQ(inner->messages().size(), 1u);
        EXPECT_EQ(inner->messages()[0].level, MessageHandler::Error);
        EXPECT_EQ(inner->messages()[0].context, "Test::inner");
        EXPECT_EQ(inner->messages()[0].message, "value 42");
    }
    EXPECT_EQ(MessageHandler::currentHandler(), previous);
    const auto messages = outer->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, "first");
    EXPECT_EQ(messages[1].level, MessageHandler::Info);
    // The outer handler has one warning and one info message, and the count goes by level.
    EXPECT_EQ(outer->count(MessageHandler::Warning), 1u);
}

TEST(MessageHandler, LevelsHaveFixedValuesAndNames)
{
    EXPECT_EQ(int(MessageHandler::Error), 0);
    EXPECT_EQ(int(MessageHandler::Warning), 1);
    // The values jump from 1 to 3, so numbering the levels in sequence would break this.
    EXPECT_EQ(int(MessageHandler::Info), 3);
    EXPECT_STREQ(MessageHandler::levelAsString(MessageHandler::Warning), "WARNING");
}

TEST(MessageHandler, MessagesFromManyThreadsAllArrive)
{
    auto capture = std::make_shared<CapturingMessageHandler>();
    // Set on the main thread, yet it also receives what the worker threads send. It must stay in
    // place until they have been joined.
    MessageHandler::Scope scope(capture);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < 200; ++i)
                {
                    msg(MessageHandler::Info, "Test::thread", std::to_string(t));
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    // 8 threads with 200 messages each make 1600, so a single lost message fails the test.
    EXPECT_EQ(capture->count(MessageHandler::Info), 1600u);
}
