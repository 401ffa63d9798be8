/*
 * Puts the test forms together and connects them to the launchers. The launchers are filled
 * completely first and then handed to the main form, while m_launchers keeps pointing at the same
 * object.
 */
#include "testtool/app/TestForms.h"

#include "testtool/app/LiveForms.h"
#include "testtool/app/SwitchingForms.h"
#include "testtool/forms/TestForm.h"
#include "testtool/shell/MainForm.h"

namespace vesk::testtool {

TestFormServices testFormServices(VeskTestContext& ctx) {
    return {ctx.driver, ctx.shared,   ctx.EquipConfig, ctx.detection,
            ctx.files,  ctx.reporter, ctx.clock};
}

TestLaunchers::FormOpener showModally(QDialog& dialog) {
    return [&dialog](const QString& caption) {
        // An empty caption leaves the title as it is, including one set by an earlier opening.
        if (!caption.isEmpty())
            dialog.setWindowTitle(caption);
        dialog.exec();
    };
}

TestForms::TestForms(TMainFormT& mainForm, VeskTestContext& context,
                     const std::filesystem::path& programFolder) {
    auto launchers = std::make_unique<TestLaunchers>(context, programFolder);
    m_launchers = launchers.get();

    m_testForm = std::make_unique<TTestForm>(testFormServices(context), &mainForm);
    // One form serves both kinds, so a caption given on opening for one stays until another
    // replaces it.
    m_launchers->setForm(TestFormKind::VideoTest, showModally(*m_testForm));
    m_launchers->setForm(TestFormKind::ChannelSetup, showModally(*m_testForm));
    m_switchingForms = std::make_unique<SwitchingForms>(mainForm, *m_launchers);
    m_liveForms = std::make_unique<LiveForms>(mainForm, *m_launchers, programFolder);

    mainForm.setLaunchers(std::move(launchers));
}

TestForms::~TestForms() = default;

}  // namespace vesk::testtool
