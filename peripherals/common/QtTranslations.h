// Qt's own texts (standard buttons, context menus of edits, command-line help) in Russian,
// from the translations that Debian's qttranslations5-l10n installs.
#pragma once

class QCoreApplication;

namespace vesk {

// Loads Qt's Russian translations into the application; false when they are not installed
// (the texts then stay English). Call before any widget or option is made.
bool installQtTranslations(QCoreApplication& app);

}  // namespace vesk
