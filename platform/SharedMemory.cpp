#include "platform/SharedMemory.h"

#include "platform/OwnerLock.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::platform {

namespace {

constexpr std::size_t MaxComponent = 255;  // NAME_MAX of the shared-memory file system
constexpr std::size_t KeptPrefix = 200;    // characters of a hashed name kept for readability
constexpr int CreateRetries = 8;
// A look at an abandoned object holds it exclusively for an instant; a creator waits it out
// in pauses, for up to the limit (the one who looks may be descheduled on a busy machine).
constexpr std::chrono::milliseconds ExclusiveLookPause{1};
constexpr std::chrono::milliseconds ExclusiveLookLimit{2000};
// Where the system keeps the objects as files (glibc's shm_open on Linux).
constexpr const char* ObjectFolder = "/dev/shm";

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Bytes that stand for themselves in a POSIX name; "%" starts an escape and "~" the hash.
bool keptAsIs(unsigned char c) {
    return c >= 0x20 && c < 0x7F && c != '/' && c != '%' && c != '~';
}

std::string escaped(std::string_view bytes) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (keptAsIs(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(Hex[c >> 4]);
            out.push_back(Hex[c & 15]);
        }
    }
    return out;
}

// The longest start of an escaped text of at most KeptPrefix characters that cuts no escape.
std::string_view keptStart(std::string_view text) {
    std::size_t cut = std::min(text.size(), KeptPrefix);
    for (std::size_t back = 1; back <= 2 && back <= cut; ++back) {
        if (text[cut - back] == '%') {
            cut -= back;
            break;
        }
    }
    return text.substr(0, cut);
}

// Whether the name still leads to the object open on fd (nobody removed or replaced it).
bool nameRefersTo(const std::string& posixName, int fd) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0)
        return false;
    UniqueFd probe(::shm_open(posixName.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (probe.get() < 0)
        return false;
    struct stat named {};
    if (::fstat(probe.get(), &named) != 0)
        return false;
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

// For an object on fd whose exclusive lock the caller holds: removes its name unless the name
// now leads elsewhere or the object may still be in the making. A creator makes the name
// before it takes its shared lock, and the object is empty until it has the lock.
bool removeAbandonedName(const std::string& posixName, int fd) {
    return !mayBeInTheMaking(fd) && nameRefersTo(posixName, fd) &&
           ::shm_unlink(posixName.c_str()) == 0;
}

// A failed step on the object `posixName`: the text names both; `code` is 0 where no system
// call failed.
Failure shmFailure(FailureKind kind, int code, std::string_view step, const std::string& posixName,
                   std::string_view why = {}) {
    Failure failure = systemFailure(std::string(step) + " " + posixName, code);
    failure.kind = kind;
    if (code == 0 || !why.empty())
        failure.text = std::string(step) + " " + posixName + ": " + std::string(why);
    return failure;
}

}  // namespace

std::string sharedMemoryName(std::string_view name) {
    const std::string text = escaped(name);
    std::string result = "/";
    if (!text.empty() && text != "." && text != ".." && text.size() <= MaxComponent) {
        result.append(text);
        return result;
    }
    result.append(keptStart(text));
    char hash[20];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a64(name)));
    result.append(hash);
    return result;
}

SharedMemory::~SharedMemory() {
    close();
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept {
    *this = std::move(other);
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        close();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_fd = std::move(other.m_fd);
        m_creator = std::exchange(other.m_creator, false);
        m_creatorPid = std::exchange(other.m_creatorPid, 0);
        m_posixName = std::move(other.m_posixName);
    }
    return *this;
}

