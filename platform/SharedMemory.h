#pragma once

// Named shared memory that several processes of one user map at the same time.
//
// Names are byte strings (code page 1251 on the installation's Windows side) and are
// turned into POSIX shared-memory names by sharedMemoryName(). Objects are created with
// mode 0600; an opener accepts only an object of its own user that nobody else can reach.
//
// A POSIX object outlives a crashed creator, a Windows one does not. To keep the Windows
// behaviour the creator holds the owner lock of platform/OwnerLock.h on the object for as
// long as it keeps it; open() refuses an object whose creator is gone (FailureKind::Gone) and
// removes it, create() reclaims such a stale object, and removeAbandoned() removes every one
// under a prefix.

#include "platform/OwnerLock.h"
#include "platform/ProcessPath.h"
#include "platform/Result.h"
#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::platform {

// The POSIX name ("/" followed by one path component) for a name's bytes, printable ASCII
// only. Bytes outside " " to "~", and "/", "%" and "~" themselves, are written as "%XX" (upper
// case hex); the other bytes stay as they are. When that is empty, "." or "..", or longer than
// a file name may be, the name becomes its first characters (at most 200, cutting no "%XX"), "~"
// and a 64-bit hash of the whole name's bytes as 16 hex digits.
std::string sharedMemoryName(std::string_view name);

// Failures: Exists (create(): a live creator already holds an object of that name), NotFound
// (open(): no object of that name), Gone (open(): the object's creator has ended without
// removing it), Access (open(): the object belongs to another user or others may reach it),
// BadSize (create(): size 0 or too large; open(): an empty object), Busy (open(): the object
// is held exclusively for over 2 s by a process that judges it abandoned), System for any other
// failure of the system, with its errno.
class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates a new zero-filled object of size bytes and maps all of it read-write; this
    // object becomes its creator. Fails with Exists while another live creator holds the name;
    // an object left by a creator that ended is reclaimed, also while another process is just
    // removing it.
    Result<> create(std::string_view name, std::size_t size);
    // Maps all of an existing object read-write.
    Result<> open(std::string_view name);
    // Unmaps and closes. A creator also removes the name, so the object ends once every
    // process that mapped it has closed it.
    void close();

    // Removes a name regardless of who created it (clean-up of tests and tools).
    static Result<> remove(std::string_view name);
    // Removes every object of this user whose name starts with `prefix` and whose creator has
    // ended without removing it; gives how many went. An object whose creator lives, or may
    // still be setting it up (empty, and made less than SetUpGraceSeconds ago), stays. The prefix
    // must be one that only names of this system's objects begin with; an empty one removes
    // nothing.
    static std::size_t removeAbandoned(std::string_view prefix);
    // How long an empty object without a holder is taken to be in the making.
    static constexpr int SetUpGraceSeconds = OwnerSetUpGraceSeconds;

    // For an object opened (not created) here: its creator has ended without removing it.
    // Nobody else's creation is disturbed by the look, but for an instant the object counts
    // as held.
    bool creatorGone() const;
    // Whether the object's name still leads to this object (nobody removed or replaced it).
    bool isStillNamed() const;
    // Maps the pages of the view's first `bytes` bytes (at most the whole view) here now, so
    // that no access to them takes a page fault (on some virtual machines one costs
    // microseconds). Pages never written before are made. Only a hint: where the system cannot,
    // pages are mapped at their first access as before.
    void populate(std::size_t bytes) const;

    bool isOpen() const { return m_data != nullptr; }
    bool isCreator() const { return m_creator; }
    void* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    void resetMembers();

    void* m_data = nullptr;
    std::size_t m_size = 0;
    UniqueFd m_fd;
    bool m_creator = false;
    ProcessId m_creatorPid = 0;
    std::string m_posixName;
};

}  // namespace vesk::platform
