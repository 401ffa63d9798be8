// INI file shared with the installation's other programs.
//
// The file is read once, when the object is made, split into lines and indexed by section
// and key; reads look sections and keys up without regard to case (the first of duplicate
// sections or keys counts). Writes change only what they must: an existing key gets its
// value replaced where it stands, a new key is added after the last key of its section, a
// new section is added at the end of the file. Every other byte (other sections, comments,
// blank lines, line ends, texts in code page 1251) is kept, so files that the installation's
// main program also writes stay as it left them, and no write changes the value of a key it
// did not name.
//
// Lines end in LF, CR LF, or, on the file's last line only, a lone CR. New lines use the line
// end of the file (CRLF for a new file); a last line that a new line follows gets one first.
//
// Texts are code page 1251 on disk and QString in memory. A file that begins with the UTF-8
// byte-order mark is UTF-8 throughout; the mark is kept. A UTF-16 file (with its mark, or
// beginning with two ASCII characters each paired with a zero byte, a blank or indented
// first line included) is not read and never replaced. A section name, key name or text value
// read from the file ends at its first zero byte, in every encoding, as the installation's
// programs read it. Integers are written in decimal, booleans as 1 and 0.
//
// Nothing is written until save(), which replaces the file atomically: a temporary file in
// the same folder is written, flushed and renamed over the old one; on failure the old file
// stays and the reason is reported. The folder is never created.
//
// To see changes that another program made meanwhile, make a new IniFile right before
// updating.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QTextCodec;

namespace vesk {

class IniFile {
public:
    enum class LoadStatus {
        Loaded,      // the file was read
        Missing,     // no such file: reads give defaults, save() creates it
        Unreadable,  // it exists but could not be read: reads give defaults, save() refuses
    };

    // Settings files of the installation are a few kilobytes; a larger file is no such file.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    explicit IniFile(const QString& path);
    // `bytes` taken as the contents of the file at `path`, as the constructor would read them.
    static IniFile fromBytes(const QByteArray& bytes, const QString& path = QString());

    const QString& path() const { return m_path; }
    LoadStatus loadStatus() const { return m_status; }
    // Why the file could not be read or written (Russian, for the user); empty when it was.
    const QString& errorString() const { return m_error; }

    bool hasKey(const QString& section, const QString& key) const;

    // The value with blanks around it removed (and one pair of enclosing quotes), or
    // defaultValue when the key is absent.
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue = QString()) const;
    // A decimal int32 with an optional sign; anything else gives defaultValue.
    int readInteger(const QString& section, const QString& key, int defaultValue) const;
    // An integer other than 0 is true; a missing or non-integer value gives defaultValue.
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;

    // Set a value in memory. False (and nothing changed) when the section or key name is
    // empty, holds a line break or a zero character, or could not be read back as the same
    // name (a key with "=" or starting with ";" or "[", a section with "]", a character the
    // file's text encoding cannot hold), or the value holds a line break or a zero character.
    // A file that could not be read takes writes in memory too, but save() refuses it.
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    bool writeBool(const QString& section, const QString& key, bool value);

    // The file's bytes as save() would write them.
    QByteArray bytes() const;
    // True when the bytes in memory differ from those read.
    bool isModified() const { return bytes() != m_loaded; }

    // Write the file atomically. Nothing is written when the file was read and nothing
    // changed. False, with errorString() set, when the file could not be written (the old
    // file then stays) or when it existed but could not be read at load.
    bool save();

private:
    enum class LineEnd : std::uint8_t { None, Lf, CrLf, Cr };
    struct Line {
        QByteArray text;  // without its line end
        LineEnd end = LineEnd::None;
    };
    struct Section {
        std::vector<Line> lines;   // the header first
        QHash<QString, int> keys;  // case-folded key name: its first line
        int lastKeyLine = 0;       // 0 while the section has no key: new ones follow the header
    };
    struct Found {
        const Line* line = nullptr;
        int valueStart = 0;  // byte span of the value within the line, blanks excluded
        int valueEnd = 0;
    };

    IniFile() = default;
    // Takes the file's bytes as the lines of this file.
    void parse(const QByteArray& bytes);
    void addLine(Line line);
    std::optional<QString> sectionName(const QByteArray& text) const;
    std::optional<QString> keyName(const QByteArray& text) const;
    Section* findSection(const QString& section);
    const Section* findSection(const QString& section) const;
    std::optional<Found> findKey(const QString& section, const QString& key) const;
    Line* lastLine();
    // A line that gets another line after it needs a complete line end first.
    void endLine(Line& line) const;
    QString decode(const QByteArray& bytes) const;
    QByteArray encode(const QString& text) const;

    QString m_path;
    LoadStatus m_status = LoadStatus::Missing;
    QString m_error;
    QString m_readError;  // why the file could not be read, kept for save()
    QByteArray m_loaded;
    QTextCodec* m_codec = nullptr;
    QByteArray m_mark;  // the UTF-8 byte-order mark, when the file began with it
    LineEnd m_newLineEnd = LineEnd::CrLf;
    std::vector<Line> m_preamble;  // lines before the first section header
    std::vector<Section> m_sections;
    QHash<QString, int> m_sectionIndex;  // case-folded section name: its first section
};

}  // namespace vesk
