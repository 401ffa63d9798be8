// Action codes of the joystick buttons, their texts in the button grid and their choices
// in the assignment dialog.
#pragma once

#include <QString>

namespace vesk::joystick {

constexpr int kNoAction = 0;
constexpr int kFirstCamera = 1;
constexpr int kLastCamera = 2049;
constexpr int kNextCamera = 20001;
constexpr int kPreviousCamera = 20002;
constexpr int kZoomIn = 20011;
constexpr int kZoomOut = 20012;
constexpr int kFocusNearer = 20021;
constexpr int kFocusFarther = 20022;
constexpr int kIrisOpen = 20031;
constexpr int kIrisClose = 20032;

// The dialog's radio buttons RadioButton1 .. RadioButton10, in this order.
enum class AssignmentChoice {
    None,
    Camera,
    NextCamera,
    PreviousCamera,
    ZoomIn,
    ZoomOut,
    FocusNearer,
    FocusFarther,
    IrisOpen,
    IrisClose,
};

// Text in the grid's "Назначение" column; empty for no action and for unknown codes.
QString buttonActionText(int code);

// The choice the dialog opens on; an unknown code opens on None.
AssignmentChoice choiceForCode(int code);

// The code of a choice; camera is used for AssignmentChoice::Camera only.
int codeForChoice(AssignmentChoice choice, int camera);

bool isZoomButton(int code);

}  // namespace vesk::joystick
