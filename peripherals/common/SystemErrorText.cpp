/*
 * Translates an errno value into Russian text by a linear search of a fixed table, with a numbered
 * fallback for values outside it. For example, EACCES matches permission_denied and gives
 * "отказано в доступе".
 */
#include "peripherals/common/SystemErrorText.h"

#include <system_error>

namespace vesk {

namespace {

// The code is a portable std::errc name, so the table needs no raw errno numbers; the text is a
// string literal that lives as long as the program.
struct ErrorText {
    std::errc code;
    const char* text;
};

// The errors a file or a device node of these tools can meet.
constexpr ErrorText kErrorTexts[] = {
    {std::errc::permission_denied, "отказано в доступе"},
    {std::errc::operation_not_permitted, "операция не разрешена"},
    {std::errc::no_such_file_or_directory, "нет такого файла или папки"},
    {std::errc::not_a_directory, "часть пути не является папкой"},
    {std::errc::is_a_directory, "это папка, а не файл"},
    {std::errc::read_only_file_system, "файловая система доступна только для чтения"},
    {std::errc::no_space_on_device, "на диске нет места"},
    {std::errc::file_too_large, "превышен допустимый размер файла"},
    {std::errc::io_error, "ошибка ввода-вывода"},
    {std::errc::too_many_files_open, "открыто слишком много файлов"},
    {std::errc::too_many_files_open_in_system, "в системе открыто слишком много файлов"},
    {std::errc::filename_too_long, "слишком длинное имя файла"},
    {std::errc::too_many_symbolic_link_levels, "слишком много символических ссылок в пути"},
    {std::errc::device_or_resource_busy, "устройство или ресурс занят"},
    {std::errc::text_file_busy, "файл занят"},
    {std::errc::no_such_device, "нет такого устройства"},
    {std::errc::no_such_device_or_address, "нет такого устройства или адреса"},
    {std::errc::not_enough_memory, "недостаточно памяти"},
    {std::errc::file_exists, "файл уже существует"},
    {std::errc::cross_device_link, "файлы находятся на разных дисках"},
    {std::errc::resource_unavailable_try_again, "ресурс временно недоступен"},
    {std::errc::invalid_argument, "недопустимый аргумент"},
};

}  // namespace

std::string systemErrorText(int error) {
    // std::errc values belong to the generic category too, so the comparison below comes down to
    // equal numbers. Another category here would make every row fail to match.
    const std::error_condition condition(error, std::generic_category());
    for (const ErrorText& e : kErrorTexts) {
        if (condition == e.code)
            return e.text;
    }
    // The number is kept in the text so that an unlisted error can still be identified; 0 is not
    // in the table and ends up here as well.
    return "системная ошибка " + std::to_string(error);
}

}  // namespace vesk
