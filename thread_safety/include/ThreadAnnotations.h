// Clang's thread-safety attributes, so that the compiler checks which lock guards which member. Other
// compilers see nothing. The Clang build of `make test` turns every finding into an error.
#ifndef THREAD_SAFETY_THREAD_ANNOTATIONS_H
#define THREAD_SAFETY_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define BRIMOR_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define BRIMOR_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) BRIMOR_THREAD_ATTRIBUTE(capability(name))
// An object that holds a lock for its lifetime.
#define SCOPED_CAPABILITY BRIMOR_THREAD_ATTRIBUTE(scoped_lockable)
// The member is read and written only with the lock held (shared for reads).
#define GUARDED_BY(lock) BRIMOR_THREAD_ATTRIBUTE(guarded_by(lock))
// What the pointer points to is guarded by the lock.
#define PT_GUARDED_BY(lock) BRIMOR_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// The lock is taken after the other ones named.
#define ACQUIRED_AFTER(...) BRIMOR_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
// The caller holds the lock, exclusively or shared.
#define REQUIRES(...) BRIMOR_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) BRIMOR_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
// The function takes or lets go of the lock.
#define ACQUIRE(...) BRIMOR_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) BRIMOR_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) BRIMOR_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) BRIMOR_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) BRIMOR_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) BRIMOR_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the lock (the function takes it).
#define EXCLUDES(...) BRIMOR_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// The function returns a reference to the lock.
#define RETURN_CAPABILITY(x) BRIMOR_THREAD_ATTRIBUTE(lock_returned(x))
// For the rare function the analysis cannot follow; say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS BRIMOR_THREAD_ATTRIBUTE(no_thread_safety_analysis)

#endif
