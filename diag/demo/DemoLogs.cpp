/*
 * Invents the log records of a small video surveillance installation, day by day, and feeds them
 * through the log writer into a fresh folder. writeDemoLogs checks and prepares the place,
 * writeDays creates a writer for each log file in the table of modules, and dayEvents makes the
 * records of one log file's day, which are then sorted by time and handed over. A single seeded
 * generator is passed by reference through these steps, so an added, dropped or reordered draw
 * changes what is drawn after it. The folder is renamed into its place once the writers have been
 * flushed and released.
 */
#include "diag/demo/DemoLogs.h"

#include "devlib/core/LogMesArg.h"
#include "devlib/core/LogMessage.h"
#include "devlib/logdb/LogDBFormat.h"
#include "devlib/logdb/LogFileWriter.h"
#include "platform/CodePage1251.h"
#include "platform/Process.h"
#include "platform/ProcessPath.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

namespace vesk::diag::demo {

namespace {

constexpr std::int64_t MsPerDay = 86400000;
constexpr std::int64_t MsPerMinute = 60000;

using Rng = std::mt19937;
using Args = std::vector<CLogMesArg>;

// Text that the conversion turns down comes back as an empty string, so a character outside the
// code page shows up as an empty message or argument, not as an error.
std::string cp1251(const char* utf8) {
    // The texts below are all within code page 1251.
    return platform::utf8ToCp1251(utf8).value_or(std::string());
}

// Both ends are included, and lo must not exceed hi. The standard leaves the distribution's
// algorithm to the library, so a seed repeats its values with the same standard library but not
// necessarily with another.
int uniform(Rng& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// camera() draws an index from 0 to 4, so that bound has to follow a change in the number of
// names.
const char* const kCameras[] = {"Въезд", "Склад №2", "Касса 1", "Периметр (север)", "Парковка"};

CLogMesArg camera(Rng& rng) {
    return CLogMesArg(cp1251(kCameras[uniform(rng, 0, 4)]));
}

// One kind of message a log file writes: its type, its text with place markers, how often
// (relative weight) and how its arguments are made.
struct Template {
    int type;
    // UTF-8 here, converted to code page 1251 when a record is made. The markers stay in the
    // stored text; the values travel beside it as arguments, the first for %1, so args must yield
    // them in marker order.
    const char* text;
    // Relative to the sum over the same list: weights 5 and 2 mean five and two messages out of
    // seven on average.
    int weight;
    std::function<Args(Rng&)> args;
};

struct Counter {
    const char* name;
    std::int32_t color;
    // data and time choose which figures a report carries besides its call count. The figures of a
    // false flag are stored as 0, and no random number is drawn for them.
    bool data;
    bool time;
    int calls;  // typical calls per period
};

struct LogFileSpec {
    const char* name;
    const char* description;
    // Must not be empty when ordinary messages are asked for, because pick() needs a positive
    // total weight.
    std::vector<Template> texts;      // ordinary messages
    // May be empty: the log file then has no bursts.
    std::vector<Template> incidents;  // warnings and errors that come in bursts
    std::vector<Counter> counters;    // reported every 5 minutes
    bool dumps = false;               // a dump in pieces and a dump kept as text, daily
    // Takes effect only together with incidents, as the markers are placed behind the day's first
    // burst.
    bool markers = false;             // the lost and cut markers, once a day
};

struct ModuleSpec {
    const char* name;
    const char* version;
    std::vector<LogFileSpec> logFiles;
};

// The initializers go by position, so a new field in the structs above shifts the meaning of these
// lists unless it is added at the end with a default. The two closing booleans of a log file are
// dumps and markers.
std::vector<ModuleSpec> modules() {
    return {
        {"VeskCenter",
         "7.0.3.12",
         {
             {"Main",
              "Главный модуль: запуск, конфигурация, пользователи",
              {
                  {1, "Пользователь \"%1\" вошёл в систему с рабочего места %2", 6,
                   [](Rng& r) {
                       // The elements of a braced list are evaluated from left to right, which
                       // fixes the order of the draws: first the user, then the workplace.
                       return Args{CLogMesArg(cp1251(r() % 2 ? "Оператор" : "Администратор")),
                                   CLogMesArg(uniform(r, 1, 12))};
                   }},
                  {2, "Загрузка конфигурации из файла %1", 2,
                   [](Rng&) { return Args{CLogMesArg("Configs\\VeskCenter.cfg")}; }},
                  {5, "Конфигурация загружена: %1 камер, %2 мониторов", 2,
                   [](Rng& r) {
                       // The casts make these unsigned 32-bit arguments; without them they would
                       // be the plain int that uniform() returns.
                       return Args{CLogMesArg(std::uint32_t(uniform(r, 8, 64))),
                                   CLogMesArg(std::uint32_t(uniform(r, 1, 4)))};
                   }},
                  {1, "Запись по движению на камере \"%1\": %2", 3,
                   [](Rng& r) {
                       return Args{camera(r), CLogMesArg(r() % 2 == 0)};
                   }},
                  {1, "Клиент %1 запросил %2", 2,
                   [](Rng& r) {
                       return Args{CLogMesArg("10.0.0." + std::to_string(uniform(r, 2, 90))),
                                   CLogMesArg(cp1251("<все камеры> & архив"))};
                   }},
              },
              {
                  {3, "Пользователь \"%1\": неверный пароль (попытка %2)", 3,
                   [](Rng& r) {
                       return Args{CLogMesArg(cp1251("Оператор")), CLogMesArg(uniform(r, 1, 3))};
                   }},
                  {4, "Не удалось сохранить конфигурацию: %1", 1,
                   [](Rng&) { return Args{CLogMesArg(cp1251("диск защищён от записи"))}; }},
              },
              {},
              false,
              false},
             {"Video",
              "Захват и обработка видео",
              {
                  {1, "Получен кадр с входа %1 платы %2", 8,
                   [](Rng& r) {
                       return Args{CLogMesArg(std::uint32_t(uniform(r, 1, 16))),
                                   CLogMesArg(std::uint32_t(uniform(r, 0, 3)))};
                   }},
                  {2, "Запуск захвата с входа %1 (камера \"%2\")", 2,
                   [](Rng& r) {
                       return Args{CLogMesArg(uniform(r, 1, 16)), camera(r)};
                   }},
                  {5, "Частота кадров канала %1: %2 к/с", 4,
                   [](Rng& r) {
                       // A float from 24.00 to 24.99 in steps of a hundredth.
                       return Args{CLogMesArg(uniform(r, 1, 16)),
                                   CLogMesArg(24.0f + uniform(r, 0, 99) / 100.0f)};
                   }},
                  {1, "Коррекция яркости канала %1: %2, контраст %3", 2,
                   [](Rng& r) {
                       return Args{CLogMesArg(uniform(r, 1, 16)), CLogMesArg(uniform(r, -40, 40)),
                                   CLogMesArg(uniform(r, 100, 2000))};
                   }},
                  {1, "Смещение PTZ камеры \"%1\" по оси X: %2 шагов", 1,
                   [](Rng& r) {
                       return Args{camera(r), CLogMesArg(uniform(r, -32000, -200))};
                   }},
                  {1, "Всего обработано кадров: %1", 1,
                   [](Rng& r) {
                       // Starts at ten thousand million, past the 32-bit range, so the value needs
                       // its 64-bit type.
                       return Args{CLogMesArg(std::uint64_t(10000000000ull) +
                                              std::uint64_t(uniform(r, 0, 1 << 30)))};
                   }},
              },
              {
                  {3, "Потеря видеосигнала на входе %1 (камера \"%2\")", 4,
                   [](Rng& r) {
                       return Args{CLogMesArg(uniform(r, 1, 16)), camera(r)};
                   }},
                  {4, "Ошибка драйвера захвата: код %1, время ответа %2 мкс", 2,
                   [](Rng& r) {
                       return Args{CLogMesArg(uniform(r, 1, 40)),
                                   CLogMesArg(uniform(r, 70000, 900000))};
                   }},
              },
              {{"Кадры захвата", 0x66CCFF, true, false, 7500},
               {"Обработка кадров", 0xFFCC66, false, true, 7400}},
              true,
              true},
             {"Alarms",
              "Тревожные входы и реле",
              {
                  {1, "Тревожный вход %1 платы %2: %3", 5,
                   [](Rng& r) {
                       return Args{CLogMesArg(std::uint32_t(uniform(r, 1, 8))),
                                   CLogMesArg(std::uint32_t(uniform(r, 1, 2))),
                                   CLogMesArg(cp1251(r() % 2 ? "замкнут" : "разомкнут"))};
                   }},
                  {5, "Реле %1 включено на %2 с", 2,
                   [](Rng& r) {
                       return Args{CLogMesArg(uniform(r, 1, 4)), CLogMesArg(uniform(r, 1, 30))};
                   }},
              },
              {
                  {4, "Сторожевой таймер платы %1 не ответил за %2 мс", 2,
                   [](Rng& r) {
                       return Args{CLogMesArg(uniform(r, 1, 2)), CLogMesArg(uniform(r, 500, 3000))};
                   }},
              },
              {},
              false,
              false},
         }},
        {"VeskArchive",
         "7.0.1.4",
         {
             {"Writer",
              "Запись архива на диски",
              {
                  {1, "Записано %1 байт в файл %2", 6,
                   [](Rng& r) {
                       return Args{CLogMesArg(std::int64_t(5000000000LL) + uniform(r, 0, 1 << 30)),
                                   CLogMesArg("E:\\Archive\\" + std::to_string(uniform(r, 1, 16)) +
                                              "\\video.avs")};
                   }},
                  {1, "Свободно %1 КБ на диске %2", 2,
                   [](Rng& r) {
                       // At most 3,999,999,999: above the largest signed 32-bit number, yet still
                       // within the unsigned one.
                       return Args{CLogMesArg(std::uint32_t(3000000000u + r() % 1000000000u)),
                                   CLogMesArg("E:\\")};
                   }},
                  {5, "Загрузка очереди архива: %1%", 3,
                   [](Rng& r) { return Args{CLogMesArg(uniform(r, 0, 9999) / 100.0)}; }},
              },
              {
                  {3, "Очередь записи заполнена на %1%, кадры канала %2 пропускаются", 3,
                   [](Rng& r) {
                       // A double from 90.00 to 99.99.
                       return Args{CLogMesArg(90.0 + uniform(r, 0, 999) / 100.0),
                                   CLogMesArg(uniform(r, 1, 16))};
                   }},
                  {4, "Ошибка записи на диск %1: %2", 1,
                   [](Rng&) {
                       return Args{CLogMesArg("E:\\"), CLogMesArg(cp1251("нет места на диске"))};
                   }},
              },
              {{"Запись на диск", 0x99CC66, true, true, 1500}},
              false,
              false},
             {"Cleaner",
              "Очистка старых записей",
              {
                  {2, "Очистка архива за %1", 1,
                   [](Rng& r) { return Args{CLogMesArg(uniform(r, 1, 28))}; }},
                  {5, "Удалено файлов: %1, освобождено %2 байт", 2,
                   [](Rng& r) {
                       // Up to 500 * 100,000,000 = 50,000,000,000 bytes, so the product has to be
                       // formed in 64 bits.
                       return Args{CLogMesArg(uniform(r, 1, 400)),
                                   CLogMesArg(std::int64_t(uniform(r, 1, 500)) * 100000000LL)};
                   }},
              },
              {},
              {},
              false,
              false},
         }},
        {"VeskNet",
         "7.0.2.1",
         {
             {"Server",
              "Сетевой сервер клиентов",
              {
                  {2, "Порт %1 открыт для клиентов", 1,
                   [](Rng&) { return Args{CLogMesArg(std::uint32_t(5015))}; }},
                  {1, "Подключён клиент %1, сеанс %2", 5,
                   [](Rng& r) {
                       return Args{CLogMesArg("10.0.0." + std::to_string(uniform(r, 2, 90))),
                                   CLogMesArg(std::uint32_t(r()))};
                   }},
                  {5, "Передано клиенту %1: %2 кадров", 4,
                   [](Rng& r) {
                       return Args{CLogMesArg("10.0.0." + std::to_string(uniform(r, 2, 90))),
                                   CLogMesArg(uniform(r, 100, 90000))};
                   }},
              },
              {
                  {3, "Клиент %1 не отвечает %2 с, соединение закрыто", 2,
                   [](Rng& r) {
                       return Args{CLogMesArg("10.0.0." + std::to_string(uniform(r, 2, 90))),
                                   CLogMesArg(uniform(r, 10, 60))};
                   }},
              },
              {{"Клиентские запросы", 0xCC99FF, false, false, 900}},
              false,
              false},
         }},
    };
}

// One record to hand to a writer, its time decided.
struct Event {
    // The sort key, in milliseconds since 1970-01-01. It repeats the record's own dateTime, and
    // the two have to agree.
    std::int64_t time = 0;
    // Index into writers and writerSpecs in writeDays, which are filled side by side.
    std::size_t writer = 0;
    // Owned here, so sorting moves pointers instead of whole records, and a day's records are
    // freed together with its event list.
    std::unique_ptr<StLogMessage> record;
};

// Expects text already in code page 1251. Each call draws one number for the CPU load, even for
// separators and markers, so an extra record of any type shifts the later random values.
std::unique_ptr<StLogMessage> textRecord(int type, std::int64_t time, const std::string& text,
                                         const Args& args, Rng& rng) {
    auto m = std::make_unique<StLogMessage>();
    m->props.type = type;
    m->props.dateTime = time;
    m->props.cpuLoad = static_cast<std::uint16_t>(uniform(rng, 20, 950));
    // Longer text is cut at MaxTextLength without notice.
    const std::size_t n = std::min(text.size(), StLogMessage::MaxTextLength);
    std::memcpy(m->textArea, text.data(), n);
    // The size counts a closing zero byte: a text of 4 characters gives 5. Empty text gives 0, as
    // for the lost and cut markers, except in a separator, where it would give 1.
    m->props.size = static_cast<std::uint16_t>(text.empty() && type != LogMesSeparator ? 0 : n + 1);
    for (const CLogMesArg& arg : args) {
        // Arguments are packed one behind another. argsSize is a single byte, so the area is used
        // up to 255 bytes: with 250 taken, the next argument is offered 5.
        const std::size_t used = m->props.argsSize;
        const std::size_t written =
            arg.serialize(std::span<std::uint8_t>(m->argsArea + used, 255 - used));
        // An argument for which nothing was written is left out of both the size and the count;
        // the ones after it are still tried in the same space.
        if (written == 0)
            continue;
        m->props.argsSize = static_cast<std::uint8_t>(used + written);
        ++m->props.argCount;
    }
    return m;
}

// Weighted choice. The list must not be empty and its weights must add up to at least 1. The
// result refers into the list, so the list has to outlive its use.
const Template& pick(const std::vector<Template>& templates, Rng& rng) {
    int total = 0;
    for (const Template& t : templates)
        total += t.weight;
    // With weights 5 and 2 the draw is 0 to 6. A draw of 0 to 4 takes the first template; 5 or 6
    // is lowered by 5 to 0 or 1, which is below 2 and takes the second.
    int n = uniform(rng, 0, total - 1);
    for (const Template& t : templates) {
        if (n < t.weight)
            return t;
        n -= t.weight;
    }
    // Not reached while the weights are positive, since the draw stays below their sum; it gives
    // the function a result on every path.
    return templates.back();
}

// Everything one log file writes on one day, in no particular order.
void dayEvents(const LogFileSpec& spec, std::size_t writer, std::int64_t dayStart,
               std::int64_t dayEnd, int messages, Rng& rng, std::vector<Event>& events) {
    // Takes over the record and files it under this log file's writer. The time is passed
    // separately from the record, so callers give the same value to both.
    const auto add = [&](std::int64_t time, std::unique_ptr<StLogMessage> record) {
        events.push_back({time, writer, std::move(record)});
    };
    // A time from dayStart up to, but not including, dayEnd. The day must have a length above
    // zero, as the remainder by 0 is undefined; writeDays grants at least an hour.
    const auto randomTime = [&] {
        return dayStart +
               static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(dayEnd - dayStart));
    };
    // The arguments are drawn before textRecord draws the CPU load, because they are evaluated
    // before its body runs.
    const auto text = [&](const Template& t, std::int64_t time) {
        add(time, textRecord(t.type, time, cp1251(t.text), t.args(rng), rng));
    };

    // The day begins with the description and a separator (which the viewer does not show
    // as the first row of a day).
    add(dayStart, textRecord(LogMesDescription, dayStart, cp1251(spec.description), {}, rng));
    // One millisecond later, so that sorting leaves the separator behind the description.
    add(dayStart + 1,
        textRecord(LogMesSeparator, dayStart + 1, cp1251("—————— Начало суток ——————"), {}, rng));
    // A restart somewhere in the day, set off by a separator.
    const std::int64_t restart = randomTime();
    add(restart,
        textRecord(LogMesSeparator, restart, cp1251("—————— Перезапуск модуля ——————"), {}, rng));
    // The log file's name is the argument that fills %1, and the extra millisecond puts the start
    // message after its separator.
    add(restart + 1, textRecord(LogMesStart, restart + 1, cp1251("Запуск модуля, журнал \"%1\""),
                                {CLogMesArg(spec.name)}, rng));

    // With 0 messages this loop does nothing, yet the day still gets its description, separators,
    // incidents and counter reports.
    for (int i = 0; i < messages; ++i)
        text(pick(spec.texts, rng), randomTime());

    // Incidents: bursts of warnings and errors within a few minutes.
    if (!spec.incidents.empty()) {
        const int bursts = uniform(rng, 1, 3);
        for (int b = 0; b < bursts; ++b) {
            const std::int64_t start = randomTime();
            // One to three bursts of 4 to 15 messages make 4 to 45 incidents a day.
            const int count = uniform(rng, 4, 15);
            for (int k = 0; k < count; ++k) {
                // Each message falls within five minutes of the burst's start and is held inside
                // the day: a burst from 23:58:00 with an offset of four minutes lands on
                // 23:59:59.999.
                const std::int64_t t = std::min(dayEnd - 1, start + uniform(rng, 0, 5 * 60000));
                text(pick(spec.incidents, rng), t);
            }
            // Tied to the first burst, because there is at least one but not always a second.
            if (spec.markers && b == 0) {
                const std::int64_t t = std::min(dayEnd - 1, start + 5 * 60000);
                add(t, textRecord(LogMesLostMarker, t, {}, {}, rng));
                // The steps of one millisecond keep the three in order through the sort: lost
                // marker, the warning of 4095 characters, cut marker.
                add(t + 1, textRecord(LogMesWarning, t + 1, std::string(4095, '#'), {}, rng));
                add(t + 2, textRecord(LogMesCutMarker, t + 2, {}, {}, rng));
            }
        }
    }

    // Counter reports every 5 minutes.
    for (const Counter& c : spec.counters) {
        // The first report comes five minutes into the day and none at its very end: a full day
        // has 287 per counter, a day of one hour 11.
        for (std::int64_t t = dayStart + 5 * MsPerMinute; t < dayEnd; t += 5 * MsPerMinute) {
            auto m = textRecord(LogMesPerfStats, t, cp1251(c.name), {}, rng);
            m->props.color = c.color;
            // The five minutes of the loop's step in seconds; the two have to change together.
            m->props.period = 300;
            // Up to a fifth more or less than typical: 7500 gives 6000 to 9000.
            const int calls = c.calls + uniform(rng, -c.calls / 5, c.calls / 5);
            m->props.callCount = calls;
            // The total is the call count times an average of 20,000 to 60,000 per call. As
            // dataMax starts at 60,000, the largest call is never smaller than the average one.
            m->props.dataCount = c.data ? std::int64_t(calls) * uniform(rng, 20000, 60000) : 0;
            m->props.dataMax = c.data ? uniform(rng, 60000, 250000) : 0;
            m->props.timeCount = c.time ? uniform(rng, 3000, 120000) : 0;
            m->props.timeMax = static_cast<std::uint16_t>(c.time ? uniform(rng, 20, 900) : 0);
            add(t, std::move(m));
        }
    }

    if (spec.dumps) {
        // A binary dump in three pieces, stored in Dumps.
        const std::int64_t t = randomTime();
        std::vector<std::uint8_t> bytes(10000);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(rng());
        // The number of pieces follows from TextAreaSize: three for sizes from 3334 to 4999. The
        // last piece takes what remains.
        for (std::size_t off = 0; off < bytes.size(); off += StLogMessage::TextAreaSize) {
            const std::size_t n = std::min(StLogMessage::TextAreaSize, bytes.size() - off);
            auto m = std::make_unique<StLogMessage>();
            m->props.type = LogMesDump;
            // The pieces share one time and are added back to back, so the stable sort keeps them
            // in sequence and next to each other among this log file's records.
            m->props.dateTime = t;
            m->props.format = 1;
            // Both flags come from the offsets, so a dump that fitted one piece would carry both.
            m->props.firstPart = off == 0;
            m->props.lastPart = off + n == bytes.size();
            std::memcpy(m->textArea, bytes.data() + off, n);
            // Raw bytes have no closing zero, so the size is exact, unlike the text dump below,
            // which adds 1.
            m->props.size = static_cast<std::uint16_t>(n);
            add(t, std::move(m));
        }
        // A text dump in one piece, kept as a text message.
        const std::int64_t t2 = randomTime();
        const std::string dump = cp1251(
            "Параметры канала <3>:\r\nЯркость=128\r\nКонтраст=96\nЦветность=\"авто\" & "
            "резкость=2");
        auto m = std::make_unique<StLogMessage>();
        m->props.type = LogMesDump;
        m->props.dateTime = t2;
        m->props.format = 5;
        // The whole text is copied without a length check, so it has to stay shorter than the text
        // area.
        std::memcpy(m->textArea, dump.data(), dump.size());
        m->props.size = static_cast<std::uint16_t>(dump.size() + 1);
        add(t2, std::move(m));
    }
}

// A folder that does not exist counts as empty. One whose contents cannot be read is refused like
// one that holds files.
bool folderIsEmpty(const std::filesystem::path& folder, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec))
        return !ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        error = folder.string() + " is not a folder";
        return false;
    }
    if (!std::filesystem::is_empty(folder, ec) || ec) {
        error = folder.string() + " already holds files; the demo writes only into an empty folder";
        return false;
    }
    return true;
}

