#include "peripherals/common/IniFile.h"

#include "peripherals/common/AtomicFile.h"
#include "peripherals/common/FileErrors.h"
#include "qtcommon/Codec1251.h"

#include <QTextCodec>

#include <algorithm>

namespace vesk {

namespace {

const QByteArray kUtf8Mark("\xEF\xBB\xBF");

QTextCodec* codecUtf8() {
    static QTextCodec* const codec = QTextCodec::codecForName("UTF-8");
    return codec;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A line break would split the line; a zero ends the text for the installation's programs,
// and in a name it can make the file's first bytes look like UTF-16.
bool hasLineBreakOrZero(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
           text.contains(QChar(0));
}

// With its mark, or without: the first two characters are ASCII text, each with a zero
// byte. The first may also be a tab or a line end (a blank first line), the second a tab
// or the LF of a CR LF. Nothing else is taken for text: a write adds no zero byte, and a
// line end that it adds to a file of fewer than four bytes (zero, X, zero) must not make the
// written file look like UTF-16.
bool looksLikeUtf16(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return true;
    if (bytes.size() < 4)
        return false;
    const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
    const auto firstText = [&](char c) {
        return printable(c) || c == '\t' || c == '\r' || c == '\n';
    };
    const auto secondText = [&](char first, char c) {
        return printable(c) || c == '\t' || (first == '\r' && c == '\n');
    };
    const auto text = [&](char first, char second) {
        return firstText(first) && secondText(first, second);
    };
    return (bytes[1] == 0 && bytes[3] == 0 && text(bytes[0], bytes[2])) ||
           (bytes[0] == 0 && bytes[2] == 0 && text(bytes[1], bytes[3]));
}

QString folded(const QString& name) {
    return name.trimmed().toCaseFolded();
}

// Byte span of a key line's value: after the first "=", blanks around it excluded. An
// empty value is the empty span right after "=", where a new one goes.
std::pair<int, int> valueSpan(const QByteArray& text) {
    const int eq = text.indexOf('=');
    int b = eq + 1;
    while (b < text.size() && isBlank(text[b]))
        ++b;
    int e = text.size();
    while (e > b && isBlank(text[e - 1]))
        --e;
    if (b == text.size())
        b = e = eq + 1;
    return {b, e};
}

}  // namespace

IniFile::IniFile(const QString& path) : m_path(path) {
    const FileBytes file = readFileBytes(path, kMaxFileSize);
    switch (file.status) {
        case FileBytes::Status::Missing:
            parse({});
            m_status = LoadStatus::Missing;
            break;
        case FileBytes::Status::Failed:
            parse({});
            m_status = LoadStatus::Unreadable;
            m_error = m_readError = file.error;
            break;
        case FileBytes::Status::Read:
            parse(file.bytes);
            break;
    }
}

IniFile IniFile::fromBytes(const QByteArray& bytes, const QString& path) {
    IniFile ini;
    ini.m_path = path;
    if (bytes.size() > kMaxFileSize) {
        ini.parse({});
        ini.m_status = LoadStatus::Unreadable;
        ini.m_error = ini.m_readError =
            QStringLiteral("файл слишком велик (%1 байт, допустимо не более %2)")
                .arg(bytes.size())
                .arg(kMaxFileSize);
    } else {
        ini.parse(bytes);
    }
    return ini;
}

void IniFile::parse(const QByteArray& bytes) {
    m_status = LoadStatus::Loaded;
    m_codec = qtcommon::codec1251();
    if (looksLikeUtf16(bytes)) {
        m_status = LoadStatus::Unreadable;
        m_error = m_readError = QStringLiteral(
            "файл записан в кодировке UTF-16, а программа читает и изменяет только файлы в "
            "кодировке Windows-1251 (или UTF-8 с меткой порядка байтов)");
        return;
    }
    m_loaded = bytes;
    int pos = 0;
    if (bytes.startsWith(kUtf8Mark)) {
        m_mark = kUtf8Mark;
        m_codec = codecUtf8();
        pos = m_mark.size();
    }
    const int firstLf = bytes.indexOf('\n', pos);
    m_newLineEnd = (firstLf > pos && bytes[firstLf - 1] != '\r') ? LineEnd::Lf : LineEnd::CrLf;

    const int size = bytes.size();
    while (pos < size) {
        Line line;
        const int lf = bytes.indexOf('\n', pos);
        int end = 0;
        if (lf >= 0) {
            const bool cr = lf > pos && bytes[lf - 1] == '\r';
            end = cr ? lf - 1 : lf;
            line.end = cr ? LineEnd::CrLf : LineEnd::Lf;
            line.text = bytes.mid(pos, end - pos);
            pos = lf + 1;
        } else {
            // A lone CR ends the file's last line, as CR LF would.
            const bool cr = bytes[size - 1] == '\r';
            end = cr ? size - 1 : size;
            line.end = cr ? LineEnd::Cr : LineEnd::None;
            line.text = bytes.mid(pos, end - pos);
            pos = size;
        }
        addLine(std::move(line));
    }
}

void IniFile::addLine(Line line) {
    if (const auto name = sectionName(line.text)) {
        const QString key = folded(*name);
        if (!m_sectionIndex.contains(key))
            m_sectionIndex.insert(key, static_cast<int>(m_sections.size()));
        Section section;
        section.lines.push_back(std::move(line));
        m_sections.push_back(std::move(section));
        return;
    }
    if (m_sections.empty()) {
        m_preamble.push_back(std::move(line));
        return;
    }
    Section& section = m_sections.back();
    const int index = static_cast<int>(section.lines.size());
    if (const auto key = keyName(line.text)) {
        const QString name = folded(*key);
        if (!section.keys.contains(name))
            section.keys.insert(name, index);
        section.lastKeyLine = index;
    }
    section.lines.push_back(std::move(line));
}

std::optional<QString> IniFile::sectionName(const QByteArray& text) const {
    int b = 0;
    while (b < text.size() && isBlank(text[b]))
        ++b;
    if (b == text.size() || text[b] != '[')
        return std::nullopt;
    const int close = text.indexOf(']', b + 1);
    if (close < 0)
        return std::nullopt;
    return decode(text.mid(b + 1, close - b - 1)).trimmed();
}

std::optional<QString> IniFile::keyName(const QByteArray& text) const {
    int b = 0;
    while (b < text.size() && isBlank(text[b]))
        ++b;
    if (b == text.size() || text[b] == ';' || text[b] == '[')
        return std::nullopt;
    const int eq = text.indexOf('=', b);
    if (eq < 0)
        return std::nullopt;
    const QString name = decode(text.mid(b, eq - b)).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

const IniFile::Section* IniFile::findSection(const QString& section) const {
    const auto it = m_sectionIndex.constFind(folded(section));
    return it == m_sectionIndex.constEnd() ? nullptr : &m_sections[*it];
}

IniFile::Section* IniFile::findSection(const QString& section) {
    return const_cast<Section*>(std::as_const(*this).findSection(section));
}

std::optional<IniFile::Found> IniFile::findKey(const QString& section, const QString& key) const {
    const Section* found = findSection(section);
    if (found == nullptr)
        return std::nullopt;
    const auto it = found->keys.constFind(folded(key));
    if (it == found->keys.constEnd())
        return std::nullopt;
    const Line& line = found->lines[*it];
    const auto [b, e] = valueSpan(line.text);
    return Found{&line, b, e};
}

bool IniFile::hasKey(const QString& section, const QString& key) const {
    return findKey(section, key).has_value();
}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
    const auto found = findKey(section, key);
    if (!found)
        return defaultValue;
    const QByteArray value =
        found->line->text.mid(found->valueStart, found->valueEnd - found->valueStart);
    const char first = value.isEmpty() ? '\0' : value.at(0);
    if (value.size() >= 2 && (first == '"' || first == '\'') && value.at(value.size() - 1) == first)
        return decode(value.mid(1, value.size() - 2));
    return decode(value);
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const {
    const auto found = findKey(section, key);
    if (!found)
        return defaultValue;
    const QByteArray text =
        found->line->text.mid(found->valueStart, found->valueEnd - found->valueStart);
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

IniFile::Line* IniFile::lastLine() {
    if (!m_sections.empty())
        return &m_sections.back().lines.back();
    return m_preamble.empty() ? nullptr : &m_preamble.back();
}

void IniFile::endLine(Line& line) const {
    if (line.end == LineEnd::None)
        line.end = m_newLineEnd;
    else if (line.end == LineEnd::Cr)
        line.end = LineEnd::CrLf;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    const QString sectionT = section.trimmed();
    const QString keyT = key.trimmed();
    if (sectionT.isEmpty() || keyT.isEmpty() || hasLineBreakOrZero(section) ||
        hasLineBreakOrZero(key) || hasLineBreakOrZero(value) ||
        sectionT.contains(QLatin1Char(']')) || keyT.contains(QLatin1Char('=')) ||
        keyT.startsWith(QLatin1Char(';')) || keyT.startsWith(QLatin1Char('[')))
        return false;
    // A name that the file's encoding cannot hold would come back as another name.
    if (decode(encode(sectionT)) != sectionT || decode(encode(keyT)) != keyT)
        return false;
    const QByteArray valueBytes = encode(value);
    const QString keyFolded = folded(keyT);
    Line entry{encode(keyT) + '=' + valueBytes, m_newLineEnd};

    if (Section* found = findSection(sectionT)) {
        if (const auto it = found->keys.constFind(keyFolded); it != found->keys.constEnd()) {
            Line& line = found->lines[*it];
            const auto [b, e] = valueSpan(line.text);
            line.text.replace(b, e - b, valueBytes);
            return true;
        }
        // After the section's last key; no key line follows it, so no index moves.
        const int after = found->lastKeyLine;
        Line& previous = found->lines[after];
        if (previous.end == LineEnd::None) {
            // The file ended without a line end; it still does.
            previous.end = m_newLineEnd;
            entry.end = LineEnd::None;
        }
        endLine(previous);
        found->lines.insert(found->lines.begin() + after + 1, std::move(entry));
        found->keys.insert(keyFolded, after + 1);
        found->lastKeyLine = after + 1;
        return true;
    }

    if (Line* last = lastLine())
        endLine(*last);
    Section added;
    added.lines.push_back(Line{'[' + encode(sectionT) + ']', m_newLineEnd});
    added.lines.push_back(std::move(entry));
    added.keys.insert(keyFolded, 1);
    added.lastKeyLine = 1;
    m_sectionIndex.insert(folded(sectionT), static_cast<int>(m_sections.size()));
    m_sections.push_back(std::move(added));
    return true;
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value) {
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value) {
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray IniFile::bytes() const {
    QByteArray out = m_mark;
    const auto append = [&out](const Line& line) {
        out += line.text;
        switch (line.end) {
            case LineEnd::None:
                break;
            case LineEnd::Lf:
                out += '\n';
                break;
            case LineEnd::CrLf:
                out += "\r\n";
                break;
            case LineEnd::Cr:
                out += '\r';
                break;
        }
    };
    for (const Line& line : m_preamble)
        append(line);
    for (const Section& section : m_sections) {
        for (const Line& line : section.lines)
            append(line);
    }
    return out;
}

bool IniFile::save() {
    m_error.clear();
    if (m_status == LoadStatus::Unreadable) {
        m_error = QStringLiteral("файл не был прочитан (%1), поэтому он не перезаписывается")
                      .arg(m_readError);
        return false;
    }
    if (m_path.isEmpty()) {
        m_error = QStringLiteral("не указано имя файла");
        return false;
    }
    if (m_status == LoadStatus::Loaded && !isModified())
        return true;
    const QByteArray out = bytes();
    if (!writeFileAtomically(m_path, out, &m_error))
        return false;
    m_loaded = out;
    m_status = LoadStatus::Loaded;
    return true;
}

// A zero ends the text, as it does for the installation's programs, in every encoding (no
// character of 1251 or UTF-8 holds a zero byte). Names and numbers are ASCII, the same in every
// encoding; the codec (which sets up a converter on every call) is asked only for the rest.
QString IniFile::decode(const QByteArray& bytes) const {
    const int zero = bytes.indexOf('\0');
    const QByteArray text = zero < 0 ? bytes : bytes.left(zero);
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    return ascii ? QString::fromLatin1(text.constData(), text.size()) : m_codec->toUnicode(text);
}

QByteArray IniFile::encode(const QString& text) const {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    return ascii ? text.toLatin1() : m_codec->fromUnicode(text);
}

}  // namespace vesk
