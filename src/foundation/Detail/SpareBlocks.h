#pragma once

#include <cstddef>
#include <new>

namespace Zedra::Detail
{

/// Blocks of `sizeof(Owner)` that the thread freed last, handed out again before the allocator is
/// asked: for small objects made and released many times per read, whose malloc and free would
/// cost more than their work. `Owner` declares its `operator new` and `operator delete` on
/// `take` and `give`. The blocks go back to the allocator when the thread ends.
template <typename Owner, std::size_t capacity = 64> class SpareBlocks
{
public:
    static void* take(std::size_t size)
    {
        State& state = threadState();
        if (keepBlocks && size == sizeof(Owner) && state.count)
        {
            return state.blocks[--state.count];
        }
        return ::operator new(size);
    }

    static void give(void* block, std::size_t size) noexcept
    {
        State& state = threadState();
        if (keepBlocks && size == sizeof(Owner) && !state.closed && state.count < capacity &&
            (state.released || (state.released = armRelease())))
        {
            state.blocks[state.count++] = block;
            return;
        }
        ::operator delete(block);
    }

private:
    // Trivially destructible, so that it can still be asked after `Release` has run at the
    // thread's end (objects may be released by later thread-local destructors): then it keeps
    // nothing more.
    struct State
    {
        void* blocks[capacity];
        std::size_t count;
        // Whether `Release` is there to return the blocks at the thread's end.
        bool released;
        bool closed;
    };

    struct Release
    {
        bool armed = true;
        ~Release()
        {
            State& state = t_state;
            state.closed = true;
            while (state.count)
            {
                ::operator delete(state.blocks[--state.count]);
            }
        }
    };

    // Reaching a thread-local of a shared library costs a call, which the compiler would otherwise
    // make again at each use rather than keep the address.
    static State& threadState() noexcept
    {
        State* state = &t_state;
#if defined(__GNUC__)
        asm("" : "+r"(state));
#endif
        return *state;
    }

    // Out of line, as it reaches another thread-local, at a call of its own: made once per thread.
    [[gnu::noinline]] static bool armRelease()
    {
        return t_release.armed;
    }

    // Sanitising builds allocate every block, so that a use after release is still caught and the
    // race detector sees each object's memory start afresh.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr bool keepBlocks = false;
#else
    static constexpr bool keepBlocks = true;
#endif

    static thread_local State t_state;
    static thread_local Release t_release;
};

template <typename Owner, std::size_t capacity>
thread_local typename SpareBlocks<Owner, capacity>::State SpareBlocks<Owner, capacity>::t_state{};

template <typename Owner, std::size_t capacity>
thread_local typename SpareBlocks<Owner, capacity>::Release SpareBlocks<Owner, capacity>::t_release;

} // namespace Zedra::Detail
