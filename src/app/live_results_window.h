#pragma once

#include <QImage>
#include <QWidget>

namespace skelvanto {

// The live results window of a tracking run: a plain top-level window titled
// "Tracking_Results" that sizes itself to the picture it shows and records the keys typed into
// it until they are polled.
class LiveResultsWindow : public QWidget {
    Q_OBJECT
  public:
    LiveResultsWindow();

    void show_picture(const QImage& picture);
    // The oldest key typed since the last call, as a key code (e.g. 'q'), or -1.
    int take_key();
    const QImage& picture() const { return picture_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QImage picture_;
    QList<int> keys_;
};

}  // namespace skelvanto
