#include "app/control_mark.h"

#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <utility>

#include "app/free_spin_box.h"

namespace skelvanto {

namespace {

constexpr int kOutline = 2;  // pixels of red along the control's edges

// The red frame over one control: a child laid over the control's whole area, above its other
// children, that lets every mouse event through and removes itself when the text reads again.
class ControlMark : public QFrame {
  public:
    ControlMark(QWidget* control, const QString& needs,
                std::function<bool(const std::string&)> reads)
        : QFrame(control), control_(control), own_tooltip_(control->toolTip()) {
        setObjectName(control->objectName() + "_mark");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setStyleSheet(
            QStringLiteral("QFrame { border: %1px solid #e00000; background: transparent; }")
                .arg(kOutline));
        control->installEventFilter(this);
        if (auto* entry = qobject_cast<QLineEdit*>(control)) {
            text_connection_ =
                connect(entry, &QLineEdit::textChanged, this, &ControlMark::text_changed);
        } else if (auto* spin = qobject_cast<FreeSpinBox*>(control)) {
            text_connection_ =
                connect(spin, &FreeSpinBox::fieldTextChanged, this, &ControlMark::text_changed);
        }
        set_needs(needs, std::move(reads));
        follow();
    }

    void set_needs(const QString& needs, std::function<bool(const std::string&)> reads) {
        reads_ = std::move(reads);
        control_->setToolTip(needs);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == control_) {
            switch (event->type()) {
                case QEvent::Resize:
                case QEvent::ChildAdded:
                    follow();
                    break;
                default:
                    break;
            }
        }
        return false;
    }

  private:
    void follow() {
        if (!control_)
            return;
        setGeometry(control_->rect());
        raise();
        show();
    }

    void text_changed(const QString& text) {
        if (!reads_(text.toStdString()))
            return;
        control_->setToolTip(own_tooltip_);
        control_->removeEventFilter(this);
        disconnect(text_connection_);
        // Until the deferred delete, the control is no longer reported as marked.
        setObjectName(QString());
        hide();
        deleteLater();
    }

    QPointer<QWidget> control_;
    QString own_tooltip_;
    QMetaObject::Connection text_connection_;
    std::function<bool(const std::string&)> reads_;
};

}  // namespace

QWidget* control_mark(QWidget* control) {
    if (!control || control->objectName().isEmpty())
        return nullptr;
    return control->findChild<ControlMark*>(control->objectName() + "_mark",
                                            Qt::FindDirectChildrenOnly);
}

void mark_control(QWidget* control, const QString& needs,
                  std::function<bool(const std::string&)> reads) {
    if (!control || control->objectName().isEmpty())
        return;
    if (auto* mark = static_cast<ControlMark*>(control_mark(control))) {
        mark->set_needs(needs, std::move(reads));
        return;
    }
    new ControlMark(control, needs, std::move(reads));
}

void mark_unreadable_control(QWidget* control, ControlNeeds needs) {
    mark_control(control, QString::fromUtf8(needs_text(needs)),
                 [needs](const std::string& text) { return reads_as(needs, text); });
}

}  // namespace skelvanto
