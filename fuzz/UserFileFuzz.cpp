// VeskCenter's user file from any bytes (the first byte is the key constant): every whole
// record becomes a user, names and keys are read within their blocks, and a key given to a
// user reads back.
#include "peripherals/hid/UserFile.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t keyXor = data[0];
    const QByteArray input(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));

    vesk::UserFile file(QString(), keyXor);
    const vesk::UserFile::LoadStatus status = file.loadBytes(input);
    check(static_cast<std::size_t>(file.userCount()) == (size - 1) / vesk::kUserRecordSize);
    check((status == vesk::UserFile::LoadStatus::Loaded) ==
          ((size - 1) % vesk::kUserRecordSize == 0));

    // Codes as a reader would type them: the last bytes of the input.
    vesk::KeyCodeList codes;
    for (std::size_t i = size - std::min<std::size_t>(size - 1, 300); i + 1 < size; i += 2)
        codes.push_back(static_cast<std::uint16_t>(data[i] | data[i + 1] << 8));

    for (int n = 1; n <= file.userCount(); ++n) {
        const vesk::TUserRecord& user = file.user(n);
        check(user.name1251().size() <= 32);
        (void)user.name();
        const vesk::KeyCodeList held = user.keyCodes(keyXor);
        check(held.size() <= vesk::kMaxKeyCodes);
        check(user.hasKey() == (user.storedKeyCount() != 0));

        vesk::TUserRecord changed = user;
        changed.setKey(codes, keyXor);
        const vesk::KeyCodeList back = changed.keyCodes(keyXor);
        const std::size_t kept = std::min<std::size_t>(codes.size(), vesk::kMaxKeyCodes);
        check(back.size() == kept && std::equal(back.begin(), back.end(), codes.begin()));
        check(std::equal(std::begin(changed.Entry.Name), std::end(changed.Entry.Name),
                         std::begin(user.Entry.Name)));
    }
    const int owner = file.findKeyOwner(codes);
    check(owner >= 0 && owner <= file.userCount());
    return 0;
}
