#include "peripherals/common/IniFile.h"

#include "peripherals/common/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

namespace vesk {

namespace {

// INI files of the installation are a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

QTextCodec* codec1251() {
    static QTextCodec* const codec = QTextCodec::codecForName("Windows-1251");
    return codec;
}

QString decode(const QByteArray& bytes) {
    return codec1251()->toUnicode(bytes);
}

QByteArray encode(const QString& text) {
    return codec1251()->fromUnicode(text);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool hasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

}  // namespace

IniFile::IniFile(const QString& path) : m_path(path) {
    QFile file(path);
    if (!file.exists()) {
        m_status = LoadStatus::Missing;
    } else if (!file.open(QIODevice::ReadOnly)) {
        m_status = LoadStatus::Unreadable;
        m_error = file.errorString();
    } else if (file.size() > kMaxFileSize) {
        m_status = LoadStatus::Unreadable;
        m_error = QStringLiteral("file too large");
    } else {
        m_loaded = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            m_status = LoadStatus::Unreadable;
            m_error = file.errorString();
            m_loaded.clear();
        } else {
            m_status = LoadStatus::Loaded;
        }
    }
    m_data = m_loaded;
    parseLines();
}

void IniFile::parseLines() {
    m_lines.clear();
    const int size = m_data.size();
    int pos = 0;
    while (pos < size) {
        Line line;
        line.start = pos;
        const int lf = m_data.indexOf('\n', pos);
        if (lf < 0) {
            line.end = size;
            line.next = size;
        } else {
            line.end = (lf > pos && m_data[lf - 1] == '\r') ? lf - 1 : lf;
            line.next = lf + 1;
        }
        m_lines.push_back(line);
        pos = line.next;
    }
}

std::optional<QString> IniFile::sectionName(const Line& line) const {
    int b = line.start;
    while (b < line.end && isBlank(m_data[b]))
        ++b;
    if (b == line.end || m_data[b] != '[')
        return std::nullopt;
    const int close = m_data.indexOf(']', b + 1);
    if (close < 0 || close >= line.end)
        return std::nullopt;
    return decode(m_data.mid(b + 1, close - b - 1)).trimmed();
}

std::optional<QString> IniFile::keyName(const Line& line) const {
    int b = line.start;
    while (b < line.end && isBlank(m_data[b]))
        ++b;
    if (b == line.end || m_data[b] == ';' || m_data[b] == '[')
        return std::nullopt;
    const int eq = m_data.indexOf('=', b);
    if (eq < 0 || eq >= line.end)
        return std::nullopt;
    const QString name = decode(m_data.mid(b, eq - b)).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

bool IniFile::findSection(const QString& section, int& header, int& endLine) const {
    const int count = static_cast<int>(m_lines.size());
    for (int i = 0; i < count; ++i) {
        const auto name = sectionName(m_lines[i]);
        if (!name || name->compare(section.trimmed(), Qt::CaseInsensitive) != 0)
            continue;
        header = i;
        endLine = i + 1;
        while (endLine < count && !sectionName(m_lines[endLine]))
            ++endLine;
        return true;
    }
    return false;
}

std::optional<IniFile::KeyLine> IniFile::findKey(const QString& section, const QString& key) const {
    int header = 0;
    int endLine = 0;
    if (!findSection(section, header, endLine))
        return std::nullopt;
    for (int i = header + 1; i < endLine; ++i) {
        const Line& line = m_lines[i];
        const auto name = keyName(line);
        if (!name || name->compare(key.trimmed(), Qt::CaseInsensitive) != 0)
            continue;
        KeyLine found;
        found.line = i;
        int b = m_data.indexOf('=', line.start) + 1;
        while (b < line.end && isBlank(m_data[b]))
            ++b;
        int e = line.end;
        while (e > b && isBlank(m_data[e - 1]))
            --e;
        if (b == line.end)  // empty value: a new one goes right after "="
            b = e = m_data.indexOf('=', line.start) + 1;
        found.valueStart = b;
        found.valueEnd = e;
        return found;
    }
    return std::nullopt;
}

bool IniFile::hasKey(const QString& section, const QString& key) const {
    return findKey(section, key).has_value();
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
    const auto found = findKey(section, key);
    if (!found)
        return defaultValue;
    QByteArray value = m_data.mid(found->valueStart, found->valueEnd - found->valueStart);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return decode(value);
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const {
    const auto found = findKey(section, key);
    if (!found)
        return defaultValue;
    const QByteArray text = m_data.mid(found->valueStart, found->valueEnd - found->valueStart);
    // toInt() would also take blanks inside; only a sign and digits are a number here.
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (i == 0 && (c == '-' || c == '+') && text.size() > 1)))
            return defaultValue;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

bool IniFile::readBool(const QString& section, const QString& key, bool defaultValue) const {
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

QByteArray IniFile::lineEnd() const {
    const int lf = m_data.indexOf('\n');
    if (lf < 0 || (lf > 0 && m_data[lf - 1] == '\r'))
        return QByteArrayLiteral("\r\n");
    return QByteArrayLiteral("\n");
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    const QString sectionT = section.trimmed();
    const QString keyT = key.trimmed();
    if (sectionT.isEmpty() || keyT.isEmpty() || hasLineBreak(section) || hasLineBreak(key) ||
        hasLineBreak(value) || sectionT.contains(QLatin1Char(']')) ||
        keyT.contains(QLatin1Char('=')) || keyT.startsWith(QLatin1Char(';')) ||
        keyT.startsWith(QLatin1Char('[')))
        return false;
    // A name that 1251 cannot hold would come back as another name.
    if (decode(encode(sectionT)) != sectionT || decode(encode(keyT)) != keyT)
        return false;
    const QByteArray valueBytes = encode(value);

    if (const auto found = findKey(sectionT, keyT)) {
        m_data.replace(found->valueStart, found->valueEnd - found->valueStart, valueBytes);
        parseLines();
        return true;
    }

    const QByteArray eol = lineEnd();
    const QByteArray entry = encode(keyT) + '=' + valueBytes;
    int header = 0;
    int endLine = 0;
    if (findSection(sectionT, header, endLine)) {
        int after = header;
        for (int i = header + 1; i < endLine; ++i) {
            if (keyName(m_lines[i]))
                after = i;
        }
        const Line& line = m_lines[after];
        if (line.next == line.end)  // the last line of the file has no line end
            m_data.insert(line.next, eol + entry);
        else
            m_data.insert(line.next, entry + eol);
    } else {
        if (!m_data.isEmpty() && !m_data.endsWith('\n'))
            m_data.append(eol);
        m_data.append('[' + encode(sectionT) + ']' + eol + entry + eol);
    }
    parseLines();
    return true;
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value) {
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value) {
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::save() {
    m_error.clear();
    if (m_status == LoadStatus::Unreadable) {
        m_error = QStringLiteral("the file could not be read, so it is not replaced");
        return false;
    }
    if (m_status == LoadStatus::Loaded && !isModified())
        return true;
    if (!writeFileAtomically(m_path, m_data, &m_error))
        return false;
    m_loaded = m_data;
    m_status = LoadStatus::Loaded;
    return true;
}

}  // namespace vesk
