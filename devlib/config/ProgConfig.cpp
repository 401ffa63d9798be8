/*
 * Keeps named settings either in a YAML file or in the registry, chosen by the constructor, behind
 * typed setValue and value overloads that branch on _storage. In file form the first access loads
 * the file into _root; reads and writes then walk that tree along the key's parts, and saveChanges
 * turns the tree back into text, checks it and writes it. In registry form a call goes straight to
 * the store and _root plays no part. _keyParts, _regSubKey, _regValueName and _regBuffer are
 * scratch members that the next call overwrites, so a result must be taken from them before
 * another key is handled.
 */
#include "devlib/config/ProgConfig.h"

#include "devlib/core/LogMessage.h"
#include "devlib/core/ProgramPaths.h"
#include "platform/AtomicFile.h"
#include "platform/RegistryStore.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vesk {

namespace {

// Stands in the file for an empty string: _setFileValue writes this word and decoded turns it
// back, so a text that is exactly this word also reads as "".
constexpr const char* kEmptyText = "empty";

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

// An entry on a key's path that cannot hold further entries.
bool blocksPath(const YAML::Node& node) {
    // An undefined or null entry does not block, since a further part can still turn it into a
    // map.
    return node.IsDefined() && !node.IsNull() && !node.IsMap();
}

// The tree holds at least one element: a map with an entry or a non-empty sequence.
bool holdsElements(const YAML::Node& node) {
    return (node.IsMap() || node.IsSequence()) && node.size() > 0;
}

// Converts a found entry to the asked type. A text that does not fit, such as "abc" for an int,
// makes as<T>() throw a YAML::Exception, which _fileValue turns into the default.
template <class T>
T decoded(const YAML::Node& node) {
    if constexpr (std::is_same_v<T, std::string>) {
        std::string text = node.as<std::string>();
        return text == kEmptyText ? std::string() : text;
    } else {
        return node.as<T>();
    }
}

// Two trees hold the same entries and texts; anchors, tags and quoting play no part.
bool sameContent(const YAML::Node& a, const YAML::Node& b) {
    // Equal sizes also let the loops below step through both nodes together without running past
    // the end of b.
    if (a.Type() != b.Type() || a.size() != b.size())
        return false;
    if (a.IsScalar())
        return a.Scalar() == b.Scalar();
    if (a.IsSequence()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameContent(a[i], b[i]))
                return false;
        return true;
    }
    // Keys are compared by position, so {a: 1, b: 2} and {b: 2, a: 1} count as different.
    if (a.IsMap()) {
        // Entries in order: the text keeps the tree's order.
        auto other = b.begin();
        for (auto entry = a.begin(); entry != a.end(); ++entry, ++other)
            if (!sameContent(entry->first, other->first) ||
                !sameContent(entry->second, other->second))
                return false;
    }
    return true;
}

// Any root other than RegCurrentUser selects the local machine hive.
platform::RegistryHive hiveOf(std::int32_t root) {
    return root == CProgConfig::RegCurrentUser ? platform::RegistryHive::CurrentUser
                                               : platform::RegistryHive::LocalMachine;
}

std::string dwordBytes(std::uint32_t v) {
    return platform::RegistryValue::dword(v).data;
}

// The first 4 bytes of a value read from the registry, little-endian as a DWORD is stored.
std::uint32_t dwordOf(const char* bytes) {
    std::uint32_t v = 0;
    // Goes from the highest byte down: 10 27 00 00 (hex) gives 0, 0, 0x27, then 0x2710 = 10000.
    // Without the unsigned char cast, a byte of 0x80 or more would be sign-extended where char is
    // signed and spoil the upper bits.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

}  // namespace

// The file is not opened here; the first value or setValue call does that.
CProgConfig::CProgConfig(std::string fileName, bool autoSave, bool logEnabled)
    : CLogFileUser(LogName, logEnabled, std::string(), std::string(), true),
      _storage(StorageFile),
      _fileName(std::move(fileName)),
      _autoSave(autoSave) {}

CProgConfig::CProgConfig(std::string fileName, bool autoSave, std::shared_ptr<ALogFile> logFile)
    : CLogFileUser(std::move(logFile)),
      _storage(StorageFile),
      _fileName(std::move(fileName)),
      _autoSave(autoSave) {}

