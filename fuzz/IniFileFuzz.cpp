// INI files: any bytes are read, then one key is written. Reading alone changes no byte; the
// written key reads back; no other key changes its value; and all of it holds again after
// the written bytes are read anew.
#include "peripherals/common/IniFile.h"
#include "qtcommon/Codec1251.h"

#include <QByteArray>
#include <QString>
#include <QTextCodec>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using vesk::IniFile;

struct Name {
    QString section;
    QString key;
};

// Section and key names found by a plain look at the text (not the parser's), at most 64.
std::vector<Name> namesIn(const QByteArray& bytes) {
    QTextCodec* const codec = vesk::qtcommon::codec1251();
    std::vector<Name> names;
    QString section;
    for (QByteArray line : bytes.split('\n')) {
        if (names.size() >= 64)
            break;
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            const int close = trimmed.indexOf(']');
            if (close > 0)
                section = codec->toUnicode(trimmed.mid(1, close - 1));
            continue;
        }
        const int eq = line.indexOf('=');
        if (eq > 0)
            names.push_back({section, codec->toUnicode(line.left(eq))});
    }
    names.push_back({QStringLiteral("Joy"), QStringLiteral("Enabled")});
    return names;
}

bool sameName(const Name& a, const Name& b) {
    return a.section.trimmed().compare(b.section.trimmed(), Qt::CaseInsensitive) == 0 &&
           a.key.trimmed().compare(b.key.trimmed(), Qt::CaseInsensitive) == 0;
}

std::vector<QString> valuesOf(const IniFile& ini, const std::vector<Name>& names) {
    std::vector<QString> values;
    for (const Name& n : names)
        values.push_back(ini.readString(n.section, n.key, QStringLiteral("\x01none")));
    return values;
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size - 2));
    const std::uint8_t pickByte = data[size - 2];
    const int value = static_cast<std::int8_t>(data[size - 1]) * 1009;

    IniFile ini = IniFile::fromBytes(input);
    if (ini.loadStatus() == IniFile::LoadStatus::Loaded)
        check(ini.bytes() == input && !ini.isModified());
    const std::vector<Name> names = namesIn(input);
    const std::vector<QString> before = valuesOf(ini, names);
    (void)ini.readInteger(names.front().section, names.front().key, 0);
    (void)ini.hasKey(names.back().section, names.back().key);

    const Name& pick = names[pickByte % names.size()];
    if (!ini.writeInteger(pick.section, pick.key, value))
        return 0;
    const QString written = QString::number(value);
    const auto expectValues = [&](const IniFile& file) {
        const std::vector<QString> after = valuesOf(file, names);
        for (std::size_t i = 0; i < names.size(); ++i)
            check(after[i] == (sameName(names[i], pick) ? written : before[i]));
    };
    expectValues(ini);
    expectValues(IniFile::fromBytes(ini.bytes()));
    return 0;
}