Result<> SharedMemory::create(std::string_view name, std::size_t size) {
    close();
    const std::string posixName = sharedMemoryName(name);
    if (size == 0 || size > static_cast<std::size_t>(std::numeric_limits<off_t>::max()))
        return shmFailure(FailureKind::BadSize, 0, "create", posixName,
                          "size " + std::to_string(size) + " refused");
    const auto lookDeadline = std::chrono::steady_clock::now() + ExclusiveLookLimit;

    for (int attempt = 0; attempt < CreateRetries; ++attempt) {
        UniqueFd fd(::shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() >= 0) {
            // Until the shared lock is held the object looks abandoned, and a concurrent
            // create() may reclaim it; the name check below catches that.
            if (const int code = takeOwnerLock(fd.get()); code != 0)
                return shmFailure(FailureKind::System, code, "lock", posixName);
            if (!nameRefersTo(posixName, fd.get()))
                continue;
            int code = 0;
            if (::fchmod(fd.get(), 0600) != 0 ||
                ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
                code = errno;
            void* data = MAP_FAILED;
            if (code == 0) {
                data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
                if (data == MAP_FAILED)
                    code = errno;
            }
            if (code != 0) {
                ::shm_unlink(posixName.c_str());
                return shmFailure(
                    code == ENOSPC || code == ENOMEM ? FailureKind::BadSize : FailureKind::System,
                    code, "size", posixName);
            }
            m_data = data;
            m_size = size;
            m_fd = std::move(fd);
            m_creator = true;
            m_creatorPid = currentProcessId();
            m_posixName = posixName;
            return {};
        }
        if (errno != EEXIST)
            return shmFailure(errno == EACCES ? FailureKind::Access : FailureKind::System, errno,
                              "create", posixName);

        // The name is taken: by a live creator, or left behind by one that crashed.
        UniqueFd existing(::shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0));
        if (existing.get() < 0) {
            if (errno == ENOENT)
                continue;
            return shmFailure(errno == EACCES ? FailureKind::Exists : FailureKind::System, errno,
                              "create", posixName);
        }
        const OwnerLockLook look = lookAtOwnerLock(existing.get());
        switch (look.state) {
            case OwnerLockState::Held:
                return shmFailure(FailureKind::Exists, EEXIST, "create", posixName);
            case OwnerLockState::LookFailed:
                return shmFailure(FailureKind::System, look.error, "lock", posixName);
            case OwnerLockState::BeingTaken:
                // Somebody who found it abandoned removes it: that is waited out.
                if (std::chrono::steady_clock::now() < lookDeadline)
                    --attempt;
                std::this_thread::sleep_for(ExclusiveLookPause);
                continue;
            case OwnerLockState::Abandoned:
                break;
        }
        // Nobody holds it: reclaim the name, unless it was replaced meanwhile.
        if (nameRefersTo(posixName, existing.get()))
            ::shm_unlink(posixName.c_str());
    }
    return shmFailure(FailureKind::Exists, EEXIST, "create", posixName);
}