// The folder is written beside its place under a name of its own and renamed into place only
// when whole, so that a writer ended half-way (Ctrl-C under make run) leaves nothing that is
// taken for a demo. The name carries the writer's process id: ".Logs.writing-1234".
std::string partialPrefix(const std::filesystem::path& folder) {
    return "." + folder.filename().string() + ".writing-";
}

// A sibling of the target, because a rename cannot move a folder from one file system to another.
std::filesystem::path partialFolder(const std::filesystem::path& folder) {
    return folder.parent_path() /
           (partialPrefix(folder) + std::to_string(platform::currentProcessId()));
}

// Removes what writers that have ended left half-written beside `folder`; the folder of a
// writer that still runs stays.
void removeLeftovers(const std::filesystem::path& folder) {
    const std::string prefix = partialPrefix(folder);
    std::error_code ec;
    // Collected first and removed after the loop, since it is unspecified whether a directory
    // iterator notices entries deleted while it runs.
    std::vector<std::filesystem::path> ended;
    for (std::filesystem::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        platform::ProcessId pid = 0;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        // Everything behind the prefix must be one positive number: ".Logs.writing-1234" gives
        // 1234, while ".Logs.writing-12x" and a bare ".Logs.writing-" are passed over and stay.
        const auto [stop, failure] = std::from_chars(first, last, pid);
        if (failure != std::errc() || stop != last || pid <= 0)
            continue;
        // A folder with this process's own id comes from an earlier process that had the same
        // number, as this call has not made its folder yet. If another running process has taken
        // over the id, the leftover stays for a later call.
        if (pid == platform::currentProcessId() || !platform::isRunning(pid))
            ended.push_back(it->path());
    }
    for (const std::filesystem::path& path : ended)
        std::filesystem::remove_all(path, ec);
}

