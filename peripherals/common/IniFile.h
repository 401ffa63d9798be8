// INI file shared with the installation's other programs.
//
// The file is read once, when the object is made, and kept as its raw bytes. Reads look up
// sections and keys without regard to case. Writes change only what they must: an existing
// key gets its value replaced where it stands, a new key is added after the last key of its
// section, a new section is added at the end of the file. Every other byte (other sections,
// comments, blank lines, line ends, texts in code page 1251) is kept, so files that the
// installation's main program also writes stay as it left them.
//
// Texts are code page 1251 on disk and QString in memory. New lines use the line end of the
// file (CRLF for a new file). Integers are written in decimal, booleans as 1 and 0.
//
// Nothing is written until save(), which replaces the file atomically: a temporary file in
// the same folder is written, flushed and renamed over the old one; on failure the old file
// stays and the reason is reported. The folder is never created.
//
// To see changes that another program made meanwhile, make a new IniFile right before
// updating.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vesk {

class IniFile {
public:
    enum class LoadStatus {
        Loaded,      // the file was read
        Missing,     // no such file: reads give defaults, save() creates it
        Unreadable,  // it exists but could not be read: save() refuses to replace it
    };

    explicit IniFile(const QString& path);

    const QString& path() const { return m_path; }
    LoadStatus loadStatus() const { return m_status; }
    // Reason of the last load or save failure; empty when there was none.
    const QString& errorString() const { return m_error; }

    bool hasKey(const QString& section, const QString& key) const;

    // The value with blanks around it removed (and one pair of enclosing quotes), or
    // defaultValue when the key is absent. The first of duplicate sections or keys counts.
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue = QString()) const;
    // A decimal int32 with an optional sign; anything else gives defaultValue.
    int readInteger(const QString& section, const QString& key, int defaultValue) const;
    // An integer other than 0 is true; a missing or non-integer value gives defaultValue.
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;

    // Set a value in memory. False (and nothing changed) when the section or key name is
    // empty, holds a line break, or could not be read back as the same name (a key with
    // "=" or starting with ";" or "[", a section with "]"), or the value holds a line break.
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    bool writeBool(const QString& section, const QString& key, bool value);

    // True when the bytes in memory differ from those read.
    bool isModified() const { return m_data != m_loaded; }

    // Write the file atomically. Nothing is written when the file was read and nothing
    // changed. False, with errorString() set, when the file could not be written (the old
    // file then stays) or when it existed but could not be read at load.
    bool save();

private:
    struct Line {
        int start = 0;  // first byte
        int end = 0;    // one past the last byte before the line end
        int next = 0;   // first byte of the next line
    };
    struct KeyLine {
        int line = 0;
        int valueStart = 0;  // byte span of the value as written, blanks excluded
        int valueEnd = 0;
    };

    void parseLines();
    std::optional<QString> sectionName(const Line& line) const;
    std::optional<QString> keyName(const Line& line) const;
    // Lines of the first section named so: [first key line candidate, end), header line.
    bool findSection(const QString& section, int& header, int& endLine) const;
    std::optional<KeyLine> findKey(const QString& section, const QString& key) const;
    QByteArray lineEnd() const;

    QString m_path;
    LoadStatus m_status = LoadStatus::Missing;
    QString m_error;
    QByteArray m_loaded;
    QByteArray m_data;
    std::vector<Line> m_lines;
};

}  // namespace vesk
