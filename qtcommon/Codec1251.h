// Code page 1251: the installation's narrow texts (INI files, the user file, the maker
// libraries' names, LogDB texts) read and written through Qt's codec.
#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

class QTextCodec;

namespace vesk::qtcommon {

// Qt's "Windows-1251" codec; Qt keeps it for the life of the process.
QTextCodec* codec1251();

// Every byte is read, a zero byte too.
QString fromCp1251(std::string_view bytes);
QByteArray toCp1251(const QString& text);

}  // namespace vesk::qtcommon
