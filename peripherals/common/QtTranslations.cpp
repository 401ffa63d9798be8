#include "peripherals/common/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace vesk {

bool installQtTranslations(QCoreApplication& app) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath)) ||
        !app.installTranslator(translator.get()))
        return false;
    // From here the application owns it, for its whole life.
    translator.release()->setParent(&app);
    return true;
}

}  // namespace vesk
