/*
 * Decides what a launcher button opens: each launch function checks the equipment configuration,
 * fills TestParams for the test and returns a Launch with a form to open, a message to show, or
 * nothing when the number is out of range. Inputs and switchers are numbered from 1 here, while
 * the tables and the decoded links count from 0, hence the many + 1 and - 1. TestParams is shared
 * and only partly written by each function, so fields a path does not set keep their earlier
 * values, and some are already set when a warning is returned.
 */
#include "testtool/checks/LaunchRules.h"

#include <algorithm>

namespace vesk::testtool {

namespace {

const SwitcherEntry* switcherAt(const TEquipConfig& config, std::int32_t s) {
    if (s < 1 || s > SwitcherCount)
        return nullptr;
    return &config.Kms[static_cast<std::size_t>(s - 1)];
}

bool validInput(std::int32_t n) {
    return n >= 1 && n <= InputCountMax;
}

// No range check: n must have passed validInput() or come from a loop within 1..InputCountMax. The
// same holds for camerasOf().
const InputEntry& inputAt(const TEquipConfig& config, std::int32_t n) {
    return config.Bls[static_cast<std::size_t>(n - 1)];
}

std::int32_t camerasOf(const TEquipConfig& config, std::int32_t n) {
    return config.Cameras[static_cast<std::size_t>(n - 1)];
}

Launch warn(std::string text) {
    Launch l;
    l.message = launcherWarning(std::move(text));
    return l;
}

Launch information(std::string text) {
    Launch l;
    l.message =
        Message{"Сообщение", std::move(text), MessageIcon::Information, MessageButtons::Ok, true};
    return l;
}

Launch open(TestFormKind form, std::string caption) {
    Launch l;
    l.form = form;
    l.caption = std::move(caption);
    return l;
}

}  // namespace

Message launcherWarning(std::string text) {
    return Message{"Предупреждение", std::move(text), MessageIcon::Warning, MessageButtons::Ok,
                   true};
}

// A link that does not decode gives 0, which the callers treat like output 1 by testing for "> 1"
// or "<= 1".
std::int32_t outputDigit(std::int32_t link) {
    const std::optional<LinkEnd> end = decodeLink(link);
    return end ? end->output : 0;
}

// Output 1 changes only mode[0]. Outputs 2 to 4 also store the digit in one further element, whose
// position depends on the kind: kind 3 on output 2 gives mode[0] = 12 and mode[1] = 2. For other
// kinds or digits nothing is written, and elements not named are not cleared.
void applyCaptureMode(std::int32_t kind, std::int32_t digit, std::array<std::int32_t, 4>& mode) {
    if (digit == 1) {
        switch (kind) {
            case 1:
                mode[0] = 4;
                break;
            case 2:
                mode[0] = 7;
                break;
            case 3:
                mode[0] = 11;
                break;
            case 4:
                mode[0] = 5;
                break;
            case 8:
                mode[0] = 7;
                break;
            case 9:
                mode[0] = 17;
                break;
            default:
                break;
        }
        return;
    }
    if (digit < 2 || digit > 4)
        return;
    switch (kind) {
        case 2:
            mode[0] = 9;
            mode[2] = digit;
            break;
        case 3:
            mode[0] = 12;
            mode[1] = digit;
            break;
        case 4:
            mode[0] = 8;
            mode[3] = digit;
            break;
        case 8:
            mode[0] = 9;
            mode[1] = digit;
            break;
        case 9:
            mode[0] = 19;
            mode[1] = digit;
            break;
        default:
            break;
    }
}

std::int32_t camerasBefore(const TEquipConfig& config, std::int32_t n) {
    std::int32_t sum = 0;
    // With 4, 8 and 2 cameras on the first inputs, n = 3 gives 12. The bound keeps the loop inside
    // Cameras for a large n, and an n of 1 or less gives 0.
    for (std::int32_t i = 1; i < std::min(n, InputCountMax + 1); ++i)
        sum += camerasOf(config, i);
    return sum;
}

Launch launchSync(const TEquipConfig& config, const DetectionTables& detection, std::int32_t n,
                  TestParams& params) {
    if (!validInput(n))
        return {};
    // Tested before anything is written, so opening the IP setup leaves params untouched.
    if (detection.BoardType[static_cast<std::size_t>(n - 1)] == TypeIpInput)
        return open(TestFormKind::IpSetupProgram, {});
    const InputEntry& input = inputAt(config, n);
    params.TestInput = n;
    params.TestSelector = input.type;
    const std::int32_t digit = outputDigit(input.link);
    // Digit 0, an input without a switcher, passes here as well as digit 1; the two are told apart
    // further down.
    if (digit > 1)
        return warn("Синхронизация камер должна производиться\n по основному каналу коммутатора");
    if (camerasOf(config, n) < 2)
        return warn("Количество камер должно быть 2 и более");
    params.CameraOffset = camerasBefore(config, n);
    if (const std::optional<LinkEnd> end = decodeLink(input.link)) {
        params.TestSwitcher = end->switcherIndex + 1;
        const SwitcherEntry& sw = config.Kms[static_cast<std::size_t>(end->switcherIndex)];
        // Output 1 can be passed as a constant because further outputs were turned away above.
        applyCaptureMode(switcherKind(sw.type), 1, params.CaptureMode);
    } else {
        // Without a switcher the mode follows from the input type alone, and TestSwitcher is not
        // written.
        params.CaptureMode[0] = input.type == 1 ? 2 : 3;
    }
    return open(TestFormKind::Sync,
                " Настройка камер, подключенных к видеобластеру " + std::to_string(n));
}

Launch launchInputTest(const TEquipConfig& config, const DetectionTables& detection, std::int32_t n,
                       TestParams& params) {
    if (!validInput(n))
        return {};
    // An input that hangs on a switcher is tested through that switcher, any other directly. The
    // type and camera checks are left to the function called.
    if (const std::optional<LinkEnd> end = decodeLink(inputAt(config, n).link))
        return launchSwitcherTest(config, n, end->switcherIndex + 1, params);
    return launchBoardTest(config, detection, n, params);
}

Launch launchBoardTest(const TEquipConfig& config, const DetectionTables& detection, std::int32_t n,
                       TestParams& params) {
    if (!validInput(n))
        return {};
    const InputEntry& input = inputAt(config, n);
    if (detection.BoardType[static_cast<std::size_t>(n - 1)] == TypeIpInput) {
        // An IP input without cameras has nothing to show, so nothing opens. With cameras only
        // TestInput is set; selector, mode and offset stay as they were.
        if (camerasOf(config, n) <= 0)
            return {};
        params.TestInput = n;
        return open(TestFormKind::IpCameraTest, {});
    }
    params.TestInput = n;
    params.TestSelector = input.type;
    params.CaptureMode[0] = input.type == 1 ? 2 : 3;
    params.CameraOffset = camerasBefore(config, n);
    return open(TestFormKind::VideoTest, " Тест Видеобластера  " + std::to_string(n));
}

Launch launchSwitcherTest(const TEquipConfig& config, std::int32_t n, std::int32_t s,
                          TestParams& params) {
    const SwitcherEntry* sw = switcherAt(config, s);
    if (!validInput(n) || sw == nullptr)
        return {};
    params.TestInput = n;
    params.TestSwitcher = s;
    // Must run before CaptureMode[0] is read below, as the mode tells which kind of output the
    // input is on.
    applyCaptureMode(switcherKind(sw->type), outputDigit(inputAt(config, n).link),
                     params.CaptureMode);
    const std::int32_t mode = params.CaptureMode[0];
    // These are the values applyCaptureMode() writes for outputs 2 to 4; those for output 1 are
    // all different.
    const bool furtherOutput = mode == 8 || mode == 9 || mode == 12 || mode == 19;
    // The cameras before the input that carries them: the switcher's first-output input for
    // a further output. Inputs on further outputs carry none of their own.
    std::int32_t upTo = n;
    if (furtherOutput) {
        const std::optional<int> main = outputInput(sw->out1);
        // Without an input on the first output, upTo is 1, the loop below does not run and the
        // offset is 0.
        upTo = main ? *main + 1 : 1;
    }
    std::int32_t offset = 0;
    // Unlike camerasBefore(), this skips inputs on further outputs. With 8 cameras on input 1 and
    // 16 on input 2, which is the switcher's first output, testing input 3 on output 2 gives upTo
    // 2 and an offset of 8, not 24.
    for (std::int32_t i = 1; i < upTo; ++i)
        if (outputDigit(inputAt(config, i).link) <= 1)
            offset += camerasOf(config, i);
    params.CameraOffset = offset;
    return open(TestFormKind::SwitcherTest, " Тест комутатора ");
}

Launch launchConsoleTest(const TEquipConfig& config, std::int32_t s, TestParams& params) {
    const SwitcherEntry* sw = switcherAt(config, s);
    if (sw == nullptr)
        return {};
    const std::optional<int> main = outputInput(sw->out1);
    // Both ends must agree: the switcher names an input, and that input is in use and its link
    // names output 1 of the same switcher. For switcher 3 the link must be 31.
    const bool linked = main && config.Bls[static_cast<std::size_t>(*main)].type != 0 &&
                        config.Bls[static_cast<std::size_t>(*main)].link == s * 10 + 1;
    if (!linked)
        return warn("Проверьте связь с видеобластером");
    params.TestInput = *main + 1;
    params.TestSwitcher = s;
    return open(TestFormKind::ConsoleTest, {});
}

// k counts from 0, so k = 0 is switcher 1. Two tables are built that mirror each other:
// outputInput gives the input on each output, inputOutput the output on each input.
Launch launchChannelSetup(const TEquipConfig& config, std::int32_t k, TestParams& params) {
    const std::int32_t n = k + 1;
    const SwitcherEntry* sw = switcherAt(config, n);
    if (sw == nullptr)
        return {};
    const std::int32_t kind = switcherKind(sw->type);
    const bool twoOutputs = kind == 2 || kind == 3;
    const bool fourOutputs = kind == 4 || kind == 8 || kind == 9;
    if (sw->type == 316 || (!twoOutputs && !fourOutputs))
        return information("Для этого коммутатора настройка каналов не требуется");
    // Every kind but 4 also carries the switcher number: switcher 2 of kind 3 gives 2 x 16 + 3 =
    // 35.
    params.TestSelector = kind == 4 ? 4 : n * 16 + kind;

    SetupLinks& links = params.setupLinks;
    // Cleared before the first check, so links of a switcher set up earlier do not remain, even
    // when a warning follows. 0 means no input, which is why input numbers are stored from 1.
    links.outputInput = {};
    const std::optional<int> main = outputInput(sw->out1);
    if (!main)
        return warn("Проверьте связь 1-го выхода коммутатора с видеобластером");
    links.outputInput[0] = *main + 1;
    const std::array<std::int32_t, 4> words{sw->out1, sw->out2, sw->out3, sw->out4};
    const std::int32_t looked = twoOutputs ? 2 : 4;
    bool further = false;
    // Starts at the second output, since the first is already stored. One linked further output is
    // enough; gaps stay 0.
    for (std::int32_t o = 1; o < looked; ++o) {
        if (const std::optional<int> input = outputInput(words[static_cast<std::size_t>(o)])) {
            links.outputInput[static_cast<std::size_t>(o)] = *input + 1;
            further = true;
        }
    }
    if (!further)
        return warn("Проверьте наличие связей коммутатора с видеобластерами");
    links.inputOutput = {};
    // With output 1 on input 1 and output 2 on input 3, outputInput is 1, 3, 0, 0, and inputOutput
    // gets 1 at index 0 and 2 at index 2. If two outputs name the same input, the later one stays.
    for (std::int32_t o = 0; o < looked; ++o) {
        const std::int32_t input = links.outputInput[static_cast<std::size_t>(o)];
        if (input != 0)
            links.inputOutput[static_cast<std::size_t>(input - 1)] = o + 1;
    }
    // A fixed value, not one of the inputs found above; those are passed on in setupLinks.
    params.TestInput = SetupTestInput;
    params.TestSwitcher = n;
    return open(TestFormKind::ChannelSetup, "  Настройка каналов ");
}

Launch launchTelemetry(const TEquipConfig& config, TestParams& params) {
    std::int32_t cameras = 0;
    for (std::int32_t c : config.Cameras)
        cameras += c;
    // Both the sum over all inputs and LastCamera must be non-zero, otherwise params is left as it
    // was.
    if (cameras == 0 || config.LastCamera == 0)
        return warn("Нет установленных камер!");
    params.TestInput = 0;
    params.TestSelector = 0;
    return open(TestFormKind::Telemetry, "Телеметрия");
}

std::int32_t watchdogFirstNumber(const std::array<std::int32_t, DIBoardCount>& diLastNum,
                                 std::int32_t diCount) {
    if (diCount < 1)
        return 1;
    // Numbering goes on after the last board's last number: two boards ending at 16 and 32 give
    // 33. The min keeps a larger count inside the table, and without boards the first number is 1.
    return diLastNum[static_cast<std::size_t>(std::min(diCount, DIBoardCount) - 1)] + 1;
}

}  // namespace vesk::testtool
