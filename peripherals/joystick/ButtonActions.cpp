/*
 * Translates between a button's stored action code, its grid text and the dialog's choice. Camera
 * codes are the camera numbers themselves and are tested by range first; the other actions are
 * looked up in one table that serves both directions, so a code and its choice cannot drift apart.
 */
#include "peripherals/joystick/ButtonActions.h"

namespace vesk::joystick {

namespace {

struct FixedAction {
    int code;
    AssignmentChoice choice;
    const char16_t* text;
};

constexpr FixedAction kFixedActions[] = {
    {kNextCamera, AssignmentChoice::NextCamera, u"+ № камеры"},
    {kPreviousCamera, AssignmentChoice::PreviousCamera, u"- № камеры"},
    {kZoomIn, AssignmentChoice::ZoomIn, u"+ Масштаб"},
    {kZoomOut, AssignmentChoice::ZoomOut, u"- Масштаб"},
    {kFocusNearer, AssignmentChoice::FocusNearer, u"+ Фокус"},
    {kFocusFarther, AssignmentChoice::FocusFarther, u"- Фокус"},
    {kIrisOpen, AssignmentChoice::IrisOpen, u"+ Диафрагма"},
    {kIrisClose, AssignmentChoice::IrisClose, u"- Диафрагма"},
};

bool isCamera(int code) {
    return code >= kFirstCamera && code <= kLastCamera;
}

}  // namespace

// Code 17 gives "Камера № 17"; 2050 lies past the last camera and matches no table entry, so the
// text is empty.
QString buttonActionText(int code) {
    if (isCamera(code))
        return QStringLiteral("Камера № ") + QString::number(code);
    for (const auto& action : kFixedActions) {
        if (action.code == code)
            return QString::fromUtf16(action.text);
    }
    return QString();
}

AssignmentChoice choiceForCode(int code) {
    if (isCamera(code))
        return AssignmentChoice::Camera;
    for (const auto& action : kFixedActions) {
        if (action.code == code)
            return action.choice;
    }
    return AssignmentChoice::None;
}

// The camera number is returned as given, without a range check, so the caller must keep it within
// kFirstCamera to kLastCamera. None has no table entry and falls through to kNoAction.
int codeForChoice(AssignmentChoice choice, int camera) {
    if (choice == AssignmentChoice::Camera)
        return camera;
    for (const auto& action : kFixedActions) {
        if (action.choice == choice)
            return action.code;
    }
    return kNoAction;
}

bool isZoomButton(int code) {
    return code == kZoomIn || code == kZoomOut;
}

}  // namespace vesk::joystick
