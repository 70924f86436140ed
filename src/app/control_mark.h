#pragma once

#include "common/control_text.h"

class QWidget;

namespace skelvanto {

// Outlines, in red, a control whose text a run could not read, and gives it the tooltip that
// says what it needs ("a whole number", "a number with a decimal point"). The outline is a frame
// of its own laid over the control, so the control keeps its size and input; it goes, and the
// control's own tooltip comes back, as soon as the text reads as what the control needs.
// Marking a control again only updates what it needs.
void mark_unreadable_control(QWidget* control, ControlNeeds needs);

// The outline over `control`, or nullptr when it is not marked.
QWidget* control_mark(QWidget* control);

}  // namespace skelvanto
