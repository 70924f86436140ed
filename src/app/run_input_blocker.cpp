/*
 * Filters the events of the whole application while the object lives: the constructor installs the
 * filter and the destructor removes it. An event that is_user_input does not list passes at once.
 * A listed one is judged by the window its receiver belongs to, and eventFilter returns true,
 * which stops delivery, unless that is the allowed window.
 */
#include "app/run_input_blocker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace skelvanto {

namespace {

bool is_user_input(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::ContextMenu:
        // Close is listed too, or a window could be closed halfway through a run.
        case QEvent::Close:
            return true;
        default:
            return false;
    }
}

}  // namespace

RunInputBlocker::RunInputBlocker(const QWidget* allowed_window) : allowed_window_(allowed_window) {
    QCoreApplication::instance()->installEventFilter(this);
}

RunInputBlocker::~RunInputBlocker() {
    QCoreApplication::instance()->removeEventFilter(this);
}

bool RunInputBlocker::eventFilter(QObject* watched, QEvent* event) {
    if (!is_user_input(event->type()))
        return false;
    if (auto* widget = qobject_cast<QWidget*>(watched)) {
        return widget->window() != allowed_window_;
    }
    // Qt hands native input to the QWindow before it reaches a widget, so both levels need the
    // test.
    if (auto* window = qobject_cast<QWindow*>(watched)) {
        return !allowed_window_ || window != allowed_window_->windowHandle();
    }
    return false;
}

}  // namespace skelvanto
