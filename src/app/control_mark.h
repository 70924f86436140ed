#pragma once

#include <QString>
#include <functional>
#include <string>

#include "common/control_text.h"

class QWidget;

namespace skelvanto {

// Outlines, in red, a control whose text a run could not read, and gives it the tooltip that
// says what it needs ("a whole number", "a number with a decimal point"). The outline is a frame
// of its own laid over the control, so the control keeps its size and input; it goes, and the
// control's own tooltip comes back, as soon as the text reads as what the control needs.
// Marking a control again only updates what it needs.
void mark_unreadable_control(QWidget* control, ControlNeeds needs);

// Marks `control` in the same way for a text that reads but holds a value the run refused, or
// one that only a rule of its own reads: `needs` becomes its tooltip, and the mark goes as soon as
// `reads` accepts the control's text. Marking it again updates both.
void mark_control(QWidget* control, const QString& needs,
                  std::function<bool(const std::string&)> reads);

// The outline over `control`, or nullptr when it is not marked.
QWidget* control_mark(QWidget* control);

}  // namespace skelvanto
