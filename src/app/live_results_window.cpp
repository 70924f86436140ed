#include "app/live_results_window.h"

#include <QKeyEvent>
#include <QPainter>

namespace skelvanto {

LiveResultsWindow::LiveResultsWindow() : QWidget(nullptr, Qt::Window) {
    setWindowTitle("Tracking_Results");
    setObjectName("Tracking_Results");
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LiveResultsWindow::show_picture(const QImage& picture) {
    picture_ = picture;
    if (size() != picture.size())
        setFixedSize(picture.size());
    move(0, 0);
    if (!isVisible())
        show();
    update();
}

int LiveResultsWindow::take_key() {
    return keys_.isEmpty() ? -1 : keys_.takeFirst();
}

void LiveResultsWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void LiveResultsWindow::keyPressEvent(QKeyEvent* event) {
    // The typed character decides, so "q" stops and "Q" (shift held) does not.
    const QString text = event->text();
    if (!text.isEmpty()) {
        keys_.append(text.at(0).unicode());
    } else {
        keys_.append(event->key() & 0xFFFF);
    }
}

}  // namespace skelvanto
