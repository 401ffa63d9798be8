// CProgConfig: a program's settings as typed values under key paths, kept in a YAML file or in
// the registry (the platform's registry store).
//
// Keys: a key path is split at every "/" and every "\"; empty components are dropped, so
// a//b/ has the components a and b. In the file the components address nested maps (Logs/Max
// is the entry Max of the map under Logs). In the registry the key is a registry key path and,
// after its last separator, a value name.
//
// Stored forms. File: int and unsigned as decimal scalars, bool as true or false, a string as
// a scalar of its characters, the empty string as the scalar "empty" (read back as the empty
// string). Registry: int and unsigned as a DWORD, a string as a string value of its characters
// (no terminating zero), a bool as the string "true" or "false".
//
// File form: the file is read once, on the first setValue or value; from then on the tree in
// memory is the truth. It reaches the file only through saveChanges (after every successful
// setValue when autoSave is set), which replaces the file atomically: a failed save is
// reported and leaves the old file as it was. Destroying the object discards unsaved changes.
// A missing or unreadable file is logged once and read as an empty tree; so is an empty file
// or one whose top level is a single scalar (without a log message). Values set since are
// read back, and the next save replaces the file with the tree.
//
// value never fails: whatever is missing or does not convert to the type asked for (logged)
// gives the default. No error of the YAML library leaves any operation.
//
// Registry form: nothing is logged; a failure gives false or the default. A key without a
// value name (no separator, or nothing after the last one) is refused for reading and writing.
//
// Log messages (type 4) go to the object's own log file "ConfigParseErrors", which exists only
// while its logging is enabled. One thread uses an object at a time; even reads change it.
#pragma once

#include "devlib/logging/LogFileUser.h"

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

class CProgConfig : public CLogFileUser {
public:
    static constexpr const char* LogName = "ConfigParseErrors";
    static constexpr std::size_t RegBufferSize = 1024;
    enum Storage : std::int32_t { StorageRegistry = 0, StorageFile = 1 };
    enum RegRoot : std::int32_t { RegLocalMachine = 0, RegCurrentUser = 1 };

    // File form. fileName is absolute (a POSIX absolute path) or relative to the program's
    // directory. Nothing is read yet.
    CProgConfig(std::string fileName, bool autoSave, bool logEnabled);
    // File form writing its messages into a log file that another object already has.
    CProgConfig(std::string fileName, bool autoSave, std::shared_ptr<ALogFile> logFile);
    // Registry form: root 1 is the current user's hive, any other the machine's.
    CProgConfig(std::int32_t root, bool logEnabled);
    ~CProgConfig() override;

    CProgConfig(const CProgConfig&) = delete;
    CProgConfig& operator=(const CProgConfig&) = delete;

    // True when the value was stored (file: into the tree, and saved when autoSave is set,
    // whatever the save's result). False for a key without components, and for a key whose
    // path runs through an entry that is not a map (logged).
    bool setValue(const std::string& key, int value);
    bool setValue(const std::string& key, unsigned value);
    bool setValue(const std::string& key, const std::string& value);
    bool setValue(const std::string& key, const char* value);  // null: the empty text
    bool setValue(const std::string& key, char* value) {
        return setValue(key, static_cast<const char*>(value));
    }
    bool setValue(const std::string& key, bool value);
    bool setValue(const std::string& key, long value) {
        return setValue(key, static_cast<int>(value));
    }
    bool setValue(const std::string& key, short value) {
        return setValue(key, static_cast<int>(value));
    }
    bool setValue(const std::string& key, signed char value) {
        return setValue(key, static_cast<int>(value));
    }
    bool setValue(const std::string& key, unsigned long value) {
        return setValue(key, static_cast<unsigned>(value));
    }
    bool setValue(const std::string& key, unsigned short value) {
        return setValue(key, static_cast<unsigned>(value));
    }
    bool setValue(const std::string& key, unsigned char value) {
        return setValue(key, static_cast<unsigned>(value));
    }

    int value(const std::string& key, int defaultValue);
    unsigned value(const std::string& key, unsigned defaultValue);
    std::string value(const std::string& key, const std::string& defaultValue);
    std::string value(const std::string& key, const char* defaultValue) {
        return value(key, std::string(defaultValue ? defaultValue : ""));
    }
    bool value(const std::string& key, bool defaultValue);
    long value(const std::string& key, long defaultValue) {
        return value(key, static_cast<int>(defaultValue));
    }
    short value(const std::string& key, short defaultValue) {
        return static_cast<short>(value(key, static_cast<int>(defaultValue)));
    }
    signed char value(const std::string& key, signed char defaultValue) {
        return static_cast<signed char>(value(key, static_cast<int>(defaultValue)));
    }
    unsigned long value(const std::string& key, unsigned long defaultValue) {
        return value(key, static_cast<unsigned>(defaultValue));
    }
    unsigned short value(const std::string& key, unsigned short defaultValue) {
        return static_cast<unsigned short>(value(key, static_cast<unsigned>(defaultValue)));
    }
    unsigned char value(const std::string& key, unsigned char defaultValue) {
        return static_cast<unsigned char>(value(key, static_cast<unsigned>(defaultValue)));
    }

    // Writes the whole tree to the file, creating its folder. False, with the file untouched,
    // when the tree is empty, the folder or file cannot be written, or the text the YAML
    // library makes of the tree would not read back as the same tree (logged): it writes the
    // bytes of a double-quoted text that are not UTF-8 as U+FFFD.
    bool saveChanges();
    // Replaces the tree by an empty one; the file is not touched.
    void resetValues();

    // The settings file's full path: fileName when absolute, else in the program's directory.
    std::string fullPath() const;

private:
    bool _parseYAMLFileIfNotYet();
    void _splitKey(const std::string& key);
    template <class T>
    bool _setFileValue(const std::string& key, const T& value);
    template <class T>
    T _fileValue(const std::string& key, const T& defaultValue);
    bool _writeRegistryValue(const std::string& key, std::uint32_t type, const std::string& bytes);
    bool _readRegistryValue(const std::string& key);
    void _splitRegistryKey(const std::string& key);
    void _log(const std::string& text);

    std::int32_t _storage = StorageFile;
    std::string _regSubKey;
    std::string _regValueName;
    std::int32_t _regRoot = RegLocalMachine;
    char _regBuffer[RegBufferSize] = {};
    std::string _fileName;
    bool _parsed = false;
    bool _parseFailed = false;
    bool _autoSave = false;
    std::vector<std::string> _keyParts;
    YAML::Node _root;
};

}  // namespace vesk
