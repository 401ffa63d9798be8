// A private folder for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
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

// TMPDIR names `folder` for as long as the object lives, and is then as it was: where a
// program makes its temporary files and folders during a test.
class TemporaryFilesFolder {
public:
    explicit TemporaryFilesFolder(const std::filesystem::path& folder) {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryFilesFolder() {
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TemporaryFilesFolder(const TemporaryFilesFolder&) = delete;
    TemporaryFilesFolder& operator=(const TemporaryFilesFolder&) = delete;

private:
    std::optional<std::string> m_old;
};

}  // namespace vesk::test
