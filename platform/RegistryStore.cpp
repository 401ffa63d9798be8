/*
 * Stores each registry hive as a YAML file and gives access to its keys and values. Every
 * operation loads the whole file into a tree of HiveKey and drops the tree afterwards, so no
 * contents are cached between calls. Reads go through read() without a lock; modifications go
 * through change(), which holds a lock file from loading to replacing the hive. Names and texts
 * are code page 1251 in memory and UTF-8 in the file. Parsing errors are thrown as Damage and
 * become a Failure before they leave this code.
 */
#include "platform/RegistryStore.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage1251.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vesk::platform {

namespace {

// Windows allows keys 512 levels deep; deeper nesting in a file is damage.
constexpr std::size_t kMaxDepth = 512;

// One key with its whole subtree. Vectors keep the entries in file order, and names are unique
// under sameName(). Adding an entry may move its siblings, so pointers and iterators into a vector
// do not survive its growth.
struct HiveKey {
    std::string name;
    std::vector<std::pair<std::string, RegistryValue>> values;
    std::vector<HiveKey> keys;
};

// Thrown by the parsing helpers below and caught in parseHive(), which turns it into a message.
struct Damage {
    std::string what;
};

// Folds only the letters A to Z: "Port" equals "PORT", while Cyrillic names that differ in case
// are different names.
bool sameName(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// Drops empty parts, so leading, doubled and trailing separators do not matter: "\A\\B" gives A
// and B. An empty path gives no parts, which means the root key. The parts are views into the
// caller's text and must not outlive it.
std::vector<std::string_view> splitKey(std::string_view key) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= key.size()) {
        const std::size_t end = std::min(key.find('\\', pos), key.size());
        if (end > pos)
            parts.push_back(key.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// emitKey() writes names through this same conversion, so a name that fails here could not be
// stored.
bool validName(std::string_view name) {
    return cp1251ToUtf8(name).has_value();
}

// Uses the limit of parseKey(): a path of 512 parts ends at depth 512, the deepest level that can
// be loaded again.
bool validKeyPath(const std::vector<std::string_view>& parts) {
    return parts.size() <= kMaxDepth && std::all_of(parts.begin(), parts.end(), validName);
}

// Searches either vector of a HiveKey: subkeys are compared by their name member, values by the
// first half of the pair. Returns end() when nothing matches.
template <class Vec>
auto findNamed(Vec& entries, std::string_view name) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, HiveKey>)
            return sameName(e.name, name);
        else
            return sameName(e.first, name);
    });
}

// Returns the root for an empty path and null as soon as one part is missing. The pointer leads
// into the tree and is good only until the vector that holds the key changes.
HiveKey* findKey(HiveKey& root, const std::vector<std::string_view>& parts) {
    HiveKey* key = &root;
    for (const std::string_view part : parts) {
        const auto it = findNamed(key->keys, part);
        if (it == key->keys.end())
            return nullptr;
        key = &*it;
    }
    return key;
}

// Like findKey(), but adds each missing key on the way. Existing keys keep their spelling: asking
// for "SOFTWARE" where "Software" exists returns the latter.
HiveKey& makeKey(HiveKey& root, const std::vector<std::string_view>& parts) {
    HiveKey* key = &root;
    for (const std::string_view part : parts) {
        auto it = findNamed(key->keys, part);
        if (it == key->keys.end()) {
            key->keys.push_back(HiveKey{std::string(part), {}, {}});
            // The push_back may have moved the vector, so the iterator is taken afresh.
            it = std::prev(key->keys.end());
        }
        key = &*it;
    }
    return *key;
}

// Replacing a value keeps its place and the spelling of its stored name; only type and data
// change.
void putValue(HiveKey& key, std::string_view name, const RegistryValue& value) {
    const auto it = findNamed(key.values, name);
    if (it != key.values.end())
        it->second = value;
    else
        key.values.emplace_back(std::string(name), value);
}

