// The one guard of the library's public operations: nothing an operation throws (allocation
// failure, or a host's provider that throws) crosses the interface; the operation answers with its
// failure result instead. The XML layer and the family model both run every public operation that
// can throw through it.
#pragma once

namespace partfam {

namespace detail {
// Failures the guards of this thread turned into failure results so far.
inline thread_local unsigned long t_guardedFailures = 0;
} // namespace detail

// How many failures the guards of this thread have absorbed. An operation built from guarded
// calls compares it before and after to learn that one of them failed, which their results alone
// cannot tell (a getter answers "absent" when it could not read).
inline unsigned long GuardedFailures() noexcept {
    return detail::t_guardedFailures;
}

// For a catch block of its own that turns a failure into a result, as a guard does.
inline void NoteGuardedFailure() noexcept {
    ++detail::t_guardedFailures;
}

// Runs one public operation; on any exception it answers with the fallback (converted to what
// the operation returns).
template <class Fallback, class Body> auto Guarded(Fallback fallback, Body&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        NoteGuardedFailure();
        return fallback;
    }
}

// The same for an operation without result: a failure leaves what the operation did so far.
template <class Body> void Guarded(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        NoteGuardedFailure();
    }
}

} // namespace partfam
