/*
 * Creates the four switching and board tests and registers each under its own kind, so that a
 * launcher opens it as a modal dialog. The openers refer to the forms owned here, so this object
 * must outlive their use. Three forms share the general test services, while the DI board test
 * gets its own set with the COM port and the DI number range.
 */
#include "testtool/app/SwitchingForms.h"

#include "testtool/app/TestForms.h"
#include "testtool/forms/DIBoardForm.h"
#include "testtool/forms/SyncForm.h"
#include "testtool/forms/TestExtForm.h"
#include "testtool/forms/VESKForm.h"
#include "testtool/shell/MainForm.h"

namespace vesk::testtool {

DiFormServices diFormServices(VeskTestContext& ctx) {
    return {ctx.comPort,   ctx.EquipConfig, ctx.shared.params, ctx.DIFirstNum,
            ctx.DILastNum, ctx.reporter,    ctx.clock};
}

SwitchingForms::SwitchingForms(TMainFormT& mainForm, TestLaunchers& launchers) {
    VeskTestContext& context = mainForm.context();
    m_vesk = std::make_unique<TVESKForm>(testFormServices(context), &mainForm);
    launchers.setForm(TestFormKind::SwitcherTest, showModally(*m_vesk));
    m_testExt = std::make_unique<TTestExtForm>(testFormServices(context), &mainForm);
    launchers.setForm(TestFormKind::ConsoleTest, showModally(*m_testExt));
    m_sync = std::make_unique<TSyncForm>(testFormServices(context), &mainForm);
    launchers.setForm(TestFormKind::Sync, showModally(*m_sync));
    m_testDIB = std::make_unique<TFTestDIB>(diFormServices(context), &mainForm);
    launchers.setForm(TestFormKind::DIBoard, showModally(*m_testDIB));
}

SwitchingForms::~SwitchingForms() = default;

}  // namespace vesk::testtool