// Values of `from` win over those with the same name, entries found only in `into` stay, and
// subkeys are merged the same way, level by level. `from` must not lie inside `into`, because the
// insertions here could move it.
void merge(HiveKey& into, const HiveKey& from) {
    for (const auto& [name, value] : from.values)
        putValue(into, name, value);
    for (const HiveKey& sub : from.keys) {
        auto it = findNamed(into.keys, sub.name);
        if (it == into.keys.end()) {
            into.keys.push_back(HiveKey{sub.name, {}, {}});
            it = std::prev(into.keys.end());
        }
        merge(*it, sub);
    }
}

// --- The hive file ----------------------------------------------------------------------

const char* typeName(RegistryType type) {
    // These words are the file format: valueOf() compares against exactly the same ones.
    switch (type) {
        case RegistryType::Dword:
            return "dword";
        case RegistryType::String:
            return "string";
        case RegistryType::Binary:
            break;
    }
    return "binary";
}

// Two digits for each byte with a blank between bytes: the bytes 10 and 255 become "0a ff".
std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside the
        // digits.
        const auto b = static_cast<unsigned char>(c);
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Blanks may stand between bytes but not inside one: "0aff" and "0A ff" both give two bytes, "0 a"
// is damage.
std::string fromHex(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const int hi = hexDigit(text[i]);
        // A lone digit at the end of the text gets -1 as its partner and is refused too.
        const int lo = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        if (hi < 0 || lo < 0)
            throw Damage{"bad binary data \"" + text + "\""};
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string utf8Of(std::string_view text) {
    // Names and texts were checked on their way in.
    return cp1251ToUtf8(text).value_or(std::string());
}

// The way in from the file: everything that passes here is in code page 1251, so utf8Of() can
// write it again.
std::string textOf(const YAML::Node& node) {
    if (!node.IsScalar())
        throw Damage{"a name or text that is not a scalar"};
    auto text = utf8ToCp1251(node.Scalar());
    if (!text)
        throw Damage{"a text that code page 1251 cannot hold"};
    return *std::move(text);
}

// YAML limits a plain key to 1024 characters; longer names (escapes count) go as explicit
// keys. The YAML library keeps the explicit form for the keys that follow, nested flow maps
// included (where it writes keys it cannot read back), so every key states its form.
void emitKeyText(YAML::Emitter& out, const std::string& text, bool quoted) {
    // The size is counted in bytes before escaping. An escape such as \x01 takes four characters
    // for one byte, so 256 such bytes already come to 1024.
    out << YAML::Key << (text.size() > 256 ? YAML::LongKey : YAML::Auto);
    if (quoted)
        out << YAML::DoubleQuoted;
    out << text << YAML::Value;
}

void emitName(YAML::Emitter& out, std::string_view name) {
    emitKeyText(out, utf8Of(name), true);
}

// Writes the form that parseKey() reads: a map with "values" and "keys", each left out when empty,
// so a key without content becomes an empty map.
void emitKey(YAML::Emitter& out, const HiveKey& key) {
    out << YAML::BeginMap;
    if (!key.values.empty()) {
        emitKeyText(out, "values", false);
        out << YAML::BeginMap;
        for (const auto& [name, value] : key.values) {
            emitName(out, name);
            // Each value becomes a small map on one line, such as {type: dword, data: 5}.
            out << YAML::Flow << YAML::BeginMap;
            emitKeyText(out, "type", false);
            out << typeName(value.type);
            emitKeyText(out, "data", false);
            // The dereference needs exactly 4 bytes of data, which setValue() checks and valueOf()
            // gets from RegistryValue::dword(). Texts and hex are quoted so that empty data stays
            // a scalar; a bare empty entry would read back as null, which valueOf() refuses.
            if (value.type == RegistryType::Dword)
                out << *value.toDword();
            else if (value.type == RegistryType::String)
                out << YAML::DoubleQuoted << utf8Of(value.data);
            else
                out << YAML::DoubleQuoted << toHex(value.data);
            out << YAML::EndMap;
        }
        out << YAML::EndMap;
    }
    if (!key.keys.empty()) {
        emitKeyText(out, "keys", false);
        out << YAML::BeginMap;
        for (const HiveKey& sub : key.keys) {
            emitName(out, sub.name);
            emitKey(out, sub);
        }
        out << YAML::EndMap;
    }
    out << YAML::EndMap;
}

// Accepts a map with exactly the two entries type and data; anything further is damage.
RegistryValue valueOf(const YAML::Node& node) {
    if (!node.IsMap() || node.size() != 2 || !node["type"] || !node["data"] ||
        !node["type"].IsScalar() || !node["data"].IsScalar())
        throw Damage{"a value that is not {type, data}"};
    const std::string type = node["type"].Scalar();
    const std::string& data = node["data"].Scalar();
    if (type == "dword") {
        // Only plain digits count, as strtoull would also take blanks and a sign. Ten digits are
        // enough for 4294967295 and cannot overflow 64 bits; the range check below then refuses
        // 4294967296 and up.
        const bool digits =
            !data.empty() && data.size() <= 10 &&
            std::all_of(data.begin(), data.end(), [](char c) { return c >= '0' && c <= '9'; });
        const unsigned long long v = digits ? std::strtoull(data.c_str(), nullptr, 10) : 0;
        if (!digits || v > 0xFFFFFFFFull)
            throw Damage{"bad DWORD \"" + data + "\""};
        return RegistryValue::dword(static_cast<std::uint32_t>(v));
    }
    if (type == "string")
        return RegistryValue{RegistryType::String, textOf(node["data"])};
    if (type == "binary")
        return RegistryValue{RegistryType::Binary, fromHex(data)};
    throw Damage{"unknown value type \"" + type + "\""};
}

// Fills `key`, which must come in empty, from its map. The root has depth 0 and each level of
// subkeys adds one; the limit also bounds this recursion.
void parseKey(const YAML::Node& node, HiveKey& key, std::size_t depth) {
    if (depth > kMaxDepth)
        throw Damage{"keys nested too deeply"};
    // An empty file loads as a null node and so gives an empty hive.
    if (node.IsNull())
        return;
    if (!node.IsMap())
        throw Damage{"a key that is not a map"};
    for (const auto& entry : node) {
        // An entry name that is not a scalar becomes an empty text and is refused by the next
        // check.
        const std::string part = entry.first.IsScalar() ? entry.first.Scalar() : std::string();
        // Unknown entries are refused rather than skipped: the next change rewrites the file from
        // the tree and would silently lose them.
        if (part != "values" && part != "keys")
            throw Damage{"unexpected entry \"" + part + "\" in a key"};
        if (entry.second.IsNull())
            continue;
        if (!entry.second.IsMap())
            throw Damage{"\"" + part + "\" is not a map"};
        for (const auto& item : entry.second) {
            std::string name = textOf(item.first);
            if (part == "values") {
                // Repeats are found without regard to case, so "Port" beside "PORT" is damage;
                // lookups would only ever reach the first.
                if (findNamed(key.values, name) != key.values.end())
                    throw Damage{"value \"" + item.first.Scalar() + "\" appears twice"};
                key.values.emplace_back(std::move(name), valueOf(item.second));
            } else {
                // splitKey() divides at backslashes and drops empty parts, so a key with such a
                // name could never be addressed. Value names are not split and may hold both.
                if (name.empty() || name.find('\\') != std::string::npos ||
                    findNamed(key.keys, name) != key.keys.end())
                    throw Damage{"bad or repeated key name \"" + item.first.Scalar() + "\""};
                key.keys.push_back(HiveKey{std::move(name), {}, {}});
                // The reference to the new key stays good during the call, since the recursion
                // adds only to vectors below it.
                parseKey(item.second, key.keys.back(), depth + 1);
            }
        }
    }
}

// The whole file; nothing when it cannot be read, with *missing set when it does not exist.
std::optional<std::string> readFile(const std::filesystem::path& path, bool* missing, int* code) {
    *missing = false;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        *missing = errno == ENOENT;
        *code = errno;
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error drops what was read so far, so a shortened text is never parsed as a hive.
        if (n < 0) {
            *code = errno;
            return std::nullopt;
        }
        if (n == 0)
            return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

// --- RegistryValue ---------------------------------------------------------------------------

RegistryValue RegistryValue::dword(std::uint32_t v) {
    // Stores the low byte first whatever the processor's own order: 0x12345678 becomes 78 56 34
    // 12.
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return {RegistryType::Dword, std::move(data)};
}

RegistryValue RegistryValue::string(std::string_view text) {
    return {RegistryType::String, std::string(text)};
}

RegistryValue RegistryValue::binary(std::span<const std::uint8_t> bytes) {
    return {RegistryType::Binary,
            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

// The reverse of dword(): starts at the last byte, the highest one, and shifts the others in below
// it. Nothing when the type is another or the data is not 4 bytes long.
std::optional<std::uint32_t> RegistryValue::toDword() const {
    if (type != RegistryType::Dword || data.size() != 4)
        return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
    return v;
}

// The hive file, its lock file and the heading inside the file are named from this text; with
// another spelling, existing files would no longer be found.
const char* registryHiveName(RegistryHive hive) {
    return hive == RegistryHive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// VESK_REGISTRY_DIR is taken as it is; otherwise vesk/registry is added to XDG_CONFIG_HOME or,
// failing that, to .config in the home folder. With only HOME=/home/user set, the result is
// /home/user/.config/vesk/registry. A variable set to an empty text counts as not set.
std::filesystem::path defaultRegistryFolder() {
    const char* dir = std::getenv("VESK_REGISTRY_DIR");
    if (dir && *dir)
        return dir;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (config && *config) {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/tmp") / ".config";
    }
    return base / "vesk" / "registry";
}

// --- RegistryStore ---------------------------------------------------------------------------

RegistryStore::RegistryStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

std::filesystem::path RegistryStore::hiveFile(RegistryHive hive) const {
    return m_folder / (std::string(registryHiveName(hive)) + ".yaml");
}

namespace {

// Reads a hive's text; nothing, with *why set, when it is not a hive.
std::optional<HiveKey> parseHive(const std::string& text, std::string* why) {
    // Both the checks here and the YAML library report by exceptions; they end here, and a
    // half-filled root is dropped with them.
    try {
        HiveKey root;
        parseKey(YAML::Load(text), root, 0);
        return root;
    } catch (const Damage& d) {
        *why = d.what;
    } catch (const YAML::Exception& e) {
        *why = e.what();
    }
    return std::nullopt;
}

// Loads a hive; a missing file is an empty hive.
Result<HiveKey> loadHive(const std::filesystem::path& file) {
    // Treating a missing file as empty lets a reader ask before anything was ever stored, and lets
    // the first change start from nothing.
    bool missing = false;
    int code = 0;
    const auto text = readFile(file, &missing, &code);
    if (!text) {
        if (missing)
            return HiveKey{};
        return systemFailure("cannot read " + file.string(), code);
    }
    std::string why;
    auto root = parseHive(*text, &why);
    // Damage is an error and not an empty hive; otherwise the next change would overwrite the file
    // with almost nothing.
    if (!root)
        return Failure{FailureKind::Damaged, 0,
                       "damaged registry file " + file.string() + ": " + why};
    return std::move(*root);
}

Failure notFound(const char* what) {
    return {FailureKind::NotFound, 0, std::string("no such ") + what};
}

Failure invalid(std::string text) {
    return {FailureKind::Invalid, 0, std::move(text)};
}

// The heading is a YAML comment, which parseHive() passes over.
std::string emitHive(RegistryHive hive, const HiveKey& root) {
    YAML::Emitter out;
    emitKey(out, root);
    return std::string("# Registry hive ") + registryHiveName(hive) + "\n" + out.c_str() + "\n";
}

}  // namespace

// Every modification takes this path: lock, load, apply, emit, check, replace. `apply` edits the
// tree in memory, and its failure ends the change before the file is touched.
template <class Change>
Result<> RegistryStore::change(RegistryHive hive, Change&& apply) {
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    if (ec)
        return Failure{FailureKind::System, ec.value(),
                       "cannot create " + m_folder.string() + ": " + ec.message()};
    // The lock has a file of its own because each write replaces the hive file: a lock on the hive
    // would stay with the old file, and a second writer could lock the new one at the same time.
    const auto lockFile = m_folder / (std::string(registryHiveName(hive)) + ".lock");
    UniqueFd lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.valid())
        return systemFailure("cannot open " + lockFile.string(), errno);
    // Waits as long as another writer holds the lock; a signal only restarts the wait. Closing the
    // descriptor on any return releases it.
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return systemFailure("cannot lock " + lockFile.string(), errno);
    }
    // Loaded only once the lock is held; a tree read earlier could lack another writer's change
    // and would undo it when written.
    Result<HiveKey> loaded = loadHive(hiveFile(hive));
    if (!loaded)
        return loaded.failure();
    HiveKey root = std::move(loaded).value();
    if (Result<> applied = apply(root); !applied)
        return applied;
    const std::string text = emitHive(hive, root);
    // Written only in a form that reads back, so that no change can damage the hive.
    if (std::string why; !parseHive(text, &why))
        return invalid("the change cannot be stored: " + why);
    // The lock is still held here, so the next writer loads the finished file.
    return writeFileAtomically(hiveFile(hive), text);
}

// Hands `read` a tree that ends with this call, so its result must own its data and not point into
// the tree.
template <class T, class Read>
Result<T> RegistryStore::read(RegistryHive hive, Read&& read) {
    // Changes replace the file in one rename, so a reader needs no lock.
    Result<HiveKey> loaded = loadHive(hiveFile(hive));
    if (!loaded)
        return loaded.failure();
    HiveKey root = std::move(loaded).value();
    return read(root);
}

// `name` collects the names from the key it is given. A missing key is NotFound, while a key
// without entries gives an empty list.
template <class Name>
Result<std::vector<std::string>> RegistryStore::names(RegistryHive hive, std::string_view key,
                                                      Name&& name) {
    const auto parts = splitKey(key);
    return read<std::vector<std::string>>(hive,
                                          [&](HiveKey& root) -> Result<std::vector<std::string>> {
                                              const HiveKey* k = findKey(root, parts);
                                              if (!k)
                                                  return notFound("key");
                                              std::vector<std::string> found;
                                              name(*k, found);
                                              return found;
                                          });
}

// Succeeds as well when the key already exists; missing parents are created with it.
Result<> RegistryStore::createKey(RegistryHive hive, std::string_view key) {
    const auto parts = splitKey(key);
    if (!validKeyPath(parts))
        return invalid("invalid key name");
    return change(hive, [&](HiveKey& root) -> Result<> {
        makeKey(root, parts);
        return {};
    });
}

// Creates the key when it is missing. All input is checked before change(), so a refused value
// neither creates the folder nor waits for the lock.
Result<> RegistryStore::setValue(RegistryHive hive, std::string_view key, std::string_view name,
                                 const RegistryValue& value) {
    const auto parts = splitKey(key);
    if (!validKeyPath(parts) || !validName(name))
        return invalid("invalid key or value name");
    // emitKey() relies on this size when it writes the number.
    if (value.type == RegistryType::Dword && value.data.size() != 4)
        return invalid("a DWORD value takes 4 bytes");
    if (value.type == RegistryType::String && !validName(value.data))
        return invalid("a text that code page 1251 cannot hold");
    return change(hive, [&](HiveKey& root) -> Result<> {
        putValue(makeKey(root, parts), name, value);
        return {};
    });
}

// Names need no check here, as one that could not be stored is simply not found. A missing key is
// reported just like a missing value.
Result<> RegistryStore::deleteValue(RegistryHive hive, std::string_view key,
                                    std::string_view name) {
    const auto parts = splitKey(key);
    return change(hive, [&](HiveKey& root) -> Result<> {
        HiveKey* k = findKey(root, parts);
        // Without a key the iterator is only a placeholder; the test for null below must come
        // first so that it is never compared.
        const auto it = k ? findNamed(k->values, name) : decltype(k->values.begin()){};
        if (!k || it == k->values.end())
            return notFound("value");
        k->values.erase(it);
        return {};
    });
}

// Removes the key with everything below it. For "A\B\C" the parent is "A\B" and the entry erased
// from it is C.
Result<> RegistryStore::deleteKey(RegistryHive hive, std::string_view key) {
    auto parts = splitKey(key);
    if (parts.empty())
        return invalid("the root key cannot be removed");
    // The view points into the caller's text, not into the vector, so it outlives the pop_back.
    const std::string_view last = parts.back();
    parts.pop_back();
    return change(hive, [&](HiveKey& root) -> Result<> {
        HiveKey* parent = findKey(root, parts);
        const auto it = parent ? findNamed(parent->keys, last) : decltype(parent->keys.begin()){};
        if (!parent || it == parent->keys.end())
            return notFound("key");
        parent->keys.erase(it);
        return {};
    });
}

// Copies values and subkeys into the target, which is created when missing; what an existing
// target already holds is merged, not cleared. Only the target path is checked, as the source is
// merely looked up.
Result<> RegistryStore::copyKey(RegistryHive hive, std::string_view from, std::string_view to) {
    const auto src = splitKey(from);
    const auto dst = splitKey(to);
    if (!validKeyPath(dst))
        return invalid("invalid key name");
    // Refuses a target that equals the source or lies below it: "A\B" to "a\b\C" fails because the
    // first two parts match. Copying the root is refused too, since an empty path begins every
    // other. Copying "A\B" up into "A" is allowed.
    if (dst.size() >= src.size() && std::equal(src.begin(), src.end(), dst.begin(), sameName))
        return invalid("a key cannot be copied into itself");
    return change(hive, [&](HiveKey& root) -> Result<> {
        const HiveKey* source = findKey(root, src);
        if (!source)
            return notFound("key");
        // Taken whole first: creating the target may move the source in memory.
        const HiveKey copy = *source;
        // A deep subtree under a deep target can pass the nesting limit though both paths are
        // valid; the check in change() then refuses the result before it is written.
        merge(makeKey(root, dst), copy);
        return {};
    });
}

// Success means that the key is there. NotFound means it is not; other failures say that the hive
// could not be loaded, so they do not answer the question.
Result<> RegistryStore::keyExists(RegistryHive hive, std::string_view key) {
    const auto parts = splitKey(key);
    return read<void>(hive, [&](HiveKey& root) -> Result<> {
        if (!findKey(root, parts))
            return notFound("key");
        return {};
    });
}

// Returns a copy, since the tree is gone after the call. A missing key and a missing value give
// the same NotFound.
Result<RegistryValue> RegistryStore::value(RegistryHive hive, std::string_view key,
                                           std::string_view name) {
    const auto parts = splitKey(key);
    return read<RegistryValue>(hive, [&](HiveKey& root) -> Result<RegistryValue> {
        if (const HiveKey* k = findKey(root, parts)) {
            if (const auto it = findNamed(k->values, name); it != k->values.end())
                return it->second;
        }
        return notFound("value");
    });
}

// Lists only the direct subkeys, by bare name and not by path, in the order the hive holds them.
Result<std::vector<std::string>> RegistryStore::subKeyNames(RegistryHive hive,
                                                            std::string_view key) {
    return names(hive, key, [](const HiveKey& k, std::vector<std::string>& out) {
        for (const HiveKey& sub : k.keys)
            out.push_back(sub.name);
    });
}

// Gives names in their stored spelling and in hive order, without types or data.
Result<std::vector<std::string>> RegistryStore::valueNames(RegistryHive hive,
                                                           std::string_view key) {
    return names(hive, key, [](const HiveKey& k, std::vector<std::string>& out) {
        for (const auto& entry : k.values)
            out.push_back(entry.first);
    });
}

}  // namespace vesk::platform
