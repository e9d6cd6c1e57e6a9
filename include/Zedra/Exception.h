/*
 * Carries an error as an owned message plus a fixed kind text, so a handler that catches the base
 * by reference can report both through the virtual `what()` and `type()`.
 */
#pragma once

#include "Zedra/Export.h"

#include <exception>
#include <string>

namespace Zedra
{

/// The base of every error the library reports: invalid data or state.
class ZEDRA_API Exception : public std::exception
{
public:
    // Null becomes an empty message, because building a `std::string` from a null pointer is
    // undefined.
    explicit Exception(const char* message) : m_message(message ? message : "") {}
    explicit Exception(const std::string& message) : m_message(message) {}
    ~Exception() override;

    // The pointer leads into `m_message`, so a handler that keeps the text beyond the exception's
    // life must copy it.
    const char* what() const noexcept override { return m_message.c_str(); }
    virtual const char* type() const noexcept { return "Exception"; }

private:
    std::string m_message;
};

/// Declares an exception kind that adds no data, only its own `type()` text.
#define ZEDRA_DECLARE_EXCEPTION(NAME, BASE, TYPETEXT)                                                        \
    class ZEDRA_API NAME : public BASE                                                                       \
    {                                                                                                        \
    public:                                                                                                  \
        using BASE::BASE;                                                                                    \
        ~NAME() override;                                                                                    \
        const char* type() const noexcept override { return TYPETEXT; }                                      \
    };

// The macro only declares the destructor, so a kind added here also needs its destructor defined
// in one source file.
ZEDRA_DECLARE_EXCEPTION(InvalidArgumentException, Exception, "Invalid Argument")
ZEDRA_DECLARE_EXCEPTION(NotImplementedException, Exception, "Not Implemented")
ZEDRA_DECLARE_EXCEPTION(IOException, Exception, "I/O Exception")

} // namespace Zedra
