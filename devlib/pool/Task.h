// CTask: the work item of the task pool, a callable taking no argument and returning nothing.
//
// Move-only, so that a task may own what it works on (a shared reference to its owner, a
// buffer). A callable of up to InlineSize bytes that moves without throwing is kept inside
// the task; a larger one is kept on the heap. An empty task does nothing when called.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace vesk {

class CTask {
public:
    static constexpr std::size_t InlineSize = 48;

    CTask() noexcept = default;

    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, CTask> && std::is_invocable_v<std::decay_t<F>&>)
        CTask(F&& f) {  // NOLINT: converting, like std::function
        using Fn = std::decay_t<F>;
        if constexpr (_fitsInline<Fn>()) {
            ::new (static_cast<void*>(_storage)) Fn(std::forward<F>(f));
            _ops = &_inlineOps<Fn>;
        } else {
            ::new (static_cast<void*>(_storage)) Fn*(new Fn(std::forward<F>(f)));
            _ops = &_heapOps<Fn>;
        }
    }

    CTask(CTask&& other) noexcept { _takeFrom(other); }
    CTask& operator=(CTask&& other) noexcept {
        if (this != &other) {
            _reset();
            _takeFrom(other);
        }
        return *this;
    }
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;
    ~CTask() { _reset(); }

    explicit operator bool() const noexcept { return _ops != nullptr; }

    void operator()() {
        if (_ops)
            _ops->call(_storage);
    }

private:
    struct Ops {
        void (*call)(void*);
        void (*moveTo)(void* from, void* to) noexcept;  // leaves `from` destroyed
        void (*destroy)(void*) noexcept;
    };

    template <class Fn>
    static constexpr bool _fitsInline() {
        return sizeof(Fn) <= InlineSize && alignof(Fn) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<Fn>;
    }

    template <class Fn>
    static constexpr Ops _inlineOps{
        [](void* p) { (*static_cast<Fn*>(p))(); },
        [](void* from, void* to) noexcept {
            ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
            static_cast<Fn*>(from)->~Fn();
        },
        [](void* p) noexcept { static_cast<Fn*>(p)->~Fn(); },
    };

    template <class Fn>
    static constexpr Ops _heapOps{
        [](void* p) { (**static_cast<Fn**>(p))(); },
        [](void* from, void* to) noexcept { ::new (to) Fn*(*static_cast<Fn**>(from)); },
        [](void* p) noexcept { delete *static_cast<Fn**>(p); },
    };

    void _takeFrom(CTask& other) noexcept {
        if (other._ops) {
            other._ops->moveTo(other._storage, _storage);
            _ops = std::exchange(other._ops, nullptr);
        }
    }

    void _reset() noexcept {
        if (_ops)
            std::exchange(_ops, nullptr)->destroy(_storage);
    }

    alignas(std::max_align_t) unsigned char _storage[InlineSize];
    const Ops* _ops = nullptr;
};

}  // namespace vesk
