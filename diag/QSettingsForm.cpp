/*
 * Edits two log settings in spin boxes backed by _stored, the copy of the values last loaded or
 * saved. Loading fills _stored and then the boxes; saving writes the boxes to the file and, only
 * on success, into _stored. Closing by any route refills the boxes from _stored.
 */
#include "diag/QSettingsForm.h"

#include "ui_QSettingsForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>

namespace vesk::diag {

QSettingsForm::QSettingsForm(QWidget* parent, CViewerContext& context)
    : QWidget(parent), _ui(std::make_unique<Ui::QSettingsForm>()), _context(context) {
    _ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/Images/label.png")));
    _load();
    connect(_ui->buttonApply, &QPushButton::clicked, this, &QSettingsForm::save);
    connect(_ui->buttonCancel, &QPushButton::clicked, this, &QWidget::close);
}

QSettingsForm::~QSettingsForm() = default;

QString QSettingsForm::settingsPath() const {
    return _context.logsFolder() + QStringLiteral("/logs.cfg");
}

int QSettingsForm::maxDaysToShow() const {
    return _ui->edMaxDaysToShow->value();
}

void QSettingsForm::_load() {
    _stored = loadLogsSettings(settingsPath());
    _showStored();
}

void QSettingsForm::_showStored() {
    // The spin boxes clamp values outside their ranges.
    _ui->edMaxDaysToKeep->setValue(_stored.maxDaysToKeep);
    _ui->edMaxDaysToShow->setValue(_stored.maxDaysToShow);
}

void QSettingsForm::showEvent(QShowEvent* event) {
    _load();
    QWidget::showEvent(event);
}

void QSettingsForm::closeEvent(QCloseEvent* event) {
    _showStored();
    QWidget::closeEvent(event);
}

void QSettingsForm::save() {
    const LogsSettings edited{_ui->edMaxDaysToKeep->value(), _ui->edMaxDaysToShow->value()};
    // Taken before _stored is overwritten, to tell below whether the count changed: 7 edited to 30
    // refreshes the pages, a change to the days to keep alone does not.
    const int daysShown = _stored.maxDaysToShow;
    const QString path = settingsPath();
    switch (saveLogsSettings(path, edited)) {
        case SaveLogsSettingsResult::Saved:
            break;
        case SaveLogsSettingsResult::Unreadable:
            _context.boxes().show(
                {MessageIcon::Critical, QStringLiteral("Ошибка"),
                 QStringLiteral("Настройки не сохранены: файл \"") + path +
                     QStringLiteral("\"\nне читается как файл настроек. Исправьте или "
                                    "удалите его и сохраните настройки снова.")});
            return;
        case SaveLogsSettingsResult::WriteFailed:
            _context.boxes().show({MessageIcon::Critical, QStringLiteral("Ошибка"),
                                   QStringLiteral("Не удалось записать настройки в файл \"") +
                                       path + QStringLiteral("\".")});
            return;
    }
    // Must come before close(): closeEvent() refills the boxes from _stored, so the old values
    // would return and maxDaysToShow() would answer the old count.
    _stored = edited;
    close();
    if (edited.maxDaysToShow != daysShown && _context.updateModulePages) {
        // Handles pending events, such as repaints of what the closed window covered, before the
        // refresh occupies this thread.
        QCoreApplication::processEvents();
        _context.updateModulePages();
    }
}

}  // namespace vesk::diag