// In this form setValue writes to the registry at once and the tree stays empty, so saveChanges
// returns false.
CProgConfig::CProgConfig(std::int32_t root, bool logEnabled)
    : CLogFileUser(LogName, logEnabled, std::string(), std::string(), true),
      _storage(StorageRegistry),
      _regRoot(root) {}

// Nothing is saved here: with _autoSave off, values set since the last saveChanges are lost.
CProgConfig::~CProgConfig() = default;

void CProgConfig::_log(const std::string& text) {
    if (_logFile)
        _logFile->writeMessage(LogMesError, text);
}

// A name starting with '/' is taken as it is; any other is placed in the program's directory.
std::string CProgConfig::fullPath() const {
    if (!_fileName.empty() && _fileName.front() == '/')
        return _fileName;
    return makePathInExeDir(_fileName);
}

// Splits at either slash and drops empty parts: "net//port/" gives "net" and "port", while "" or
// "//" gives none, which callers treat as a key without a target.
void CProgConfig::_splitKey(const std::string& key) {
    _keyParts.clear();
    std::size_t start = 0;
    // Runs one step past the last character so that the end of the key closes the last part.
    for (std::size_t i = 0; i <= key.size(); ++i) {
        if (i == key.size() || key[i] == '/' || key[i] == '\\') {
            if (i > start)
                _keyParts.push_back(key.substr(start, i - start));
            start = i + 1;
        }
    }
}

// Reads the file at most once per object: either flag, once set, ends later calls here, so a file
// that appears or changes afterwards is not noticed.
bool CProgConfig::_parseYAMLFileIfNotYet() {
    if (_parsed)
        return true;
    if (_parseFailed)
        return false;
    const std::string path = fullPath();
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        _log("CProgConfig::_parseYAMLFileIfNotYet -> Config file " + inQuotes(path) +
             " is not found.");
    } else {
        try {
            std::stringstream text;
            text << probe.rdbuf();
            YAML::Node loaded = YAML::Load(text.str());
            _parsed = holdsElements(loaded);
            if (_parsed)
                _root.reset(loaded);
        } catch (const YAML::Exception& e) {
            _log("CProgConfig::_parseYAMLFileIfNotYet -> Exception " + inQuotes(e.what()) +
                 " occured while parsing " + inQuotes(path) + " config file.");
        }
    }
    // A file without elements, for example an empty one or a lone scalar, counts as failed too,
    // though without a log entry.
    _parseFailed = !_parsed;
    return _parsed;
}

template <class T>
bool CProgConfig::_setFileValue(const std::string& key, const T& value) {
    _splitKey(key);
    if (_keyParts.empty()) {
        _log("CProgConfig::setValue -> Cannot find config nodes in key " + inQuotes(key));
        return false;
    }
    // Whatever the file held, values set from now on go into the tree.
    _parseYAMLFileIfNotYet();
    try {
        // A null, a scalar or an empty sequence at the root gives way to a map. A sequence with
        // elements is kept, and the loop below then refuses the key.
        if (!_root.IsMap() && !holdsElements(_root))
            _root.reset(YAML::Node(YAML::NodeType::Map));
        YAML::Node node(_root);
        for (const std::string& part : _keyParts) {
            // With "net: 5" in the file, setting "net/port" stops here on the second part instead
            // of destroying the 5. The entry for the last part is not checked, so setting "net"
            // replaces whatever it held, even a map.
            if (blocksPath(node)) {
                _log("CProgConfig::setValue -> Cannot set key " + inQuotes(key) + " in " +
                     inQuotes(_fileName) + " config file: an entry on its path holds a value.");
                return false;
            }
            YAML::Node next = node[part];
            // reset points the handle at the child. A plain assignment would write the child into
            // the tree in place of its parent.
            node.reset(next);
        }
        if constexpr (std::is_same_v<T, std::string>)
            node = value.empty() ? std::string(kEmptyText) : value;
        else
            node = value;
    } catch (const YAML::Exception& e) {
        _log("CProgConfig::setValue -> Exception " + inQuotes(e.what()) +
             " occured while writing value to " + inQuotes(_fileName) + " config file.");
        return false;
    }
    // The result tells that the value is in the tree; a save that fails shows only in the log.
    if (_autoSave)
        saveChanges();
    return true;
}