// Writes every day into `folder`, which exists and is empty.
bool writeDays(const DemoOptions& options, const std::filesystem::path& folder,
               DemoSummary& summary, std::string& error) {
    // Read once, so that the choice of the last day and the end of today rest on the same moment.
    const std::int64_t now = logDateTimeNow();
    const std::int64_t lastDay =
        options.lastDay != 0 ? options.lastDay : logdb::logDayOf(now)->number;
    Rng rng(options.seed);
    // writerSpecs points into this vector, so it must stay alive and unchanged until the last day
    // is written.
    const std::vector<ModuleSpec> specs = modules();

    // A setting of the class, not of one writer, so it comes before the first writer is created.
    CLogFileWriter::setLogsFolder(folder);
    std::vector<std::shared_ptr<CLogFileWriter>> writers;
    std::vector<const LogFileSpec*> writerSpecs;
    for (const ModuleSpec& module : specs) {
        for (const LogFileSpec& logFile : module.logFiles) {
            writers.push_back(
                CLogFileWriter::create(logFile.name, true, module.name, module.version));
            writerSpecs.push_back(&logFile);
        }
    }
    summary.modules = static_cast<int>(specs.size());
    summary.logFiles = static_cast<int>(writers.size());

    constexpr int PipeShare = static_cast<int>(CLogFileWriter::PipeCapacity / 2);
    // Records given to each writer since its last counted flush. The count rises before the write,
    // so the record that triggers a flush goes in after it, and at most PipeShare records are
    // waiting at a time.
    std::vector<int> pending(writers.size(), 0);
    bool ok = true;
    // Runs from the oldest day to the newest: five days ending at day 20000 are 19996 to 20000.
    for (int d = options.days - 1; d >= 0 && ok; --d) {
        // Day 20000 starts at 1,728,000,000,000 ms. The end below is at least an hour later: with
        // the clock at 00:20, today runs to 01:00, so that there is a span to draw times from.
        const std::int64_t dayStart = (lastDay - d) * MsPerDay;
        // Today ends now; an earlier day at its midnight.
        const std::int64_t dayEnd =
            std::min(dayStart + MsPerDay, std::max(now, dayStart + 3600000));
        std::vector<Event> events;
        for (std::size_t w = 0; w < writers.size(); ++w)
            dayEvents(*writerSpecs[w], w, dayStart, dayEnd, options.messagesPerDay, rng, events);
        // Time order; records of one time keep the order they were made in (dump pieces).
        std::stable_sort(events.begin(), events.end(),
                         [](const Event& a, const Event& b) { return a.time < b.time; });
        for (const Event& e : events) {
            // A full pipe would drop what it holds: let the writer catch up well before.
            if (++pending[e.writer] == PipeShare) {
                writers[e.writer]->flush();
                pending[e.writer] = 0;
            }
            // The writer counts a stored lost-messages marker as a loss: the marker gets a
            // flush of its own, so that the flushes tell of real losses only.
            const bool marker = e.record->props.type == LogMesLostMarker;
            if (marker && !writers[e.writer]->flush()) {
                error = "the log writer did not finish in time";
                // The break leaves just the record loop; ok is what stops the loop over the days.
                ok = false;
                break;
            }
            if (!writers[e.writer]->writeRecord(*e.record)) {
                error = "the log writer refused a record";
                ok = false;
                break;
            }
            if (marker) {
                // The result is not looked at, because this flush covers the marker, which counts
                // as a loss by itself.
                writers[e.writer]->flush();
                pending[e.writer] = 0;
            }
            ++summary.records;
        }
        ++summary.days;
    }
    // Every writer gets its flush even after a failure, and one that does not finish turns the
    // whole result to false.
    for (const auto& writer : writers) {
        if (!writer->flush()) {
            error = "the log writer did not finish in time";
            ok = false;
        }
    }
    // Lets go of the writers before the caller renames or removes the folder they wrote into.
    writers.clear();
    return ok;
}

}  // namespace

