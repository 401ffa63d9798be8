// Private copies of day files that are read where nothing can be written beside them while a
// "-wal" with frames lies beside them (LogDBReader.h): the file and its "-wal" copied into a
// private folder of their own (platform/PrivateFolder.h), read the normal way, and removed
// with the folder when the last reader of the copy has gone.
//
// A copy is made once per file for as long as the file and its "-wal" stay exactly as they
// were when they were copied (platform/FileStamp.h): a day file of 48 MB read six times to
// open a module tab is copied once, not six times. A file or "-wal" changed since is copied
// afresh; readers of the older copy keep it until they close.
//
// The folders begin with PrivateCopyPrefix. Those of a reader that was killed stay behind
// until removeLeftovers() runs, which a viewer does when it starts (and every new copy does).
#pragma once

#include "platform/FileStamp.h"
#include "platform/PrivateFolder.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>

namespace vesk::logdb {

// The start of the name of every private folder of a copy.
inline constexpr std::string_view PrivateCopyPrefix = "vesk-logdb-";

// The "-wal" file beside a WAL database.
std::filesystem::path walFileOf(const std::filesystem::path& file);

// One file and its "-wal" copied into a private folder, removed with the last owner.
class CPrivateCopy {
    struct Made {
        explicit Made() = default;
    };

public:
    // Copies `file` and its "-wal" as they are now; null when either is missing or no copy can
    // be made (then nothing of it is left).
    static std::shared_ptr<const CPrivateCopy> make(const std::filesystem::path& file);

    // The copy of the file; the copy of its "-wal" lies beside it.
    const std::filesystem::path& file() const { return _file; }
    // Whether `original` and its "-wal" are still exactly as they were when they were copied.
    bool isCopyOf(const std::filesystem::path& original) const;

    // For make() alone.
    CPrivateCopy(Made, platform::PrivateFolder folder, std::filesystem::path file,
                 const platform::FileStamp& original, const platform::FileStamp& originalWal);

private:
    platform::PrivateFolder _folder;
    std::filesystem::path _file;
    platform::FileStamp _original;     // of the file, taken before it was copied
    platform::FileStamp _originalWal;  // of its "-wal", likewise
};

// The copies one process has made, one per file, made again only when the file or its "-wal"
// changed. For one thread at a time.
class CPrivateCopies {
public:
    // A copy of `file` and its "-wal" as they are now: the one made before while both are
    // unchanged, else a new one that replaces it here. Null when no copy can be made.
    std::shared_ptr<const CPrivateCopy> copyOf(const std::filesystem::path& file);

    // Removes the private folders of copies whose reader ended without removing them (a
    // viewer that was killed); gives how many went. Those of live readers stay.
    static std::size_t removeLeftovers();

private:
    // By the file's absolute path.
    std::map<std::filesystem::path, std::shared_ptr<const CPrivateCopy>> _copies;
};

}  // namespace vesk::logdb
