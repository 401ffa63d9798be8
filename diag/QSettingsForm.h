// The log settings window: how many days of logs stay on disk and how many of the newest
// days the viewer loads, both kept in "Logs/logs.cfg".
//
// Every show loads the stored values. "Применить" saves them (see LogsSettings.h: only the
// two keys change) and closes the window; a save that fails is shown and the window stays
// open with the values as edited. When the number of days to show changed, the module
// pages are refreshed through the context. Closing without saving ("Отмена" or the
// window's close box) puts the stored values back, so maxDaysToShow() answers what is
// stored.
#pragma once

#include "diag/rules/LogsSettings.h"
#include "diag/rules/ViewerContext.h"

#include <QWidget>

#include <memory>

namespace Ui {
class QSettingsForm;
}

namespace vesk::diag {

class QSettingsForm : public QWidget {
    Q_OBJECT

public:
    explicit QSettingsForm(QWidget* parent = nullptr, CViewerContext& context = viewerContext());
    ~QSettingsForm() override;

    // The number of days to show as the spin box holds it.
    int maxDaysToShow() const;
    // "Logs/logs.cfg" of the context's program folder.
    QString settingsPath() const;

public slots:
    void save();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _load();
    void _showStored();

    std::unique_ptr<Ui::QSettingsForm> _ui;
    CViewerContext& _context;
    LogsSettings _stored;
};

}  // namespace vesk::diag
