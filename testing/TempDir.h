// A private folder for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vesk::test {

// A folder of its own under the system's temporary folder; tests may run in parallel.
class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    // Under `base` instead (a memory-backed folder, for runs whose saves flush every write).
    explicit TempDir(const std::filesystem::path& base) {
        std::string tmpl = (base / "vesk-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr)
            m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace vesk::test
