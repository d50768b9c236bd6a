#pragma once

#include "gui/Picture.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>

class QTimer;

// The window's own kinds of control, where a stock widget needs a different behaviour.
namespace kv::gui {

// The report list: whole-row single selection, shown only while the list has the focus. A double
// click anywhere in it asks for the chosen row to be opened, on a row or not; so does Enter on a row
// (the row with the keyboard focus is selected first, as a click would).
class ReportListView : public QTableView
{
    Q_OBJECT

public:
    explicit ReportListView(QWidget* parent = nullptr);

signals:
    void openRequested();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showSelection(bool shown);
};

// A single-line plain-text box whose characters can be formatted one by one. Its selection is hidden
// while it does not have the focus and comes back with it.
class RichEditBox : public QTextEdit
{
    Q_OBJECT

public:
    explicit RichEditBox(QWidget* parent = nullptr);

    // Replaces the content; only the first line of `text` is kept.
    void setSingleLineText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int m_hiddenAnchor = -1;
    int m_hiddenPosition = -1;
};

// A plain-text label. Assistive technology reads its text as its name, also when it is empty (a
// stock label without text would borrow its group box's caption).
class TextLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TextLabel(QWidget* parent = nullptr);
};

// A group box whose caption is shown as it is ("&" included). Assistive technology reads the caption
// as its name (a stock group box inside another would borrow the outer one's caption).
class GroupBox : public QGroupBox
{
    Q_OBJECT

public:
    explicit GroupBox(const QString& caption, QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    // The caption as drawn, whatever set the title.
    QString caption() const;
};

// Shows a picture stretched to the box; an animated GIF plays, each frame for its delay.
class PictureBox : public QLabel
{
    Q_OBJECT

public:
    explicit PictureBox(QWidget* parent = nullptr);

    // The size a picture is decoded to (DecodePicture), taken up by it in full.
    QSize pictureSize() const;
    // A picture already decoded, maybe on another thread; an empty one leaves the box without a picture.
    void setPicture(Picture picture);
    // Decodes the bytes of an image file here; empty or unreadable bytes leave the box without a picture.
    void setImageBytes(const QByteArray& bytes);
    bool hasPicture() const;

signals:
    void pictureChanged();

private:
    void showFrame(std::size_t index);

    Picture m_picture;
    std::size_t m_shownFrame = 0;
    QTimer* m_frameTimer = nullptr;
};

// A push button whose caption wraps onto several lines when it does not fit.
class WrappingButton : public QPushButton
{
    Q_OBJECT

public:
    explicit WrappingButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kv::gui