bool writeDemoLogs(const DemoOptions& options, DemoSummary& summary, std::string& error) {
    // Cleared first, so a refused call does not leave the numbers of an earlier one.
    summary = DemoSummary{};
    if (options.days < 1 || options.messagesPerDay < 0) {
        error = "the number of days must be at least 1";
        return false;
    }
    std::error_code ec;
    std::filesystem::path target = std::filesystem::absolute(options.logsFolder, ec);
    // Settled as text, without looking at the disk: "a/b/../Logs/" becomes "a/Logs/", and the step
    // below drops the closing slash, since the folder's name is needed for the partial folder.
    target = target.lexically_normal();
    if (!target.has_filename())
        target = target.parent_path();
    // A root folder has no name and no place beside it, so it cannot be a target.
    if (ec || target == target.root_path()) {
        error = "no place for a demo folder: \"" + options.logsFolder.string() + "\"";
        return false;
    }
    // Checked before anything is created or removed, so a refusal here leaves the disk as it was.
    if (!folderIsEmpty(target, error))
        return false;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "cannot make " + target.parent_path().string() + ": " + ec.message();
        return false;
    }
    // Has to run before the partial folder is made, as it also removes a folder bearing this
    // process's id.
    removeLeftovers(target);
    const std::filesystem::path partial = partialFolder(target);
    // create_directory returns false without an error code when the folder exists, hence the two
    // reasons in the message.
    if (!std::filesystem::create_directory(partial, ec) || ec) {
        error = "cannot make " + partial.string() + ": " +
                (ec ? ec.message() : std::string("it is there already"));
        return false;
    }
    bool ok = writeDays(options, partial, summary, error);
    if (ok) {
        // Takes the place of an empty folder; one that got files meanwhile is left alone.
        std::filesystem::rename(partial, target, ec);
        if (ec) {
            error = "cannot rename " + partial.string() + " to " + target.string() + ": " +
                    ec.message();
            ok = false;
        }
    }
    // Serves a failed write and a failed rename alike. The outcome of the removal is ignored, so
    // error keeps the reason of the failure itself.
    if (!ok)
        std::filesystem::remove_all(partial, ec);
    return ok;
}

}  // namespace vesk::diag::demo