template <class T>
T CProgConfig::_fileValue(const std::string& key, const T& defaultValue) {
    // A file that could not be read leaves an empty tree, which may hold values set since.
    _parseYAMLFileIfNotYet();
    _splitKey(key);
    if (_keyParts.empty())
        return defaultValue;
    try {
        YAML::Node node(_root);
        for (const std::string& part : _keyParts) {
            // Looking up through a const reference leaves a missing key undefined instead of
            // preparing an entry for it, so reading does not alter the tree.
            const YAML::Node& current = node;
            const YAML::Node next = current[part];
            if (!next.IsDefined())
                return defaultValue;
            node.reset(next);
        }
        return decoded<T>(node);
    } catch (const YAML::Exception& e) {
        _log("CProgConfig::value -> Exception " + inQuotes(e.what()) +
             " occured while reading value from " + inQuotes(_fileName) + " config file.");
        return defaultValue;
    }
}

bool CProgConfig::saveChanges() {
    // An empty tree is not written, so it cannot replace an existing file with nothing.
    if (!holdsElements(_root))
        return false;
    const std::filesystem::path path(fullPath());
    std::error_code ec;
    const auto dir = path.parent_path();
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec || !std::filesystem::is_directory(dir)) {
            _log("CProgConfig::saveChanges -> Cannot create dir for " + inQuotes(_fileName) +
                 " config file.");
            return false;
        }
    }
    std::string text;
    try {
        YAML::Emitter out;
        out << _root;
        text = out.c_str();
    } catch (const YAML::Exception& e) {
        _log("CProgConfig::saveChanges -> Exception " + inQuotes(e.what()) +
             " occured while writing " + inQuotes(_fileName) + " config file.");
        return false;
    }
    // The YAML library can emit text that it cannot read again (a plain scalar holding a lone
    // carriage return, a key over 1024 characters), that reads back as less than it wrote
    // (a document beginning with a sequence as a key is emitted indented, and reading stops
    // after that key), or that holds other bytes (in a double-quoted text, bytes that are not
    // UTF-8 become U+FFFD); such a file would lose settings.
    try {
        const YAML::Node reread = YAML::Load(text);
        YAML::Emitter again;
        again << reread;
        // Both tests are needed. Bytes that became U+FFFD are emitted the same way the second
        // time, so only the comparison with _root sees the loss; a lost tag, which sameContent
        // ignores, shows only in the text.
        if (text != again.c_str() || !sameContent(reread, _root)) {
            _log("CProgConfig::saveChanges -> Cannot write " + inQuotes(_fileName) +
                 " config file: its text would not read back as written.");
            return false;
        }
    } catch (const YAML::Exception& e) {
        _log("CProgConfig::saveChanges -> Cannot write " + inQuotes(_fileName) +
             " config file: its text would not read back (" + e.what() + ").");
        return false;
    }
    // The config file has not been touched before this point, so each refusal above leaves it as
    // it was.
    if (const platform::Result<> written = platform::writeFileAtomically(path, text); !written) {
        _log("CProgConfig::saveChanges -> Cannot write " + inQuotes(_fileName) +
             " config file: " + written.text() + ".");
        return false;
    }
    return true;
}

// Empties the tree but leaves the parse flags: a file already read is not loaded again, and reads
// give defaults until new values are set.
void CProgConfig::resetValues() {
    _root.reset();
}

// --- Registry form ---------------------------------------------------------------------------

void CProgConfig::_splitRegistryKey(const std::string& key) {
    std::string path = key;
    std::replace(path.begin(), path.end(), '/', '\\');
    const std::size_t last = path.rfind('\\');
    // "Soft/App/Port" becomes subkey "Soft\App" and name "Port". A key with no separator, or one
    // ending in a separator, leaves the name empty, and both reading and writing then refuse it.
    if (last == std::string::npos) {
        _regSubKey.clear();
        _regValueName.clear();
    } else {
        _regSubKey = path.substr(0, last);
        _regValueName = path.substr(last + 1);
    }
}

