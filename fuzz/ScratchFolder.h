// A folder of one fuzzing run, removed with everything in it when the run ends (libFuzzer
// ends a run through exit(), so a static one goes too).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vesk::fuzz {

class CScratchFolder {
public:
    enum class Where { Temporary, Memory };

    // Memory: under /dev/shm where there is one, for targets whose saves flush every write.
    explicit CScratchFolder(Where where = Where::Temporary) {
        namespace fs = std::filesystem;
        const fs::path base = where == Where::Memory && fs::is_directory("/dev/shm")
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string folder = (base / "vesk-fuzz-XXXXXX").string();
        if (::mkdtemp(folder.data()) != nullptr)
            m_path = folder;
    }
    ~CScratchFolder() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace vesk::fuzz
