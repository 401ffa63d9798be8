// The watch on the folder of input-device nodes, fed by the kernel with notifications of
// nodes of any names (up to 255 bytes, so that a few of them fill the watch's buffer): it
// tells a change exactly when a node appeared, went away, was renamed or had its rights set
// since the last look, takes every pending notification in one look, and takes writing into a
// node for no change.
//
// Input: steps of a kind byte (modulo 6: make a node, remove one, set a node's rights, rename
// one, write into one, look) and, for a new name, a length byte and that many bytes.
#include "platform/KeyboardDevices.h"

#include "testing/TempDir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

void fail(const char* what) {
    std::fprintf(stderr, "device_folder_watch: %s\n", what);
    __builtin_trap();
}

class CSteps {
public:
    CSteps(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // A name the folder can hold, or an empty one.
    std::string name() {
        const std::size_t n = std::min<std::size_t>(byte(), m_size - std::min(m_at, m_size));
        std::string text(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        if (text == "." || text == ".." || text.find_first_of(std::string("/\0", 2)) != text.npos)
            return {};
        return text;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vesk::test::TempDir base("/dev/shm");
    if (base.path().empty())
        return 0;
    const fs::path folder = base.path() / "input";
    std::error_code error;
    fs::remove_all(folder, error);
    if (!fs::create_directory(folder, error))
        return 0;

    vesk::platform::DeviceFolderWatch watch;
    if (!watch.open(folder.string()))
        return 0;
    std::vector<std::string> nodes;
    bool changed = false;  // since the last look
    CSteps steps(data, size);
    while (!steps.atEnd()) {
        const std::uint8_t kind = steps.byte() % 6;
        const std::size_t pick = steps.byte();
        if (kind == 5) {
            if (watch.takeChanges() != changed)
                fail("a look does not tell exactly whether a node came, went or changed");
            if (watch.takeChanges())
                fail("a look left notifications for the next one");
            changed = false;
            continue;
        }
        if (kind == 0 || kind == 3) {
            const std::string name = steps.name();
            if (name.empty() || std::find(nodes.begin(), nodes.end(), name) != nodes.end())
                continue;
            if (kind == 0) {
                std::ofstream(folder / name).put('n');
            } else {
                if (nodes.empty())
                    continue;
                std::string& old = nodes[pick % nodes.size()];
                fs::rename(folder / old, folder / name, error);
                old = name;
                changed = true;
                continue;
            }
            nodes.push_back(name);
            changed = true;
            continue;
        }
        if (nodes.empty())
            continue;
        const std::size_t at = pick % nodes.size();
        const fs::path node = folder / nodes[at];
        if (kind == 1) {
            fs::remove(node, error);
            nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(at));
            changed = true;
        } else if (kind == 2) {
            ::chmod(node.c_str(), pick & 1 ? 0660 : 0600);
            changed = true;
        } else {
            std::ofstream(node, std::ios::app).put('w');
        }
    }
    if (watch.takeChanges() != changed)
        fail("the last look does not tell exactly whether a node came, went or changed");
    return 0;
}