Result<> SharedMemory::open(std::string_view name) {
    close();
    const std::string posixName = sharedMemoryName(name);
    const auto lookDeadline = std::chrono::steady_clock::now() + ExclusiveLookLimit;
    for (;;) {
        UniqueFd fd(::shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0));
        if (fd.get() < 0) {
            const int code = errno;
            return shmFailure(code == ENOENT   ? FailureKind::NotFound
                              : code == EACCES ? FailureKind::Access
                                               : FailureKind::System,
                              code, "open", posixName);
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return shmFailure(FailureKind::System, errno, "stat", posixName);
        if (st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
            return shmFailure(FailureKind::Access, EPERM, "open", posixName,
                              "belongs to another user or is open to others");
        const OwnerLockLook look = lookAtOwnerLock(fd.get());
        if (look.state == OwnerLockState::Abandoned) {
            // Removed or made anew since it was opened (the one who found it abandoned is
            // done): the name is looked up again.
            if (!nameRefersTo(posixName, fd.get()) &&
                std::chrono::steady_clock::now() < lookDeadline)
                continue;
            removeAbandonedName(posixName, fd.get());
            return shmFailure(FailureKind::Gone, ENOENT, "open", posixName,
                              "its creator has ended");
        }
        if (look.state == OwnerLockState::LookFailed)
            return shmFailure(FailureKind::System, look.error, "lock", posixName);
        // Somebody who found it abandoned is removing it: that one is not mapped; the look is
        // waited out.
        if (look.state == OwnerLockState::BeingTaken) {
            if (std::chrono::steady_clock::now() >= lookDeadline)
                return shmFailure(FailureKind::Busy, EWOULDBLOCK, "open", posixName,
                                  "held exclusively by another process");
            std::this_thread::sleep_for(ExclusiveLookPause);
            continue;
        }
        if (st.st_size <= 0)
            return shmFailure(FailureKind::BadSize, 0, "open", posixName, "the object is empty");
        const auto size = static_cast<std::size_t>(st.st_size);
        void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (data == MAP_FAILED)
            return shmFailure(FailureKind::System, errno, "map", posixName);
        m_data = data;
        m_size = size;
        m_fd = std::move(fd);
        m_creator = false;
        m_posixName = posixName;
        return {};
    }
}

void SharedMemory::close() {
    if (m_data != nullptr)
        ::munmap(m_data, m_size);
    // Nobody else may remove the name while our shared lock stands, but check anyway:
    // removing another creator's object would cut its readers off.
    // A child forked from the creator inherits the object, not the ownership of its name.
    if (m_fd.valid() && m_creator && m_creatorPid == currentProcessId() &&
        nameRefersTo(m_posixName, m_fd.get()))
        ::shm_unlink(m_posixName.c_str());
    m_fd.reset();
    resetMembers();
}

bool SharedMemory::creatorGone() const {
    if (!m_fd.valid() || m_creator)
        return false;
    if (lookAtOwnerLock(m_fd.get()).state != OwnerLockState::Abandoned)
        return false;
    flockRetry(m_fd.get(), LOCK_UN);
    return true;
}

bool SharedMemory::isStillNamed() const {
    return m_fd.valid() && nameRefersTo(m_posixName, m_fd.get());
}

void SharedMemory::populate(std::size_t bytes) const {
#ifdef MADV_POPULATE_WRITE
    if (m_data != nullptr && bytes != 0)  // before Linux 5.14: EINVAL, and nothing happens
        (void)::madvise(m_data, std::min(bytes, m_size), MADV_POPULATE_WRITE);
#else
    (void)bytes;
#endif
}

std::size_t SharedMemory::removeAbandoned(std::string_view prefix) {
    if (prefix.empty())
        return 0;
    // Hashed names keep only their start; a prefix is compared as far as that start goes.
    const std::string wanted(keptStart(escaped(prefix)));
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(ObjectFolder), &::closedir);
    if (!folder)
        return 0;
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view file(entry->d_name);
        if (file.substr(0, wanted.size()) != wanted)
            continue;
        // Built by appending: GCC 12 warns (-Wrestrict, wrongly) about "/" + std::string.
        std::string posixName(1, '/');
        posixName.append(file);
        candidates.push_back(std::move(posixName));
    }
    std::size_t removed = 0;
    for (const std::string& posixName : candidates) {
        UniqueFd fd(::shm_open(posixName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
        if (fd.get() < 0)
            continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (lookAtOwnerLock(fd.get()).state != OwnerLockState::Abandoned)
            continue;
        if (removeAbandonedName(posixName, fd.get()))
            ++removed;
    }
    return removed;
}

Result<> SharedMemory::remove(std::string_view name) {
    const std::string posixName = sharedMemoryName(name);
    if (::shm_unlink(posixName.c_str()) != 0)
        return shmFailure(errno == ENOENT ? FailureKind::NotFound : FailureKind::System, errno,
                          "remove", posixName);
    return {};
}

void SharedMemory::resetMembers() {
    m_data = nullptr;
    m_size = 0;
    m_fd.reset();
    m_creator = false;
    m_creatorPid = 0;
    m_posixName.clear();
}

}  // namespace vesk::platform
