#pragma once

#include "Zedra/Export.h"

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstddef>

/// Declares `XPtr` and `ConstXPtr` for a reference-counted class `X`.
#define ZEDRA_DECLARE_PTR(TYPE)                                                                              \
    using TYPE##Ptr = boost::intrusive_ptr<TYPE>;                                                            \
    using Const##TYPE##Ptr = boost::intrusive_ptr<const TYPE>;

/// Forward-declares a class and its pointer types.
#define ZEDRA_FORWARD_DECLARE(TYPE)                                                                          \
    class ZEDRA_API TYPE;                                                                                    \
    ZEDRA_DECLARE_PTR(TYPE)

namespace Zedra
{

/// An intrusive, atomic reference count. The object deletes itself when the count drops to zero.
/// Copying an object never copies its count: a copy starts unreferenced.
class ZEDRA_API RefCounted
{
public:
    using Count = std::size_t;

    RefCounted() noexcept : m_refCount(0) {}
    RefCounted(const RefCounted&) noexcept : m_refCount(0) {}
    RefCounted& operator=(const RefCounted&) noexcept { return *this; }

    void addRef() const noexcept { m_refCount.fetch_add(1, std::memory_order_relaxed); }

    void removeRef() const noexcept
    {
        // Acquire-release, so that every write made through other references happens-before the
        // destructor (and in a form thread sanitisers can follow, unlike a separate fence).
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            delete this;
        }
    }

    Count refCount() const noexcept { return m_refCount.load(std::memory_order_relaxed); }
    /// Whether another reference exists. An acquire, so that once the caller holds the only
    /// reference, everything done through references released on other threads happens-before
    /// what the caller does next (copy-on-write relies on this before writing in place).
    bool isShared() const noexcept { return m_refCount.load(std::memory_order_acquire) > 1; }

protected:
    virtual ~RefCounted();

private:
    mutable std::atomic<Count> m_refCount;
};

ZEDRA_DECLARE_PTR(RefCounted)

inline void intrusive_ptr_add_ref(const RefCounted* r) noexcept
{
    r->addRef();
}

inline void intrusive_ptr_release(const RefCounted* r) noexcept
{
    r->removeRef();
}

/// The object `make()` makes (a new `T`), made once per thread and shared by whatever that thread
/// asks for it: for values that are never changed in place and are mostly made only to be
/// replaced. The thread lets go of it when it ends; whatever asks after that (a later thread-local
/// destructor) gets an object of its own.
template <typename T, typename Make> boost::intrusive_ptr<T> sharedPerThread(Make make)
{
    // Trivially destructible, so that it can still be asked once the releaser below has run.
    struct Held
    {
        T* object;
        bool released;
    };
    thread_local Held held{nullptr, false};
    if (held.object)
    {
        return held.object;
    }
    if (held.released)
    {
        return make();
    }
    held.object = make();
    held.object->addRef();
    struct Releaser
    {
        Held& held;
        ~Releaser()
        {
            T* object = held.object;
            held.object = nullptr;
            held.released = true;
            object->removeRef();
        }
    };
    thread_local Releaser releaser{held};
    static_cast<void>(releaser);
    return held.object;
}

} // namespace Zedra
