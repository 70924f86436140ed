#include "app/held_input.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace skelvanto {

namespace {

// What the window system sends on behalf of the user. Only spontaneous events are the user's:
// events the program sends itself (closing a window from code, say) go through at once.
bool is_user_input(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::ContextMenu:
        case QEvent::Close:
            return event->spontaneous();
        // Qt sends a matched shortcut to its action or shortcut object itself, never
        // spontaneously; it is the user's key all the same.
        case QEvent::Shortcut:
            return true;
        default:
            return false;
    }
}

bool same_move(const QEvent* a, const QEvent* b) {
    if (a->type() != QEvent::MouseMove || b->type() != QEvent::MouseMove)
        return false;
    const auto* ma = static_cast<const QMouseEvent*>(a);
    const auto* mb = static_cast<const QMouseEvent*>(b);
    return ma->buttons() == mb->buttons() && ma->modifiers() == mb->modifiers();
}

}  // namespace

HeldInput& HeldInput::instance() {
    // Parented to the application, so it ends with it.
    static HeldInput* the_instance = [] {
        auto* h = new HeldInput;
        h->setParent(QCoreApplication::instance());
        return h;
    }();
    return *the_instance;
}

HeldInput::HeldInput() {
    QCoreApplication::instance()->installEventFilter(this);
}

// The application drops its filter itself when this object goes, with the application.
HeldInput::~HeldInput() = default;

HeldInput::Scope::Scope(const QWidget* allowed) {
    HeldInput& h = instance();
    previous_ = h.allowed_;
    h.allowed_ = allowed;
    ++h.runs_;
}

HeldInput::Scope::~Scope() {
    HeldInput& h = instance();
    h.allowed_ = previous_;
    --h.runs_;
    h.schedule_hand_over();
}

bool HeldInput::in_allowed_window(QObject* watched) const {
    if (!allowed_)
        return false;
    if (auto* widget = qobject_cast<QWidget*>(watched))
        return widget->window() == allowed_;
    if (auto* window = qobject_cast<QWindow*>(watched))
        return window == allowed_->windowHandle();
    return false;
}

bool HeldInput::eventFilter(QObject* watched, QEvent* event) {
    if (event == delivering_ || !is_user_input(event))
        return false;
    if (runs_ == 0) {
        // No run: input waits only behind held input that has not been handed over yet. While
        // a held event is being delivered (a modal box it opened, say), input goes to where it
        // is meant for.
        if (held_.empty() || handing_over_ > 0)
            return false;
    } else if (in_allowed_window(watched)) {
        return false;
    }
    if (!qobject_cast<QWidget*>(watched) && !qobject_cast<QWindow*>(watched) &&
        event->type() != QEvent::Shortcut) {
        return false;
    }
    hold(watched, event);
    // A held close request has not closed anything: whoever sent it must not go on as if it had.
    if (event->type() == QEvent::Close)
        event->ignore();
    return true;
}

void HeldInput::hold(QObject* watched, QEvent* event) {
    // A run of plain pointer moves to one receiver needs only its last position.
    if (!held_.empty() && held_.back().receiver == watched &&
        same_move(held_.back().event.get(), event)) {
        held_.back().event.reset(event->clone());
        return;
    }
    held_.push_back({QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone())});
}

void HeldInput::schedule_hand_over() {
    if (hand_over_scheduled_ || held_.empty())
        return;
    hand_over_scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        hand_over_scheduled_ = false;
        hand_over_next();
    });
}

void HeldInput::hand_over_next() {
    // A run in progress hands over when it ends; a delivery in progress goes on when it returns.
    if (runs_ > 0 || handing_over_ > 0 || held_.empty())
        return;
    Held next = std::move(held_.front());
    held_.pop_front();
    if (next.receiver) {
        ++handing_over_;
        const QEvent* outer = delivering_;
        delivering_ = next.event.get();
        // notify() rather than sendEvent(), which would mark the event as the program's own:
        // receivers see it exactly as it came from the window system.
        QCoreApplication::instance()->notify(next.receiver, next.event.get());
        delivering_ = outer;
        --handing_over_;
    }
    schedule_hand_over();
}

}  // namespace skelvanto
