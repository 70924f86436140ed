/*
 * Implements a spin box that accepts any text and a slider to pair with it, both of which report
 * left-button releases and drags. The field's text is the spin box's only value: stepping and the
 * arrow states parse it on demand. Mouse events reach the spin box by two ways, its own handlers
 * and an event filter on its text field, and both work on left_pressed_, handle_release and
 * handle_move. share_value links the two widgets through their change signals.
 */
#include "app/free_spin_box.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <algorithm>

#include "common/abandon.h"
#include "common/control_text.h"

namespace skelvanto {

FreeSpinBox::FreeSpinBox(QWidget* parent) : QAbstractSpinBox(parent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textChanged, this, &FreeSpinBox::fieldTextChanged);
}

void FreeSpinBox::set_range(long long minimum, long long maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    update();
}

QString FreeSpinBox::field_text() const {
    return lineEdit()->text();
}

void FreeSpinBox::set_field_text(const QString& text) {
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}

void FreeSpinBox::set_value(long long value) {
    set_field_text(QString::number(value));
}

bool FreeSpinBox::readable_value(long long& value) const {
    try {
        value = parse_whole(field_text().toStdString());
        return true;
    } catch (const Abandon&) {
        return false;
    }
}

void FreeSpinBox::stepBy(int steps) {
    long long value = 0;
    if (!readable_value(value)) {
        value = minimum_;
    } else {
        // With a range of 1..100, a step of 5 from 98 stops at 100, and a step down from 250 lands
        // on 100, not 249.
        value = std::clamp(value + steps, minimum_, maximum_);
    }
    set_value(value);
}

// Accepts every text, so the base class neither blocks typing nor asks for a correction.
QValidator::State FreeSpinBox::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

void FreeSpinBox::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled FreeSpinBox::stepEnabled() const {
    long long value = 0;
    // Both arrows stay on for an unreadable text, because a step in either direction then brings
    // back the lower end of the range.
    if (!readable_value(value))
        return StepUpEnabled | StepDownEnabled;
    StepEnabled enabled = StepNone;
    if (value < maximum_)
        enabled |= StepUpEnabled;
    if (value > minimum_)
        enabled |= StepDownEnabled;
    return enabled;
}

void FreeSpinBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        left_pressed_ = true;
    QAbstractSpinBox::mousePressEvent(event);
}

void FreeSpinBox::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractSpinBox::mouseReleaseEvent(event);
    handle_release(event->button());
}

void FreeSpinBox::mouseMoveEvent(QMouseEvent* event) {
    QAbstractSpinBox::mouseMoveEvent(event);
    handle_move(event->buttons());
}

// The text field is a child widget and receives its own mouse events.
bool FreeSpinBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit()) {
        // Only mouse events may be read as such: the field gets every other kind too.
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                    left_pressed_ = true;
                }
                break;
            case QEvent::MouseButtonRelease:
                handle_release(static_cast<QMouseEvent*>(event)->button());
                break;
            case QEvent::MouseMove:
                handle_move(static_cast<QMouseEvent*>(event)->buttons());
                break;
            default:
                break;
        }
    }
    return QAbstractSpinBox::eventFilter(watched, event);
}

// The flag is cleared before the signal, so a release that both the event filter and the spin
// box's own handler see is reported once.
void FreeSpinBox::handle_release(Qt::MouseButton button) {
    if (button != Qt::LeftButton || !left_pressed_)
        return;
    left_pressed_ = false;
    emit leftReleased();
}

void FreeSpinBox::handle_move(Qt::MouseButtons buttons) {
    if (left_pressed_ && (buttons & Qt::LeftButton))
        emit leftDragged();
}

TriggerSlider::TriggerSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    // valueChanged then comes during a drag too, so the paired field follows the pointer.
    setTracking(true);
}

void TriggerSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        left_pressed_ = true;
    QSlider::mousePressEvent(event);
}

void TriggerSlider::mouseReleaseEvent(QMouseEvent* event) {
    // The base class goes first, so that the final position is already in the paired field when a
    // listener reads it.
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && left_pressed_) {
        left_pressed_ = false;
        emit leftReleased();
    }
}

void TriggerSlider::mouseMoveEvent(QMouseEvent* event) {
    QSlider::mouseMoveEvent(event);
    if (left_pressed_ && (event->buttons() & Qt::LeftButton))
        emit leftDragged();
}

void share_value(FreeSpinBox* spin, TriggerSlider* slider) {
    QObject::connect(slider, &QSlider::valueChanged, spin,
                     [spin](int value) { spin->set_value(value); });
    QObject::connect(spin, &FreeSpinBox::fieldTextChanged, slider, [slider](const QString& text) {
        try {
            const long long value = parse_whole(text.toStdString());
            // Without the block, moving the slider would write the clamped number back over the
            // typed one: with a slider of 1..100, typing 250 moves it to 100 while the field keeps
            // 250.
            const QSignalBlocker block(slider);
            slider->setValue(static_cast<int>(
                std::clamp<long long>(value, slider->minimum(), slider->maximum())));
        } catch (const Abandon&) {
            // Not a whole number: the slider stays where it is until the field reads again.
        }
    });
}

}  // namespace skelvanto