bool CProgConfig::_writeRegistryValue(const std::string& key, std::uint32_t type,
                                      const std::string& bytes) {
    _splitRegistryKey(key);
    // A value without a name could never be read back.
    if (_regValueName.empty())
        return false;
    platform::RegistryStore store;
    return store
        .setValue(hiveOf(_regRoot), _regSubKey, _regValueName,
                  platform::RegistryValue{static_cast<platform::RegistryType>(type), bytes})
        .ok();
}

bool CProgConfig::_readRegistryValue(const std::string& key) {
    _splitRegistryKey(key);
    if (_regValueName.empty())
        return false;
    platform::RegistryStore store;
    const auto value = store.value(hiveOf(_regRoot), _regSubKey, _regValueName);
    // A value must leave room for a closing zero byte; a longer one counts as missing, and the
    // caller gets its default.
    if (!value || value->data.size() >= RegBufferSize)
        return false;
    // Clearing first ends a text with a zero and makes a number stored in fewer than 4 bytes read
    // with zero upper bytes, not with remains of the previous value.
    std::memset(_regBuffer, 0, RegBufferSize);
    std::memcpy(_regBuffer, value->data.data(), value->data.size());
    return true;
}

// --- Typed operations ------------------------------------------------------------------------

bool CProgConfig::setValue(const std::string& key, int value) {
    if (_storage == StorageRegistry)
        return _writeRegistryValue(key, static_cast<std::uint32_t>(platform::RegistryType::Dword),
                                   dwordBytes(static_cast<std::uint32_t>(value)));
    return _setFileValue(key, value);
}

bool CProgConfig::setValue(const std::string& key, unsigned value) {
    if (_storage == StorageRegistry)
        return _writeRegistryValue(key, static_cast<std::uint32_t>(platform::RegistryType::Dword),
                                   dwordBytes(value));
    return _setFileValue(key, value);
}

bool CProgConfig::setValue(const std::string& key, const std::string& value) {
    if (_storage == StorageRegistry)
        return _writeRegistryValue(key, static_cast<std::uint32_t>(platform::RegistryType::String),
                                   value);
    return _setFileValue(key, value);
}

// Without this overload a string literal would go to the bool one, because pointer to bool is a
// built-in conversion and ranks above building a std::string. Null is stored as an empty text.
bool CProgConfig::setValue(const std::string& key, const char* value) {
    return setValue(key, std::string(value ? value : ""));
}

bool CProgConfig::setValue(const std::string& key, bool value) {
    if (_storage == StorageRegistry)
        return _writeRegistryValue(key, static_cast<std::uint32_t>(platform::RegistryType::String),
                                   value ? "true" : "false");
    return _setFileValue(key, value);
}

int CProgConfig::value(const std::string& key, int defaultValue) {
    if (_storage == StorageRegistry) {
        if (!_readRegistryValue(key))
            return defaultValue;
        // Undoes the cast made in setValue: -1 is stored as 0xFFFFFFFF and comes back as -1.
        return static_cast<int>(dwordOf(_regBuffer));
    }
    return _fileValue(key, defaultValue);
}

unsigned CProgConfig::value(const std::string& key, unsigned defaultValue) {
    if (_storage == StorageRegistry) {
        if (!_readRegistryValue(key))
            return defaultValue;
        return dwordOf(_regBuffer);
    }
    return _fileValue(key, defaultValue);
}

std::string CProgConfig::value(const std::string& key, const std::string& defaultValue) {
    // The text ends at the first zero byte in the buffer, so anything stored after one is not
    // returned.
    if (_storage == StorageRegistry)
        return _readRegistryValue(key) ? std::string(_regBuffer) : defaultValue;
    return _fileValue(key, defaultValue);
}

bool CProgConfig::value(const std::string& key, bool defaultValue) {
    // The default applies only when nothing could be read; a stored text other than exactly
    // "true", such as "True" or "1", gives false.
    if (_storage == StorageRegistry)
        return _readRegistryValue(key) ? std::strcmp(_regBuffer, "true") == 0 : defaultValue;
    return _fileValue(key, defaultValue);
}

}  // namespace vesk
