/*
 * Tests a folder by using it, first asking its status and then opening a listing, and words the
 * first failure in Russian for the user. An empty string means both steps worked.
 */
#include "platform/FolderAccess.h"

#include <system_error>

namespace vesk::platform {

namespace {

std::string because(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory)
        return "такой папки нет";
    if (ec == std::errc::not_a_directory)
        return "на пути к ней вместо папки стоит файл";
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return "нет доступа к ней или к одной из папок над ней";
    if (ec == std::errc::filename_too_long)
        return "путь длиннее, чем допускает система";
    if (ec == std::errc::too_many_symbolic_link_levels)
        return "на пути к ней ссылки замкнуты в круг";
    return "системная ошибка " + std::to_string(ec.value());
}

}  // namespace

std::string folderProblem(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (ec)
        return because(ec);
    if (!fs::is_directory(status))
        return "это не папка, а файл";
    // Listing it needs the rights that reading the files in it needs.
    const fs::directory_iterator list(folder, ec);
    // Status can succeed on a folder that lacks read permission, since it needs rights only on the
    // folders above; opening the listing brings that out.
    if (ec)
        return because(ec);
    return {};
}

}  // namespace vesk::platform
