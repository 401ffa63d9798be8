#include "devlib/logdb/PrivateCopies.h"

#include <system_error>
#include <utility>

namespace vesk::logdb {

namespace {

std::filesystem::path absolutePath(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(file, error);
    return error ? file.lexically_normal() : path.lexically_normal();
}

}  // namespace

std::filesystem::path walFileOf(const std::filesystem::path& file) {
    std::filesystem::path wal = file;
    wal += "-wal";
    return wal;
}

CPrivateCopy::CPrivateCopy(Made, platform::PrivateFolder folder, std::filesystem::path file,
                           const platform::FileStamp& original,
                           const platform::FileStamp& originalWal)
    : _folder(std::move(folder)),
      _file(std::move(file)),
      _original(original),
      _originalWal(originalWal) {}

std::shared_ptr<const CPrivateCopy> CPrivateCopy::make(const std::filesystem::path& file) {
    // Taken before the copy: a change while it is made shows as a changed file next time.
    const auto original = platform::fileStamp(file);
    const auto originalWal = platform::fileStamp(walFileOf(file));
    if (!original || !originalWal)
        return nullptr;
    auto folder = platform::PrivateFolder::make(PrivateCopyPrefix);
    if (!folder)
        return nullptr;
    const std::filesystem::path copy = folder.value().path() / file.filename();
    std::error_code error;
    // The "-wal" first: frames it gains meanwhile are only moved into the file later.
    std::filesystem::copy_file(walFileOf(file), walFileOf(copy), error);
    if (!error)
        std::filesystem::copy_file(file, copy, error);
    if (error)
        return nullptr;  // the folder goes with what was copied
    // The copies are ours whatever the modes of the originals; SQLite makes the "-shm"
    // beside them with the file's mode.
    for (const auto& f : {copy, walFileOf(copy)})
        std::filesystem::permissions(
            f, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    return std::make_shared<const CPrivateCopy>(Made{}, std::move(folder).value(), copy, *original,
                                                *originalWal);
}

bool CPrivateCopy::isCopyOf(const std::filesystem::path& original) const {
    return platform::fileStamp(original) == _original &&
           platform::fileStamp(walFileOf(original)) == _originalWal;
}

std::shared_ptr<const CPrivateCopy> CPrivateCopies::copyOf(const std::filesystem::path& file) {
    const std::filesystem::path key = absolutePath(file);
    if (const auto it = _copies.find(key); it != _copies.end()) {
        if (it->second->isCopyOf(file))
            return it->second;
        // Changed since: the old copy goes once its last reader has closed it.
        _copies.erase(it);
    }
    std::shared_ptr<const CPrivateCopy> copy = CPrivateCopy::make(file);
    if (copy)
        _copies.emplace(key, copy);
    return copy;
}

std::size_t CPrivateCopies::removeLeftovers() {
    return platform::PrivateFolder::removeAbandoned(PrivateCopyPrefix);
}

}  // namespace vesk::logdb
